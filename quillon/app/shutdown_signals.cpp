#include "app/shutdown_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The byte that tells the watchdog to end (no signal is 0).
constexpr unsigned char kWatchdogQuit = 0;

// The pipes the handler writes to: the only state a signal handler may
// touch. g_pipe goes to the event loop, g_watch to the watchdog.
int g_pipe[2] = {-1, -1};
int g_watch[2] = {-1, -1};
struct sigaction g_previous[3];
// Set on the GUI thread when it takes up a signal.
std::atomic<bool> g_shutdownBegun{false};

void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe means a shut-down is pending already.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
    n = ::write(g_watch[1], &b, 1);
    errno = saved;
}

// Reads one byte, waiting at most timeoutMs (-1: without limit); -1 when
// none came in time.
int ReadByte(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        unsigned char b = 0;
        const ssize_t n = ::read(fd, &b, 1);
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return kWatchdogQuit;  // the pipe is gone
    }
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal, std::chrono::milliseconds grace)
    : onSignal_(std::move(onSignal)) {
    if (g_pipe[0] >= 0) return;  // another object has them
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    if (::pipe2(g_watch, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = g_watch[0] = g_watch[1] = -1;
        return;
    }
    g_shutdownBegun = false;
    watchdog_ = std::thread([this, grace] { watch(grace); });
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &sa, &g_previous[i]);
    }
}

ShutdownSignals::~ShutdownSignals() {
    if (!notifier_) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    // The watchdog reads on until it meets the quit byte, also behind a
    // signal still pending; a blocking write makes sure it gets there.
    const int flags = ::fcntl(g_watch[1], F_GETFL);
    ::fcntl(g_watch[1], F_SETFL, flags & ~O_NONBLOCK);
    const unsigned char quit = kWatchdogQuit;
    while (::write(g_watch[1], &quit, 1) < 0 && errno == EINTR) {
    }
    watchdog_.join();
    for (int* p : {g_pipe, g_watch}) {
        ::close(p[0]);
        ::close(p[1]);
        p[0] = p[1] = -1;
    }
}

void ShutdownSignals::watch(std::chrono::milliseconds grace) {
    int sig = ReadByte(g_watch[0], -1);
    if (sig <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (g_shutdownBegun.load()) {
            // Nothing more to watch: wait for the end of the object.
            while (ReadByte(g_watch[0], -1) > 0) {
            }
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A further signal or the quit byte; the begun flag is looked at
        // again every 100 ms.
        const int b = ReadByte(g_watch[0], static_cast<int>(std::min<long long>(left.count(), 100)));
        if (b == kWatchdogQuit) return;
    }
    std::fprintf(stderr, "quillon: the window did not take up signal %d within %lld s: the process ends\n", sig,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(grace).count()));
    std::fflush(stderr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

void ShutdownSignals::drain() {
    unsigned char buf[64];
    int last = 0;
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) last = buf[n - 1];
    if (last != 0) g_shutdownBegun = true;
    if (last != 0 && onSignal_) onSignal_(last);
}
