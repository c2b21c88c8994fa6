/*
 * Shows a modal Qt message box chosen by Win32-style MB_ flags and returns the matching ID value.
 * If an answerer has been installed, the request goes to it instead and no box appears. buttonsOf
 * and iconOf decode the flags, and idOf maps the clicked button back.
 */
#include "platform/ui/message_box.h"

#include "platform/ui/wnd.h"

#include <QMessageBox>
#include <utility>

namespace platform::ui {

namespace {

// Function-local static, so the answerer exists on first use; while it is empty, real boxes are
// shown.
MessageBoxAnswerer& answerer() {
    static MessageBoxAnswerer a;
    return a;
}

struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton escape;
};

ButtonSet buttonsOf(unsigned type) {
    // The low four bits pick the buttons, and the second member is what Escape or closing the box
    // picks; for example, MB_YESNO gives Yes|No with No.
    switch (type & 0xFu) {
    case MB_OKCANCEL: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_ABORTRETRYIGNORE: return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort};
    case MB_YESNOCANCEL: return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_YESNO: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    case MB_RETRYCANCEL: return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel};
    default: return {QMessageBox::Ok, QMessageBox::Ok};
    }
}

int idOf(int button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Any unlisted result reads as IDCANCEL.
    default: return IDCANCEL;
    }
}

QMessageBox::Icon iconOf(unsigned type) {
    switch (type & 0xF0u) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    if (answerer()) return answerer()(MessageBoxRequest{owner, text, caption, type});
    ButtonSet set = buttonsOf(type);
    QMessageBox box(iconOf(type), caption, text, set.buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(set.escape);
    int chosen = box.exec();
    return idOf(chosen);
}

// Returns the previous answerer, so a caller can put it back afterwards.
MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer a) { return std::exchange(answerer(), std::move(a)); }

}  // namespace platform::ui
