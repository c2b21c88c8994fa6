/*
 * Provides a Qt date-time field that works either as a date picker with a calendar popup or as a
 * time-only clock field, and exchanges its value as platform::LocalTime fields. The value is kept
 * in UTC so that the fields are stored exactly as given. User edits raise DTN_DATETIMECHANGE
 * through Notify. SetTime holds the settingTime_ flag around its own change, so a change made by
 * code raises no notification. Focus changes raise NM_SETFOCUS and NM_KILLFOCUS.
 */
#include "platform/ui/datetime_ctrl.h"

namespace platform::ui {

namespace {

// The fields are kept as UTC, which has no summer time, so that no field is
// ever moved: the picker is a plain calendar and clock face.
QDateTime toFields(const platform::LocalTime& t) {
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::UTC);
}

}  // namespace

CDateTimeCtrl::CDateTimeCtrl(Kind kind, QWidget* parent) : QDateTimeEdit(parent), kind_(kind) {
    setTimeSpec(Qt::UTC);
    setMinimumDateTime(QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC));
    setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    if (kind == kDate) {
        setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        setCalendarPopup(true);
    } else {
        setDisplayFormat(QStringLiteral("HH:mm:ss"));
    }
    // This runs before the change signal is connected, so the starting value raises no
    // notification.
    setDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!settingTime_) Notify(DTN_DATETIMECHANGE);
    });
}

bool CDateTimeCtrl::GetTime(platform::LocalTime& out) const {
    out = GetTime();
    return true;
}

platform::LocalTime CDateTimeCtrl::GetTime() const {
    QDateTime v = dateTime();
    QDate d = v.date();
    QTime t = v.time();
    // A time picker still carries a date, the 1970-01-01 set at construction unless SetTime
    // changed it, and it is returned along with the time.
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

bool CDateTimeCtrl::SetTime(const platform::LocalTime& t) {
    // Invalid input leaves the shown value unchanged and returns false.
    if (!t.IsValid()) return false;
    settingTime_ = true;
    setDateTime(toFields(t));
    settingTime_ = false;
    return true;
}

void CDateTimeCtrl::focusInEvent(QFocusEvent* e) {
    QDateTimeEdit::focusInEvent(e);
    Notify(NM_SETFOCUS);
}

void CDateTimeCtrl::focusOutEvent(QFocusEvent* e) {
    QDateTimeEdit::focusOutEvent(e);
    Notify(NM_KILLFOCUS);
}

QWidget* MakeDatePicker(const ControlTemplate&, QWidget* parent) { return new CDateTimeCtrl(CDateTimeCtrl::kDate, parent); }
QWidget* MakeTimePicker(const ControlTemplate&, QWidget* parent) { return new CDateTimeCtrl(CDateTimeCtrl::kTime, parent); }

}  // namespace platform::ui
