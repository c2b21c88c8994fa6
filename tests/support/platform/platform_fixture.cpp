/*
 * Runs the platform's programs as child processes for tests and reads what they print and log.
 * Process is the core: start forks and execs with standard output piped back, waitForLine buffers
 * that output and matches line prefixes, and stop signals the child, waits for its end, reaps it
 * and reports unexpected ends. MasterProcess, CamsimProcess and FakeCameraProcess build argument
 * lists, start a Process, wait for a readiness line and stop it with SIGTERM in their destructors.
 * SilentMaster runs an ENet host on a thread of the test process that counts and drops what
 * arrives. PlatformClient, openChannel and askFrames drive the client libraries, and
 * useFastTimings sets environment that children started later inherit.
 */
#include "platform_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <enet/enet.h>

#include "nimb_apis.h"
#include "ravio.h"

namespace quillon::test {

namespace {
using Clock = std::chrono::steady_clock;

// A fresh, empty log file for a started program ("" when none can be made).
std::string newLogFile(const char* prefix) {
    // mkstemp replaces the six X's in place and creates the file, so the name stays unique across
    // parallel tests; only the name is handed on, so the descriptor is closed at once.
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return "";
    close(fd);
    return tmpl;
}

// How long a simulated camera waits for the master to confirm its login
// (its own default is 10 s, for a plain build), and how long its start may
// take in all: the password stretched, then that wait.
const int kLoginWaitMs = scaledMs(10000);
// A plain build gives 10000 + 10000 = 20000 ms; under the thread checker (slowdown 8) it gives
// 160000 ms.
const int kCameraStartMs = scaledMs(10000) + kLoginWaitMs;

// Clamped to 0, so a passed deadline makes poll return at once instead of receiving a negative
// wait, which poll treats as no time-out.
int msLeft(Clock::time_point deadline) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return d > 0 ? static_cast<int>(d) : 0;
}

// The name a started program goes by in the reports of stop().
std::string programName(const std::vector<std::string>& argv) {
    // "/some/dir/camsim" gives "camsim"; a path without '/' is used whole.
    if (argv.empty()) return "child";
    const std::string& path = argv[0];
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string programDir() { return QUILLON_PLATFORM_BIN_DIR; }

HeldUdpPort::HeldUdpPort() {
    // SOCK_CLOEXEC keeps the children forked and exec'd later from inheriting this socket, so the
    // port is held only by this object.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    // Port 0 lets the kernel pick a free port, which getsockname reads back into a; on either
    // failure the socket is closed and port_ stays 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    // Shared only from now on: bound without it, the kernel picked a port no
    // other socket had, not one that another sharing socket holds.
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    port_ = ntohs(a.sin_port);
}

HeldUdpPort::~HeldUdpPort() {
    if (fd_ >= 0) close(fd_);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty stream and so "".
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void useFastTimings() {
    // Each value is set with overwrite on, so a later setenv, such as PlatformClient's
    // sessionTimeoutMs, replaces it.
    setenv("NIMB_KEEPALIVE_MS", "250", 1);
    setenv("NIMB_SESSION_TIMEOUT_MS", "2000", 1);
    setenv("NIMB_CONNECT_TIMEOUT_MS", "8000", 1);
    setenv("NIMB_MASTER_TIMEOUT_MS", "1000", 1);
    setenv("NIMB_DIRECT_TIMEOUT_MS", "1000", 1);
    setenv("NIMB_LAN_WAIT_MS", "200", 1);
    // A loaded machine may delay a LAN answer beyond the few milliseconds of
    // the shipped grace; tests that expect the LAN mode must still get it.
    setenv("NIMB_LAN_GRACE_MS", "50", 1);
    // The machine running the tests is shared: a first password stretch
    // there can take longer than the 2 s a session has to authenticate.
    setenv("NIMB_AUTH_TIMEOUT_MS", std::to_string(authTimeoutMs()).c_str(), 1);
}

int authTimeoutMs() {
#if defined(__SANITIZE_THREAD__)
    // Under the race checker the password exchange runs many times slower.
    return 20000;
#else
    return 5000;
#endif
}

Process::~Process() {
    // A child not reaped yet is killed and reaped here, so none outlives the object or is left as
    // a zombie.
    if (pid_ > 0 && !reaped_) stop(SIGKILL);
    if (out_ >= 0) close(out_);
}

bool Process::start(const std::vector<std::string>& argv) {
    int pipefd[2];
    // O_CLOEXEC closes both pipe ends in the child at exec; the dup2 copy on standard output
    // carries no such flag and survives. The parent's read end also stays out of later children.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv takes args[0] as a path without a PATH search. A failed exec exits 127, which
        // stop() then returns.
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    // A second start drops the old pipe and any unread output, and pid_ is overwritten, so the
    // earlier child is expected to be stopped first.
    if (out_ >= 0) close(out_);  // a process started again
    buffered_.clear();
    out_ = pipefd[0];
    pid_ = pid;
    reaped_ = false;
    forced_ = false;
    name_ = programName(argv);
    return true;
}

// Lines that do not match prefix are consumed and dropped, so a later call never sees them; a last
// line without '\n' stays buffered.
std::string Process::waitForLine(const std::string& prefix, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl;
        while ((nl = buffered_.find('\n')) != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        int left = msLeft(deadline);
        if (left == 0 || out_ < 0) return "";
        pollfd p{out_, POLLIN, 0};
        // A time-out (0) or an interrupted poll (-1) loops back; msLeft then returns 0 and the
        // call ends with "".
        if (poll(&p, 1, left) <= 0) continue;
        char buf[512];
        ssize_t n = read(out_, buf, sizeof buf);
        // End of file (the child closed its output or exited) or a read error ends the wait with
        // "".
        if (n <= 0) return "";
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

bool Process::running() const {
    if (pid_ <= 0 || reaped_) return false;
    // Signal 0 only tests for existence; an exited but unreaped child still exists, so this stays
    // true until stop() reaps it.
    return ::kill(pid_, 0) == 0;
}

namespace {

// Waits until the child has ended, at most timeoutMs; true when it has. The
// end is observed as an event (a process descriptor becomes readable), so the
// wait lasts exactly as long as the child takes.
bool waitForExit(pid_t pid, int timeoutMs) {
    // A pidfd becomes readable when the process ends, without reaping it, so stop()'s waitpid
    // still collects the status.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int r;
        while ((r = poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
        }
        close(fd);
        return r > 0;
    }
    // A kernel without process descriptors: ask waitpid until the deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable for stop()'s waitpid; with WNOHANG a running child
        // gives si_pid 0, hence the pid check.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (msLeft(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int Process::stop(int sig, int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        ::kill(pid_, sig);
        const auto sent = Clock::now();
        const bool ended = waitForExit(pid_, timeoutMs);
        // The SIGKILL makes the blocking waitpid below return promptly even when the child ignored
        // sig.
        if (!ended) ::kill(pid_, SIGKILL);
        // Retried on EINTR. Reaping once sets reaped_, so later stop() calls only decode the
        // stored status_.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        forced_ = !ended;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        // Only a forced kill and an end by an unexpected signal are reported; sending SIGKILL and
        // dying by it is silent. Example: stop(SIGTERM) on a child that crashes with SIGSEGV
        // prints signal 11.
        if (forced_)
            std::fprintf(stderr, "%s (pid %d) still ran %d ms after signal %d (%s); killed\n", name_.c_str(),
                         static_cast<int>(pid_), timeoutMs, sig, strsignal(sig));
        else if (WIFSIGNALED(status_) && !(sig == SIGKILL && WTERMSIG(status_) == SIGKILL))
            std::fprintf(stderr, "%s (pid %d) ended by signal %d (%s) %lld ms after signal %d\n", name_.c_str(),
                         static_cast<int>(pid_), WTERMSIG(status_), strsignal(WTERMSIG(status_)),
                         static_cast<long long>(ms), sig);
    }
    if (forced_) return -1;
    // An end by SIGTERM (15) gives 128 + 15 = 143.
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return WEXITSTATUS(status_);
}

// The function-local static is built once on the first call and its destructor runs at program
// exit; when mkdtemp fails, path is "" and every path built on it starts at "/".
const std::string& testTempDir() {
    struct Dir {
        std::string path;
        Dir() {
            char tmpl[] = "/tmp/platform-test-XXXXXX";
            if (mkdtemp(tmpl) != nullptr) path = tmpl;
        }
        ~Dir() {
            if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
        }
    };
    static Dir dir;
    return dir.path;
}

// One file per UID in the shared folder, so a camera restarted with the same UID finds the same
// key.
std::string defaultKeyFile(const std::string& uid) { return testTempDir() + "/" + uid + ".key"; }

MasterProcess::~MasterProcess() {
    proc_.stop(SIGTERM);
}

bool MasterProcess::start() {
    static std::atomic<int> serial{0};
    // The atomic serial gives each MasterProcess of this program its own registry; the name is
    // kept once set, so a restart reuses it.
    if (registry_.empty()) registry_ = testTempDir() + "/registry-" + std::to_string(serial++) + ".txt";
    // port_ is 0 on the first start, letting the master pick an ephemeral port; a restart asks for
    // the port it reported.
    std::string listen = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> argv = {programDir() + "/nimb-master", "--listen", listen, "--registry", registry_};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!proc_.start(argv)) return false;
    // An empty line (time-out, end of output) has no colon and fails below.
    std::string line = proc_.waitForLine("listening ", scaledMs(10000));
    auto colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    port_ = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    return port_ != 0;
}

struct SilentMaster::Impl {
    ENetHost* host = nullptr;
};

SilentMaster::~SilentMaster() { stop(); }

bool SilentMaster::start() {
    stop();
    if (enet_initialize() != 0) return false;
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = 0;
    impl_ = new Impl;
    // Up to 64 peers and 3 channels; zero bandwidths mean no limit.
    impl_->host = enet_host_create(&a, 64, 3, 0, 0);
    if (impl_->host == nullptr) {
        delete impl_;
        impl_ = nullptr;
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // ENet bound port 0, so the real port is read back from its socket.
    getsockname(impl_->host->socket, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.sin_port);
    // Set before the thread starts, so run()'s loop does not end at once.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void SilentMaster::run() {
    // Serviced all the time, so that ENet's own pings are answered and the
    // connection stays up; what arrives is counted and dropped.
    while (running_) {
        ENetEvent ev;
        // Each call waits at most 10 ms, so a cleared running_ is seen within about that; packets
        // are destroyed because the receiver owns them, and other event types are ignored.
        while (enet_host_service(impl_->host, &ev, 10) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                ++requests_;
                enet_packet_destroy(ev.packet);
            }
        }
    }
}

void SilentMaster::stop() {
    running_ = false;
    // Joined before the host is destroyed because run() uses impl_->host; a repeat call finds
    // nothing to join or free.
    if (thread_.joinable()) thread_.join();
    if (impl_ != nullptr) {
        enet_host_destroy(impl_->host);
        delete impl_;
        impl_ = nullptr;
    }
}

bool CamsimProcess::start(const std::string& master, const CamsimOptions& o) {
    opts_ = o;
    std::vector<std::string> argv = {programDir() + "/camsim", "--uid",    o.uid,   "--account",
                                     o.account,                "--password", o.password, "--master", master};
    if (o.lanPort != 0) {
        argv.push_back("--lan-port");
        argv.push_back(std::to_string(o.lanPort));
    }
    argv.push_back("--key");
    argv.push_back(o.keyFile.empty() ? defaultKeyFile(o.uid) : o.keyFile);
    argv.push_back("--login-wait");
    // The scaled wait is passed to the camera so slow builds do not fail its login.
    argv.push_back(std::to_string(kLoginWaitMs));
    if (o.relayOnly) argv.push_back("--relay-only");
    if (o.maxSessions > 0) {
        argv.push_back("--max-sessions");
        argv.push_back(std::to_string(o.maxSessions));
    }
    if (o.commandLog) {
        logPath_ = newLogFile("camsim-log");
        argv.push_back("--command-log");
        argv.push_back(logPath_);
    }
    for (auto& e : o.extra) argv.push_back(e);
    if (!proc_.start(argv)) return false;
    // Reset before the waits, so a failed start leaves 0.
    webPort_ = 0;
    // Its start stretches the password and logs in: slow in a slow build.
    const int startMs = kCameraStartMs;
    // Matches only when "--web-port" is an element of extra by itself.
    const bool web = std::find(o.extra.begin(), o.extra.end(), "--web-port") != o.extra.end();
    if (web) {
        // Printed before "ready", once its web server listens.
        const std::string line = proc_.waitForLine("web-port ", startMs);
        if (line.empty()) return false;
        // 9 is the length of "web-port ", so atoi reads the number after it.
        webPort_ = static_cast<uint16_t>(std::atoi(line.c_str() + 9));
    }
    // Requires the exact line "ready <uid>"; earlier lines are dropped by waitForLine.
    return proc_.waitForLine("ready " + o.uid, startMs) == "ready " + o.uid;
}

CamsimProcess::~CamsimProcess() {
    proc_.stop(SIGTERM);
    // The log is removed only after the process has stopped, so nothing writes to it afterwards.
    if (!logPath_.empty()) unlink(logPath_.c_str());
}

std::vector<std::string> CamsimProcess::logLines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
        // The first field (a time) is cut off: "1234 audio x" with prefix "audio" yields "audio
        // x". With no log path the stream fails and the result is empty.
        auto sp = line.find(' ');
        if (sp == std::string::npos) continue;
        std::string rest = line.substr(sp + 1);
        if (rest.rfind(prefix, 0) == 0) out.push_back(rest);
    }
    return out;
}

namespace {

// The command messages a camera's log holds ("<ms> <channel> <type> <hex>").
std::vector<LoggedCommand> commandsInLog(const std::string& path) {
    std::vector<LoggedCommand> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string ms, ch, type, hex;
        // "1520 0 ff03 0a000000" gives ms 1520, channel 0, type 0xff03 and payload {0x0a, 0, 0,
        // 0}.
        ss >> ms >> ch >> type;
        // Only "<channel> <type> <hex>" lines are messages; others ("audio",
        // "fault", "clip") say what the camera did.
        if (ch.empty() || !std::isdigit(static_cast<unsigned char>(ch[0])) || type.empty()) continue;
        ss >> hex;
        LoggedCommand c;
        if (!ms.empty() && std::isdigit(static_cast<unsigned char>(ms[0]))) c.ms = std::stoll(ms);
        c.channel = static_cast<unsigned>(std::stoul(ch));
        c.type = static_cast<uint32_t>(std::stoul(type, nullptr, 16));
        // Pairs of hex digits become bytes; an odd last digit is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            c.payload.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

std::vector<LoggedCommand> CamsimProcess::commands() const { return commandsInLog(logPath_); }

const char* fakeModeName(FakeMode m) {
    switch (m) {
    case FakeMode::BeforeSalt: return "before-salt";
    case FakeMode::AfterSalt: return "after-salt";
    case FakeMode::AfterShare: return "after-share";
    case FakeMode::WrongTag: return "wrong-tag";
    case FakeMode::Real: return "real";
    }
    return "?";
}

bool FakeCameraProcess::start(const std::string& master, const CamsimOptions& o, FakeMode mode) {
    // Made once and kept across restarts of this object, so starts() counts over all of them.
    if (logPath_.empty()) logPath_ = newLogFile("fake-camera-log");
    std::vector<std::string> argv = {programDir() + "/fake-camera", "--uid", o.uid, "--master", master,
                                     "--mode", fakeModeName(mode), "--account", o.account, "--password",
                                     o.password, "--key", o.keyFile.empty() ? defaultKeyFile(o.uid) : o.keyFile,
                                     "--log", logPath_, "--login-wait", std::to_string(kLoginWaitMs)};
    if (o.lanPort != 0) {
        argv.push_back("--lan-port");
        argv.push_back(std::to_string(o.lanPort));
    }
    if (o.relayOnly) argv.push_back("--relay-only");
    if (!proc_.start(argv)) return false;
    return proc_.waitForLine("ready " + o.uid, kCameraStartMs) == "ready " + o.uid;
}

FakeCameraProcess::~FakeCameraProcess() {
    proc_.stop(SIGTERM);
    if (!logPath_.empty()) unlink(logPath_.c_str());
}

std::vector<LoggedCommand> FakeCameraProcess::commands() const { return commandsInLog(logPath_); }

size_t FakeCameraProcess::starts() const {
    std::ifstream in(logPath_);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find(" start ") != std::string::npos;
    return n;
}

PlatformClient::PlatformClient(const std::string& master, const std::string& lanAddress, uint16_t lanPort,
                               uint32_t sessionTimeoutMs) {
    useFastTimings();
    // Set after useFastTimings, so it overrides its session time-out.
    if (sessionTimeoutMs != 0) setenv("NIMB_SESSION_TIMEOUT_MS", std::to_string(sessionTimeoutMs).c_str(), 1);
    // "" becomes a null address, meaning no LAN step.
    NIMB_Set_Lan_Search_Address(lanAddress.empty() ? nullptr : lanAddress.c_str(), lanPort);
    NIMB_Set_Max_Session_Number(16);
    init_ = NIMB_Initialize(0, master.c_str(), "", "", "");
    ravInitialize(128);
}

PlatformClient::~PlatformClient() {
    // Torn down in the reverse order of the constructor.
    ravDeInitialize();
    NIMB_DeInitialize();
    // Clears the LAN address so the next PlatformClient starts without one.
    NIMB_Set_Lan_Search_Address(nullptr, 0);
}

OpenChannel openChannel(const std::string& uid, const std::string& account, const std::string& password,
                        uint8_t channel) {
    OpenChannel c;
    int32_t sid = NIMB_Connect_ByUID_Parallel(uid.c_str(), NIMB_Get_SessionID());
    // The negative code is kept in error, and sid stays -1, so closeChannel has nothing to close.
    if (sid < 0) {
        c.error = sid;
        return c;
    }
    c.sid = sid;
    uint8_t info[64] = {};
    NIMB_Session_Check(sid, info);
    c.mode = info[0];
    uint32_t servType = 0;
    int32_t resend = 0;
    c.av = ravClientStart2(sid, account.c_str(), password.c_str(), 10, &servType, channel, &resend);
    // sid stays set on this failure, so closeChannel still closes the session.
    if (c.av < 0) c.error = c.av;
    return c;
}

void closeChannel(OpenChannel& c) {
    if (c.av >= 0) ravClientStop(c.av);
    if (c.sid >= 0) NIMB_Session_Close(c.sid);
    // Both become -1, so a second closeChannel does nothing.
    c.av = c.sid = -1;
}

void putU32(std::vector<char>& out, uint32_t v) {
    // Little-endian: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

int32_t askFrames(int32_t av, uint32_t count, uint32_t size, uint32_t intervalMs, bool audio) {
    std::vector<char> req;
    putU32(req, count);
    putU32(req, size);
    putU32(req, intervalMs);
    // The request is 12 bytes: count, size and interval, each as putU32 writes it.
    return ravSendIOCtrl(av, audio ? 0xFF07 : 0xFF03, req.data(), static_cast<int32_t>(req.size()));
}

}  // namespace quillon::test
