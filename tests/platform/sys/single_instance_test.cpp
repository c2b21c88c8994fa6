// The one-copy lock across processes, and the shell service handing its
// target over as one argument.
#include "platform/sys/shell.h"
#include "platform/sys/single_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>

using platform::SingleInstanceLock;
namespace fs = std::filesystem;

namespace {

// Appending the pid keeps lock names and temp paths apart between concurrent runs of this program.
std::string UniqueName(const char* what) { return std::string(what) + "-" + std::to_string(getpid()); }

// A child process that takes the lock, reports whether it holds it through
// a pipe (one byte, '1' or '0') and then waits to be killed.
pid_t HolderProcess(const std::string& name, int* reportFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // The child never returns into the test: it keeps the lock and blocks in pause, so only its
    // death can let the lock go.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        SingleInstanceLock lock(name);
        const char c = lock.held() ? '1' : '0';
        (void)!write(fds[1], &c, 1);
        for (;;) pause();
    }
    // The parent keeps only the read end, and the child's write end stays open while it lives.
    close(fds[1]);
    *reportFd = fds[0];
    return pid;
}

// Blocks until the child reports. If the child exits without writing, no byte is read and '?'
// comes back, which fails any check for '1'.
char ReadReport(int fd) {
    char c = '?';
    (void)!read(fd, &c, 1);
    close(fd);
    return c;
}

}  // namespace

TEST(SingleInstance, OneHolderPerNameUntilItLetsGo) {
    const std::string name = UniqueName("one");
    SingleInstanceLock first(name);
    ASSERT_TRUE(first.held());
    SingleInstanceLock second(name);
    EXPECT_FALSE(second.held());
    SingleInstanceLock other(name + "-other");
    EXPECT_TRUE(other.held()) << "another name is another lock";
    // release() lets go while the object still exists, so the name is free again for third.
    first.release();
    SingleInstanceLock third(name);
    EXPECT_TRUE(third.held()) << "free again once released";

    // Only "another holder" is kInUse: a caller must tell that apart from
    // a name no lock can have.
    using State = SingleInstanceLock::State;
    EXPECT_EQ(third.state(), State::kHeld);
    EXPECT_EQ(second.state(), State::kInUse);
    // An empty name, an embedded NUL and one byte over kMaxNameBytes are all refused, while a name
    // of exactly kMaxNameBytes is taken.
    const std::pair<std::string, State> names[] = {
        {"", State::kBadName},
        {std::string("a\0b", 3), State::kBadName},
        {std::string(SingleInstanceLock::kMaxNameBytes + 1, 'x'), State::kBadName},
        {UniqueName("longest") + std::string(SingleInstanceLock::kMaxNameBytes - UniqueName("longest").size(), 'x'),
         State::kHeld},
    };
    for (const auto& [n, state] : names) {
        SingleInstanceLock lock(n);
        EXPECT_EQ(lock.state(), state) << n.size();
        EXPECT_EQ(lock.held(), state == State::kHeld);
    }
}

TEST(SingleInstance, AKilledHolderFreesTheLockAndOnlyOneOfEightRacersHoldsIt) {
    const std::string name = UniqueName("killed");
    int report = -1;
    const pid_t holder = HolderProcess(name, &report);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(ReadReport(report), '1');
    // A temporary lock in this process must see the child's hold.
    EXPECT_FALSE(SingleInstanceLock(name).held()) << "held by the other process";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // SIGKILL gives the child no chance to run destructors, so any release has to come from the
    // process ending.
    EXPECT_TRUE(SingleInstanceLock(name).held()) << "a copy killed without clean-up leaves no lock behind";

    const std::string raced = UniqueName("race");
    pid_t pids[8];
    int reports[8];
    // All eight children are forked before any report is read, so their attempts to take the lock
    // can overlap.
    for (int i = 0; i < 8; ++i) pids[i] = HolderProcess(raced, &reports[i]);
    int holders = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_GT(pids[i], 0);
        holders += ReadReport(reports[i]) == '1';
    }
    // Killing and reaping every child after counting frees the name and leaves no zombies.
    for (pid_t p : pids) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    EXPECT_EQ(holders, 1);
}

TEST(Shell, TheDesktopOpenerGetsTheTargetAsOneArgument) {
    // A stand-in xdg-open that writes its arguments, one per line.
    const fs::path dir = fs::temp_directory_path() / UniqueName("shell");
    fs::create_directories(dir);
    const fs::path log = dir / "args.txt";
    {
        std::ofstream script(dir / "xdg-open");
        // The script appends each argument on its own line, so a target that had been split into
        // words would show up as several lines.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Putting the directory first on PATH makes this script the opener that gets found.
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

    // If the target passed through a shell, the command substitution would create the pwned file
    // and the ';' would split the command.
    const std::string hostile = "http://127.0.0.1/$(touch " + (dir / "pwned").string() + "); echo x";
    EXPECT_TRUE(platform::Shell().Open(hostile));
    EXPECT_TRUE(platform::Shell().Explore("/tmp/a folder"));
    std::string text;
    // The openers run detached, so the log is polled for up to ten seconds until both lines have
    // arrived.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        if (std::count(text.begin(), text.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // PATH is restored before any check, so later tests see the original search path.
    setenv("PATH", oldPath.c_str(), 1);
    // The two detached openers may finish in either order.
    EXPECT_NE(text.find(hostile + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/tmp/a folder\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "pwned")) << "nothing in the target ran";

    {
        // While the recorder is in scope, requests are recorded; an empty Explore target still
        // succeeds and is recorded as an explore request.
        platform::ScopedShellRecorder recorder;
        EXPECT_TRUE(platform::Shell().Explore(""));
        ASSERT_EQ(recorder.requests().size(), 1u);
        EXPECT_TRUE(recorder.requests()[0].explore);
    }
    fs::remove_all(dir);
}
