// One run of the real `quillon` binary for the program's process tests:
// started with arguments, its output and errors in files, waited for with
// time limits, stopped with a signal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillon::test {

namespace detail {

using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace detail

using detail::Clock;
using detail::ReadFile;

// One run of the program, its output and errors in files of the home.
class Copy {
public:
    Copy(const std::string& folder, int n) : out_(folder + "/out" + std::to_string(n)), err_(folder + "/err" + std::to_string(n)) {}
    ~Copy() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Starts the program with these arguments after its name.
    bool start(const std::vector<std::string>& args = {}) {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            std::string exe = QUILLON_BINARY_DIR "/bin/quillon";
            std::vector<std::string> all{exe};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        started_ = Clock::now();
        return true;
    }
    // Waits for the process to end; its exit status, or -1 (killed by a
    // signal, or still running after timeoutMs). Either is also written to
    // standard error, unless it is the end of a SIGKILL that stop() sent.
    int waitExit(int timeoutMs) {
        if (reaped_) return status();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (poll()) {
                if (WIFSIGNALED(status_) && !(sent_ == SIGKILL && WTERMSIG(status_) == SIGKILL))
                    std::fprintf(stderr, "quillon (pid %d) ended by signal %d (%s)\n", static_cast<int>(pid_),
                                 WTERMSIG(status_), strsignal(WTERMSIG(status_)));
                return status();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "quillon (pid %d) still ran after %d ms\n", static_cast<int>(pid_), timeoutMs);
        return -1;
    }
    bool poll() {
        if (reaped_) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            ended_ = Clock::now();
        }
        return reaped_;
    }
    int stop(int sig, int timeoutMs = 20000) {
        if (!reaped_) {
            sent_ = sig;
            ::kill(pid_, sig);
        }
        return waitExit(timeoutMs);
    }
    // Waits for an output line that starts with "quillon: " + prefix.
    std::string waitForLine(const std::string& prefix, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string line;
            std::istringstream in(ReadFile(out_));
            while (std::getline(in, line))
                if (line.rfind("quillon: " + prefix, 0) == 0) return line.substr(9 + prefix.size());
            if (Clock::now() >= deadline || poll()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string line;
        std::istringstream in(ReadFile(out_));
        while (std::getline(in, line))
            if (line.rfind("quillon: " + prefix, 0) == 0) return line.substr(9 + prefix.size());
        return "";
    }
    bool running() { return !poll(); }
    std::string out() const { return ReadFile(out_); }
    std::string err() const { return ReadFile(err_); }
    double secondsToExit() const { return std::chrono::duration<double>(ended_ - started_).count(); }

private:
    int status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
    int sent_ = 0;  // the signal stop() sent, 0 before
    bool reaped_ = false;
    Clock::time_point started_, ended_;
};

}  // namespace quillon::test
