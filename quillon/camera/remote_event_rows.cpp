/*
 * Builds what the SD-card event list sends and shows. SearchRangeOfDays widens two local days to
 * whole-day bounds, turns them into instants with InstantOfLocal, and converts those to UTC
 * calendar times through UtcTimeDayOf. In the other direction, LocalEventTimeText turns a camera's
 * UTC time into local text. IsPlayable and RowOf reuse that text, so a row is marked playable only
 * when its date can be shown. Event-type texts come from a fixed table.
 */
#include "camera/remote_event_rows.h"

#include "core/local_instant.h"
#include "platform/ui/resources.h"

#include <ctime>
#include <limits>

namespace remote_events {

using platform::ui::StrId;

namespace {

struct EventText {
    uint8_t type;
    uint32_t stringId;
};
// Looked up by a linear scan. Types 7 to 15, and any above 17, fall to the unknown-event text.
constexpr EventText kEventTexts[] = {{0, StrId(1410)}, {1, StrId(1411)}, {2, StrId(1412)}, {3, StrId(1413)},
                                     {4, StrId(1414)}, {5, StrId(1415)}, {6, StrId(1416)}, {16, StrId(1417)},
                                     {17, StrId(1418)}};
constexpr uint32_t kStrUnknownEvent = 1423;
constexpr uint8_t kStatusNotRecorded = 2;

}  // namespace

std::optional<STimeDay> UtcTimeDayOf(int64_t seconds) {
    // The range is checked before the cast, so an instant that time_t cannot hold gives nothing
    // rather than a wrapped value.
    if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
        return std::nullopt;
    const time_t s = static_cast<time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&s, &tm)) return std::nullopt;
    const int year = tm.tm_year + 1900;
    // The bound comes from STimeDay's 16-bit year field.
    if (year < 0 || year > 0xFFFF) return std::nullopt;
    STimeDay t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(tm.tm_mon + 1);
    t.day = static_cast<uint8_t>(tm.tm_mday);
    t.wday = 0;
    t.hour = static_cast<uint8_t>(tm.tm_hour);
    t.minute = static_cast<uint8_t>(tm.tm_min);
    t.second = static_cast<uint8_t>(tm.tm_sec);
    return t;
}

std::optional<SearchRange> SearchRangeOfDays(const platform::LocalTime& fromDay, const platform::LocalTime& toDay) {
    platform::LocalTime from = fromDay, to = toDay;
    // The From day starts at 00:00:00 and the To day ends at 23:59:59. For example, the 5th to the
    // 7th becomes the 5th 00:00:00 to the 7th 23:59:59 local.
    from.hour = from.minute = from.second = 0;
    to.hour = 23;
    to.minute = to.second = 59;
    const auto start = InstantOfLocal(from, false);
    const auto end = InstantOfLocal(to, true);
    // If either end fails to convert, the whole range is dropped.
    if (!start || !end) return std::nullopt;
    const auto startUtc = UtcTimeDayOf(*start);
    const auto endUtc = UtcTimeDayOf(*end);
    if (!startUtc || !endUtc) return std::nullopt;
    return SearchRange{*startUtc, *endUtc};
}

QString LocalEventTimeText(const STimeDay& utc) {
    int64_t seconds = 0;
    // Each failed conversion gives the empty text that IsPlayable treats as unplayable.
    if (!UtcTimeDayToUnix(utc, &seconds)) return QString();
    const auto local = platform::LocalTimeFromUnix(seconds);
    if (!local) return QString();
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", local->year, local->month, local->day, local->hour,
                             local->minute, local->second);
}

QString EventTypeText(uint8_t type) {
    for (const EventText& e : kEventTexts)
        if (e.type == type) return platform::ui::LoadString(e.stringId);
    return platform::ui::LoadString(kStrUnknownEvent);
}

bool IsPlayable(const ioctrl::CamEvent& e) {
    // Only what the list can show a date for.
    return e.status != kStatusNotRecorded && !LocalEventTimeText(e.time).isEmpty();
}

Row RowOf(const SCamEventLinkList& node) {
    Row r;
    r.number = QString::number(node.number);
    r.dateTime = LocalEventTimeText(node.event.time);
    r.event = EventTypeText(node.event.eventType);
    // IsPlayable formats the time a second time, the same way as dateTime above.
    r.playMark = IsPlayable(node.event) ? QStringLiteral(">") : QString();
    return r;
}

}  // namespace remote_events
