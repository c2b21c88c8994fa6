// The connect timings the live benchmarks run with. The test world shortens
// the session library's time-outs for tests, among them how long a connect
// waits for a LAN answer after the master answered; that wait lies on every
// connect's path, so a benchmark puts the shipped LAN timings back before
// anything in this process (or a child started later) opens the library.
#pragma once

#include <cstdlib>

namespace benchsupport {

inline void UseShippedLanTimings() {
    unsetenv("NIMB_LAN_WAIT_MS");
    unsetenv("NIMB_LAN_GRACE_MS");
}

}  // namespace benchsupport
