// Closing past modal dialogs.
//
// EndModalDialogs ends every modal dialog and message box that runs, the
// innermost first, each with its cancel answer, so that a program that is
// told to end does not wait for the user to answer them.
//
// BlockedCloseWatch hears the window manager's close (WM_DELETE_WINDOW) on
// one top-level window while a modal dialog blocks it. The toolkit drops
// such a close without a word, as it drops every input to a blocked window;
// a window whose close must always be heard (the main frame, whose close
// ends the program) hands it to a callback instead. Only the X11 platform
// delivers these closes; on any other the watch does nothing. GUI thread.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace platform::ui {

void EndModalDialogs();

class BlockedCloseWatch : public QAbstractNativeEventFilter {
public:
    // onClose runs afterwards on the GUI thread, never inside the event
    // filter, and only when `window` is still shown and still blocked.
    BlockedCloseWatch(QWidget* window, std::function<void()> onClose);
    ~BlockedCloseWatch() override;
    BlockedCloseWatch(const BlockedCloseWatch&) = delete;
    BlockedCloseWatch& operator=(const BlockedCloseWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The window is shown and a modal window other than it is active.
    static bool IsBlocked(const QWidget* window);

private:
    QPointer<QWidget> window_;
    std::function<void()> onClose_;
    uint32_t protocolsAtom_ = 0;
    uint32_t deleteAtom_ = 0;
    bool installed_ = false;
};

}  // namespace platform::ui
