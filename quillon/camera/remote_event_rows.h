// What the SD-card event dialog shows and sends, apart from its window: the
// UTC range of a search over whole local days, the texts of a result row,
// and whether an event can be played.
#pragma once

#include "core/stime_day.h"
#include "liveview/dev_info.h"
#include "platform/sys/local_time.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace remote_events {

// From the first instant of the From day (a midnight the clocks skip is the
// day's first instant) to 23:59:59 of the To day as local wall-clock times,
// as UTC calendar times (weekday 0). To before From is kept as it is.
// Nothing when a day is no valid date.
struct SearchRange {
    STimeDay startUtc;
    STimeDay endUtc;
};
std::optional<SearchRange> SearchRangeOfDays(const platform::LocalTime& fromDay, const platform::LocalTime& toDay);

// The UTC calendar time of an instant (weekday 0); nothing outside the
// years a STimeDay holds.
std::optional<STimeDay> UtcTimeDayOf(int64_t seconds);

// A camera's UTC event time on the local clock, "%Y/%m/%d %H:%M:%S"; empty
// when it is no valid calendar time.
QString LocalEventTimeText(const STimeDay& utc);

// The text of an event type (the "Unknown" text for types not listed).
QString EventTypeText(uint8_t type);

// The camera holds a recording of it (status 2: none) and its time has a
// local date to show (a valid calendar time the local clock can express).
bool IsPlayable(const ioctrl::CamEvent& e);

// One result row: number, local date and time, event text, ">" when playable.
struct Row {
    QString number;
    QString dateTime;
    QString event;
    QString playMark;
};
Row RowOf(const SCamEventLinkList& node);

}  // namespace remote_events
