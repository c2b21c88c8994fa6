// Date and time pickers ("datepicker" and "timepicker" kinds). Each holds a
// whole local time (platform/sys/local_time.h) and shows its date or its time
// of day; GetTime gives back exactly the fields shown, whatever the clocks do
// that day. DTN_DATETIMECHANGE notifies the user's changes (not SetTime);
// NM_SETFOCUS and NM_KILLFOCUS the focus.
//
//   auto* from = DlgItem<CDateTimeCtrl>(1144);
//   platform::LocalTime t;
//   from->GetTime(t);
#pragma once

#include "platform/sys/local_time.h"
#include "platform/ui/controls.h"

#include <QDateTimeEdit>

namespace platform::ui {

class CDateTimeCtrl : public QDateTimeEdit, public NotifySource {
    Q_OBJECT

public:
    enum Kind { kDate, kTime };
    explicit CDateTimeCtrl(Kind kind, QWidget* parent = nullptr);

    Kind PickerKind() const { return kind_; }
    // Always a valid time (the control has no "none" state).
    bool GetTime(platform::LocalTime& out) const;
    platform::LocalTime GetTime() const;
    // False, with the shown time unchanged, for invalid fields.
    bool SetTime(const platform::LocalTime& t);

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    Kind kind_;
    bool settingTime_ = false;
};

QWidget* MakeDatePicker(const ControlTemplate& c, QWidget* parent);
QWidget* MakeTimePicker(const ControlTemplate& c, QWidget* parent);

}  // namespace platform::ui
