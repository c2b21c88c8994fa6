#include "platform/sys/shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

// xdg-open's full path, looked up before any fork: only async-signal-safe
// calls may run between fork and exec in a threaded program.
std::string FindXdgOpen() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/xdg-open";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts program with one argument, detached: the intermediate child exits
// at once, so the opener is never left a zombie of ours and nothing waits
// for the desktop. True once the program runs: a pipe that closes on exec
// brings back the error of an exec that failed.
bool SpawnDetached(const std::string& program, const std::string& argument) {
    if (program.empty()) return false;
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int execError[2];
    if (::pipe2(execError, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(execError[0]);
        ::close(execError[1]);
        return false;
    }
    if (child == 0) {
        ::close(execError[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::execv(argv[0], argv);
            const int e = errno;
            (void)!::write(execError[1], &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(execError[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file without a word: the exec went through.
    int e = 0;
    ssize_t n;
    while ((n = ::read(execError[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(execError[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

// xdg-open is looked for at every request: one installed while the program
// runs is found.
class DesktopShell : public ShellService {
public:
    bool Open(const std::string& url) override { return SpawnDetached(FindXdgOpen(), url); }
    bool Explore(const std::string& folder) override { return SpawnDetached(FindXdgOpen(), folder); }
};

std::mutex& ServiceLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

ShellService*& Current() {
    static ShellService* current = nullptr;
    return current;
}

}  // namespace

ShellService& Shell() {
    static DesktopShell* desktop = new DesktopShell;  // never destroyed: any thread may still call it at exit
    std::lock_guard lock(ServiceLock());
    return Current() ? *Current() : *desktop;
}

ScopedShellRecorder::ScopedShellRecorder() {
    std::lock_guard lock(ServiceLock());
    previous_ = Current();
    Current() = this;
}

ScopedShellRecorder::~ScopedShellRecorder() {
    std::lock_guard lock(ServiceLock());
    Current() = previous_;
}

bool ScopedShellRecorder::Open(const std::string& url) {
    std::lock_guard lock(ServiceLock());
    requests_.push_back({false, url});
    return true;
}

bool ScopedShellRecorder::Explore(const std::string& folder) {
    std::lock_guard lock(ServiceLock());
    requests_.push_back({true, folder});
    return true;
}

std::vector<ScopedShellRecorder::Request> ScopedShellRecorder::requests() const {
    std::lock_guard lock(ServiceLock());
    return requests_;
}

}  // namespace platform
