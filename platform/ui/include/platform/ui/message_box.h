// Message boxes through one function. Tests install an answerer that is asked
// instead of showing a window, and see every request it was asked.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace platform::ui {

// Buttons (low nibble) and icon (second nibble), combined with |.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// The button chosen (IDOK and IDCANCEL as in wnd.h).
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    unsigned type = MB_OK;
};

using MessageBoxAnswerer = std::function<int(const MessageBoxRequest&)>;

// Shows a modal message box (plain text) and returns the button chosen; with
// an answerer installed, returns its answer and shows nothing. Closing the box
// without a choice answers IDCANCEL, or IDOK/IDNO when there is no Cancel.
int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type = MB_OK);

// Installs an answerer (an empty one restores real boxes); returns the
// previous one. GUI thread only.
MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

// Installs an answerer for a scope.
class ScopedMessageBoxAnswerer {
public:
    explicit ScopedMessageBoxAnswerer(MessageBoxAnswerer a) : previous_(SetMessageBoxAnswerer(std::move(a))) {}
    ~ScopedMessageBoxAnswerer() { SetMessageBoxAnswerer(std::move(previous_)); }
    ScopedMessageBoxAnswerer(const ScopedMessageBoxAnswerer&) = delete;
    ScopedMessageBoxAnswerer& operator=(const ScopedMessageBoxAnswerer&) = delete;

private:
    MessageBoxAnswerer previous_;
};

}  // namespace platform::ui
