#include "core/local_instant.h"

#include <ctime>
#include <utility>

namespace {

bool SameFields(const std::tm& a, const platform::LocalTime& t) {
    return a.tm_year + 1900 == t.year && a.tm_mon + 1 == t.month && a.tm_mday == t.day && a.tm_hour == t.hour &&
           a.tm_min == t.minute && a.tm_sec == t.second;
}

using platform::LocalTimeToTm;

// Local fields as one comparable number (not an instant).
int64_t FieldKey(const std::tm& tm) {
    return ((((int64_t(tm.tm_year) * 13 + tm.tm_mon) * 32 + tm.tm_mday) * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 +
           tm.tm_sec;
}

}  // namespace

std::optional<int64_t> InstantOfLocal(const platform::LocalTime& t, bool later) {
    if (!t.IsValid()) return std::nullopt;
    std::optional<int64_t> found;
    for (int isDst : {0, 1}) {
        std::tm tm = LocalTimeToTm(t, isDst);
        const time_t s = std::mktime(&tm);
        std::tm back{};
        if (s == time_t(-1) || !localtime_r(&s, &back) || !SameFields(back, t)) continue;
        if (!found || (later ? s > *found : s < *found)) found = s;
    }
    if (found) return found;
    // Skipped by the clocks: the first instant whose local time comes after
    // the fields, found between the two readings mktime gives of them.
    std::tm a = LocalTimeToTm(t, 0), b = LocalTimeToTm(t, 1);
    time_t lo = std::mktime(&a), hi = std::mktime(&b);
    if (lo == time_t(-1) || hi == time_t(-1)) return std::nullopt;
    if (lo > hi) std::swap(lo, hi);
    lo -= 2 * 3600;
    const int64_t key = FieldKey(LocalTimeToTm(t, 0));
    while (lo < hi) {
        const time_t mid = lo + (hi - lo) / 2;
        std::tm m{};
        localtime_r(&mid, &m);
        if (FieldKey(m) > key) hi = mid;
        else lo = mid + 1;
    }
    return hi;
}

