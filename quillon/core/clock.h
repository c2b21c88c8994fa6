// The program's clock: one replaceable source of the current instant, and
// the local calendar time derived from an instant through the time-zone
// rules (TZ), so that recording names and the recording plan's half hours
// follow the same moment, summer-time days included. Tests replace the
// source to control the moment; the program never does.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace quillon {

using Instant = std::chrono::system_clock::time_point;
using InstantSource = std::function<Instant()>;

// The current instant from the source in force. Any thread.
Instant Now();
// Replaces the source; an empty function restores the system clock. Meant
// for tests, called while nothing else reads the clock.
void SetInstantSource(InstantSource source);

// Re-reads the TZ rules (after TZ was changed in this process).
void ReloadTimeZone();

// An instant as local calendar time (struct tm: tm_wday 0 = Sunday).
std::tm LocalTimeOf(Instant at);
// LocalTimeOf(Now()).
std::tm LocalNow();

// strftime of a local time; the format and the result are UTF-8 text.
QString FormatLocalTime(const std::tm& t, const char* format);

}  // namespace quillon
