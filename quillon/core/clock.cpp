/*
 * Serves the current instant from a replaceable source guarded by one mutex, and converts instants
 * to local time with localtime_r and strftime.
 */
#include "core/clock.h"

#include <mutex>
#include <time.h>

namespace quillon {

namespace {

std::mutex& SourceLock() {
    static std::mutex lock;
    return lock;
}

InstantSource& Source() {
    static InstantSource source;
    return source;
}

}  // namespace

Instant Now() {
    std::lock_guard<std::mutex> lock(SourceLock());
    const InstantSource& source = Source();
    // The lock is held while the source runs, so a replacement waits for calls already in
    // progress; an empty source means the system clock.
    return source ? source() : std::chrono::system_clock::now();
}

void SetInstantSource(InstantSource source) {
    std::lock_guard<std::mutex> lock(SourceLock());
    Source() = std::move(source);
}

void ReloadTimeZone() { tzset(); }

std::tm LocalTimeOf(Instant at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm out{};
    localtime_r(&seconds, &out);
    return out;
}

std::tm LocalNow() { return LocalTimeOf(Now()); }

QString FormatLocalTime(const std::tm& t, const char* format) {
    char buffer[256];
    // strftime returns 0 when the text does not fit in 256 bytes, which gives an empty string.
    const size_t n = std::strftime(buffer, sizeof buffer, format, &t);
    return QString::fromUtf8(buffer, static_cast<qsizetype>(n));
}

}  // namespace quillon
