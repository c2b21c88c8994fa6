// The termination signals of the program: a GUI thread that takes up the
// signal ends the process as it chooses, however long its shut-down takes;
// one that is stuck does not keep the process alive past the grace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Ended {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    double seconds = 0;  // from the signal to the end
    std::string err;
};

// Runs the child, sends SIGTERM once it is ready and waits at most
// limitMs for it to end (then kills it: the test fails, it never hangs).
Ended RunAndTerminate(const std::vector<std::string>& args, int limitMs) {
    Ended e;
    int out[2];
    if (pipe(out) != 0) return e;
    char errTmpl[] = "/tmp/signals-child-err-XXXXXX";
    const int errFd = mkstemp(errTmpl);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::string exe = QUILLON_BINARY_DIR "/bin/quillon_signals_child";
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    char buf[16] = {};
    const ssize_t n = read(out[0], buf, 6);
    close(out[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ready\n");
    // A signal before the child is in its blocking call finds the GUI thread
    // just as stuck: it never returns to the event loop either way.
    const auto sent = Clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = sent + std::chrono::milliseconds(limitMs);
    pid_t r = 0;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "still running " << limitMs << " ms after SIGTERM";
        return e;
    }
    e.seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    unlink(("/tmp/quillon-signals-fifo-" + std::to_string(pid)).c_str());
    e.exited = WIFEXITED(status);
    e.status = e.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    std::ifstream in(errTmpl);
    std::ostringstream s;
    s << in.rdbuf();
    e.err = s.str();
    close(errFd);
    unlink(errTmpl);
    return e;
}

}  // namespace

TEST(ShutdownSignals, AStuckGuiThreadNoLongerKeepsTheProcessAliveAfterTenSeconds) {
    const Ended e = RunAndTerminate({"block", "0"}, 40000);
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.status, SIGTERM);
    EXPECT_GE(e.seconds, 9.9);
    EXPECT_NE(e.err.find("did not take up signal 15 within 10 s"), std::string::npos) << e.err;
}

TEST(ShutdownSignals, AShutDownThatBeganIsNeverCutShort) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"an idle event loop", {"loop", "1000"}},
        {"a shut-down longer than the grace", {"slow", "500", "2500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended e = RunAndTerminate(c.args, 30000);
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.err.find("did not take up"), std::string::npos) << e.err;
    }
}
