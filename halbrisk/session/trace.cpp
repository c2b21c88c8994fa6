/*
 * Passes formatted trace texts to one installed sink. Each call formats into a 512-byte buffer, so
 * longer texts are cut at 511 characters. The lock is held while the sink runs, so a sink swap
 * never overlaps a delivery, and the sink must not call trace or setTraceSink itself.
 */
#include "session/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace halbrisk {

namespace {

std::mutex& sinkLock() {
    static std::mutex m;
    return m;
}

TraceSink& sink() {
    static TraceSink s;
    return s;
}

}  // namespace

void trace(const char* format, ...) {
    std::lock_guard<std::mutex> lock(sinkLock());
    if (!sink()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink()(text);
}

TraceSink setTraceSink(TraceSink s) {
    std::lock_guard<std::mutex> lock(sinkLock());
    TraceSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

}  // namespace halbrisk
