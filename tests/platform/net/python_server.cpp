/*
 * Starts a Python script as a child process with pipes on its standard input and output, then
 * reads the first line it prints to learn its port. The write end of the input pipe stays open in
 * stdinFd_ for the child's whole life. Closing it in the destructor is what signals the script to
 * end; the destructor then waits a while and kills the child if it still runs. MakeTempDir gives
 * each server a folder of its own.
 */
#include "python_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace quillon_test {

namespace {
const char* kPython = "/usr/bin/python3";  // Debian's, with the packages the servers use
}

std::string MakeTempDir(const char* prefix) {
    // mkdtemp replaces the six trailing X characters in place, so the pattern string itself
    // becomes the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

int PythonServerProcess::start(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {kPython, script};
    all.insert(all.end(), args.begin(), args.end());
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these pipe ends out of the child. The dup2 actions below still give it
    // standard input and output, because dup2 copies do not keep close-on-exec.
    if (pipe2(toChild, O_CLOEXEC) != 0) return 0;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that a read sees end of file once the child exits, and
    // so the child's input closes only with stdinFd_.
    close(toChild[0]);
    close(fromChild[1]);
    stdinFd_ = toChild[1];
    if (rc != 0) {
        close(fromChild[0]);
        return 0;
    }
    pid_ = pid;

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until a newline arrives, the child closes its output (read returns 0) or 20 seconds
    // pass. The 200 ms poll keeps the deadline checked.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fromChild[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[64];
        ssize_t n = read(fromChild[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fromChild[0]);
    // Only a line starting with "PORT " counts: "PORT 8123\n" gives 8123, anything else gives 0.
    return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
}

PythonServerProcess::~PythonServerProcess() {
    if (stdinFd_ >= 0) close(stdinFd_);
    if (pid_ <= 0) return;
    bool ended = false;
    // Up to 100 checks 30 ms apart, about 3 seconds, come before the kill. The blocking waitpid
    // after SIGKILL reaps the child.
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace quillon_test
