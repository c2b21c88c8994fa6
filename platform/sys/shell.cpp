#include "platform/sys/shell.h"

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
// for the desktop.
bool SpawnDetached(const std::string& program, const std::string& argument) {
    if (program.empty()) return false;
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DesktopShell : public ShellService {
public:
    bool Open(const std::string& url) override { return SpawnDetached(opener(), url); }
    bool Explore(const std::string& folder) override { return SpawnDetached(opener(), folder); }

private:
    const std::string& opener() {
        std::call_once(once_, [this] { path_ = FindXdgOpen(); });
        return path_;
    }
    std::once_flag once_;
    std::string path_;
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
