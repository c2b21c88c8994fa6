// Between the program's local date-times (QDateTime) and the calendar times
// that the date and time pickers hold (platform/sys/local_time.h).
//
//   from->SetTime(PickerTimeOf(QDateTime::currentDateTime()));
//   QDateTime start = LocalDateTimeOf(fromDay);   // the instant, summer time decided
#pragma once

#include "platform/sys/local_time.h"

#include <QDateTime>

// The local calendar fields of a date-time (an invalid one gives the
// picker's start, 1970-01-01 00:00:00).
inline platform::LocalTime PickerTimeOf(const QDateTime& when) {
    if (!when.isValid()) return platform::LocalTime{};
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

// The local date-time of picker fields, by the local-time conversion (a time
// the clocks skip counts as the same time after the change); invalid for
// fields out of range.
inline QDateTime LocalDateTimeOf(const platform::LocalTime& t) {
    const auto seconds = platform::LocalTimeToUnix(t);
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::LocalTime) : QDateTime();
}
