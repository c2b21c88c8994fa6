// A test server written in Python, run as a child process on loopback: it
// prints "PORT <n>" once it listens and ends when its standard input closes
// (the test ended or died).
#pragma once

#include <string>
#include <vector>

namespace quillon_test {

class PythonServerProcess {
public:
    PythonServerProcess() = default;
    ~PythonServerProcess();  // closes its input, waits a moment, then kills
    PythonServerProcess(const PythonServerProcess&) = delete;
    PythonServerProcess& operator=(const PythonServerProcess&) = delete;

    // Starts Debian's python3 with the script and arguments and waits up to
    // 20 s for its port; the port, or 0 when it did not start.
    int start(const std::string& script, const std::vector<std::string>& args);

private:
    int pid_ = -1;
    int stdinFd_ = -1;
};

// A fresh temporary folder (prefix plus a unique suffix); "" on failure.
std::string MakeTempDir(const char* prefix);

}  // namespace quillon_test
