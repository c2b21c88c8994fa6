// How many times longer than a plain build this build of the tests may take
// for the same work: the sanitizers slow every step several times over.
// Deadlines of the conditions tests wait for are scaled by it; the waits end
// as soon as their condition holds, so a generous deadline costs nothing
// when the code is right.
#pragma once

namespace quillon::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 3;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

// A deadline in ms for work that takes up to ms in a plain build.
constexpr int scaledMs(int ms) { return ms * kBuildSlowdown; }

}  // namespace quillon::test
