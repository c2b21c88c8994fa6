// This process's threads that are still running, as the kernel lists them.
//
// A thread that has been joined can still be listed for a moment: the kernel
// wakes the joiner on its way out, before it takes the task away. Such a task
// is marked as exiting, so it is left out here; a count right after a join is
// then exact, with no waiting.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_threads {

namespace detail {

// The kernel's mark on a task that has begun to exit.
constexpr unsigned long kExiting = 0x4;

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the task at this folder of /proc/self/task still runs. One that
// ended while it was being read is gone too.
inline bool Running(const std::filesystem::path& task) {
    const std::string stat = ReadAll(task / "stat");
    // The name in brackets may hold anything; the fields follow its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, skip;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 0; i < 5; ++i) fields >> skip;  // ppid, pgrp, session, tty, tpgid
    if (!(fields >> flags)) return false;
    return (flags & kExiting) == 0;
}

inline std::string Name(const std::filesystem::path& task) {
    std::string name = ReadAll(task / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace detail

// Calls f(task folder) for every running thread of the process.
template <class F>
void ForEachRunningThread(F f) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec))
        if (detail::Running(e.path())) f(e.path());
}

inline size_t RunningThreads() {
    size_t n = 0;
    ForEachRunningThread([&](const std::filesystem::path&) { ++n; });
    return n;
}

inline size_t RunningThreadsNamed(const std::string& name) {
    size_t n = 0;
    ForEachRunningThread([&](const std::filesystem::path& task) { n += detail::Name(task) == name ? 1 : 0; });
    return n;
}

// The names of the running threads, one per thread, in the kernel's order.
inline std::vector<std::string> RunningThreadNames() {
    std::vector<std::string> names;
    ForEachRunningThread([&](const std::filesystem::path& task) { names.push_back(detail::Name(task)); });
    return names;
}

}  // namespace test_threads
