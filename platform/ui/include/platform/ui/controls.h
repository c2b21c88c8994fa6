// Control kinds of the dialog templates: how each becomes a Qt widget and
// which notifications it reports. Modules add their own kinds (the camera
// grid, the docking bar's pages) with RegisterControlKind before a template
// that uses them is built.
#pragma once

#include "platform/ui/dialog_template.h"
#include "platform/ui/wnd.h"

#include <QString>
#include <QWidget>
#include <functional>

namespace platform::ui {

// Receives (code, item and column) of a notification of one control.
using NotifySink = std::function<void(int code, const NotifyInfo& info)>;

struct ControlKind {
    // Creates the widget for a template control as a child of parent; the
    // builder then places it and applies hidden/disabled.
    std::function<QWidget*(const ControlTemplate&, QWidget* parent)> create;
    // Connects the widget's signals to the sink (may be empty).
    std::function<void(QWidget*, const NotifySink&)> connect;
};

void RegisterControlKind(const QString& kind, ControlKind k);
// The kind registered under a name (built-in kinds included), or null.
const ControlKind* FindControlKind(const QString& kind);

// Texts and check states the way every kind shows them: the caption of a
// button or static, the text of an edit, the title of a group box, the
// current text of a combo box; any widget with a "text" property.
QString WidgetText(const QWidget* w);
void SetWidgetText(QWidget* w, const QString& text);
// 0 unchecked, 1 checked, 2 indeterminate; -1 for a widget without a check.
int WidgetCheck(const QWidget* w);
void SetWidgetCheck(QWidget* w, int check);

// The control id a template gave a widget (-1 for none).
int ControlId(const QWidget* w);

// A control kind of its own widget class that reports notifications itself
// (lists, grids, pickers, links): the kind's connect hands it the sink.
class NotifySource {
public:
    virtual ~NotifySource() = default;
    void SetNotifySink(NotifySink sink) { sink_ = std::move(sink); }

protected:
    void Notify(int code, const NotifyInfo& info = NotifyInfo()) const {
        if (sink_) sink_(code, info);
    }

private:
    NotifySink sink_;
};

}  // namespace platform::ui
