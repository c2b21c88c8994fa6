/*
 * Looks the control up by id. QLineEdit, QPlainTextEdit and QTextEdit switch to read-only so their
 * text stays selectable; every other widget is enabled or disabled.
 */
#include "core/ctrl_enable.h"

#include "platform/ui/dialog.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

void CtrlEnable(platform::ui::CDialog* pDialog, int controlId, bool enable) {
    if (!pDialog) return;
    QWidget* w = pDialog->GetDlgItem(controlId);
    if (!w) return;
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setReadOnly(!enable);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->setReadOnly(!enable);
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
        text->setReadOnly(!enable);
    } else {
        w->setEnabled(enable);
    }
}
