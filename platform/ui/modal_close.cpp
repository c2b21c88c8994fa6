#include "platform/ui/modal_close.h"

#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform::ui {

namespace {

// Bounds the loop: a dialog that will not end must not hang the caller.
constexpr int kMaxModalDepth = 64;

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

}  // namespace

void EndModalDialogs() {
    // Innermost first; each end lets the next one below become active.
    for (int guard = 0; guard < kMaxModalDepth; ++guard) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (box->escapeButton()) box->escapeButton()->click();
            else box->done(QDialog::Rejected);
        } else if (auto* dlg = dynamic_cast<CDialog*>(w)) {
            dlg->EndDialog(IDCANCEL);
        } else if (auto* d = qobject_cast<QDialog*>(w)) {
            d->done(QDialog::Rejected);
        } else {
            w->hide();
        }
    }
}

BlockedCloseWatch::BlockedCloseWatch(QWidget* window, std::function<void()> onClose)
    : window_(window), onClose_(std::move(onClose)) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    protocolsAtom_ = InternAtom(c, "WM_PROTOCOLS");
    deleteAtom_ = InternAtom(c, "WM_DELETE_WINDOW");
    if (protocolsAtom_ == XCB_ATOM_NONE || deleteAtom_ == XCB_ATOM_NONE) return;
    qApp->installNativeEventFilter(this);
    installed_ = true;
}

BlockedCloseWatch::~BlockedCloseWatch() {
    if (installed_ && qApp) qApp->removeNativeEventFilter(this);
}

bool BlockedCloseWatch::IsBlocked(const QWidget* window) {
    if (!window || !window->isVisible()) return false;
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != window;
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* m = static_cast<const xcb_client_message_event_t*>(message);
    if (m->format != 32 || m->type != protocolsAtom_ || m->data.data32[0] != deleteAtom_) return false;
    // The window's native id as it is now: full screen may have made it anew.
    if (!window_->internalWinId() || m->window != static_cast<xcb_window_t>(window_->internalWinId())) return false;
    if (!IsBlocked(window_)) return false;  // the toolkit delivers it as usual
    // The toolkit still drops it; the callback takes over once the event
    // has been handled, when the window is still blocked (a dialog that
    // ended meanwhile let the close through).
    QMetaObject::invokeMethod(
        window_.data(),
        [window = window_, onClose = onClose_] {
            if (window && IsBlocked(window) && onClose) onClose();
        },
        Qt::QueuedConnection);
    return false;
}

}  // namespace platform::ui
