#include "core/ctrl_enable.h"

#include "platform/ui/dialog.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

void CtrlEnable(platform::ui::CDialog* dialog, int controlId, bool enable) {
    if (!dialog) return;
    QWidget* w = dialog->GetDlgItem(controlId);
    if (!w) return;
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setReadOnly(!enable);
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        t->setReadOnly(!enable);
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        p->setReadOnly(!enable);
    } else if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
        s->setReadOnly(!enable);
    } else {
        w->setEnabled(enable);
    }
}
