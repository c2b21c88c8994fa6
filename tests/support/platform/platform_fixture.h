// Test equipment for the camera platform: start a master server and
// simulated cameras as real processes on loopback with ephemeral ports,
// stop them (gracefully or not), read what a camera received, and set up
// the client libraries with short time-outs.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "build_scale.h"
#include "test_pattern.h"

namespace quillon::test {

// Where the built programs are (nimb-master, camsim, ...).
std::string programDir();
// The bytes of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
// Short keep-alive and time-outs for both sides (environment, inherited by
// the processes started afterwards), so that tests need not wait long; and a
// longer grace for a LAN answer, so that a busy machine keeps the LAN mode.
void useFastTimings();
// The time a session has to authenticate under useFastTimings, in ms.
int authTimeoutMs();

// A UDP port this test holds for as long as the object lives: bound on port
// 0 on every local address, so no other program can take it, and open to the
// devices that share it (camsim --lan-port, LanAnswerer: a LAN search port).
// Nothing is read from it, so as a master address it never answers.
class HeldUdpPort {
public:
    HeldUdpPort();
    ~HeldUdpPort();
    HeldUdpPort(const HeldUdpPort&) = delete;
    HeldUdpPort& operator=(const HeldUdpPort&) = delete;
    uint16_t port() const { return port_; }  // 0 when no socket could be bound
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A child process whose standard output is read line by line.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start(const std::vector<std::string>& argv);
    // The first output line that starts with prefix, within timeoutMs ("" if none).
    std::string waitForLine(const std::string& prefix, int timeoutMs);
    // Sends sig and waits for the process to end, at most timeoutMs; then
    // kills it. Its exit status; 128 + N when it ended by signal N; -1 when
    // it had to be killed. An end by another signal than the one sent, and
    // a kill, are also written to standard error with the time it took.
    int stop(int sig, int timeoutMs = kStopMs);
    // How long a program of the tests may take to end after a signal: its
    // threads stop and its sanitizer, if any, checks for leaks.
    static constexpr int kStopMs = scaledMs(5000);
    bool running() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::string name_;
    int status_ = 0;
    bool reaped_ = false;
    bool forced_ = false;  // killed after the bound
};

// The master server. Its UID-to-key bindings live in a file of its own in
// a temporary folder, so a master started again (start() once more, on the
// same port) keeps them.
class MasterProcess {
public:
    MasterProcess() = default;
    ~MasterProcess();
    bool start();
    // Further options of nimb-master, passed at every start.
    std::vector<std::string> options;
    const std::string& registryPath() const { return registry_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    int stop() { return proc_.stop(SIGTERM); }
    Process& process() { return proc_; }

    uint16_t port() const { return port_; }

private:
    Process proc_;
    uint16_t port_ = 0;
    std::string registry_;
};

// A master server that takes connections and never answers them: a connect
// by UID through it waits for its time-out or its stop, and fails by itself
// no sooner. Runs in the test's process, on loopback.
class SilentMaster {
public:
    SilentMaster() = default;
    ~SilentMaster();
    SilentMaster(const SilentMaster&) = delete;
    SilentMaster& operator=(const SilentMaster&) = delete;

    bool start();
    void stop();
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Requests (lookups, relay opens) received so far.
    int requests() const { return requests_.load(); }

private:
    void run();
    struct Impl;
    Impl* impl_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

struct CamsimOptions {
    std::string uid = "CAMSIM0001";
    std::string account = "admin";
    std::string password = "secret-pw";
    uint16_t lanPort = 0;
    bool relayOnly = false;
    int maxSessions = 0;  // 0: the simulator's default
    bool commandLog = true;
    // The camera's identity key file; "" = one per UID in this test
    // program's temporary folder, so a restarted camera keeps its identity.
    std::string keyFile;
    std::vector<std::string> extra;  // further options
};
// The key file a camera with this UID gets by default.
std::string defaultKeyFile(const std::string& uid);
// A temporary folder of this test program (removed when it exits).
const std::string& testTempDir();

// One received command message as the simulator logged it.
struct LoggedCommand {
    long long ms = -1;  // when the camera logged it, in ms since it started
    unsigned channel = 0;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

class CamsimProcess {
public:
    CamsimProcess() = default;
    ~CamsimProcess();  // stops the simulator, removes its log
    // Starts camsim against master and waits for "ready UID".
    bool start(const std::string& master, const CamsimOptions& o);
    // The port its web server got ("--web-port 0" in extra), 0 without one.
    uint16_t webPort() const { return webPort_; }
    int terminate() { return proc_.stop(SIGTERM); }  // sessions closed by the camera
    int kill() { return proc_.stop(SIGKILL); }       // the camera falls silent
    std::vector<LoggedCommand> commands() const;
    // Log lines that start with prefix (e.g. "audio").
    std::vector<std::string> logLines(const std::string& prefix) const;
    const CamsimOptions& options() const { return opts_; }
    Process& process() { return proc_; }

private:
    Process proc_;
    CamsimOptions opts_;
    std::string logPath_;
    uint16_t webPort_ = 0;
};

// A hostile stand-in for a camera (tests/platform/nimb/fake_camera.cpp):
// it holds a UID like a camera, but answers a channel start with
// "started" at a point where it has not proved the password.
enum class FakeMode {
    BeforeSalt,  // at once, in place of the salt
    AfterSalt,   // right after the salt
    AfterShare,  // right after the client's share, without a reply
    WrongTag,    // after a reply with a confirmation it could not compute
    Real,        // the real exchange with the options' password: accepted
};
const char* fakeModeName(FakeMode m);

class FakeCameraProcess {
public:
    FakeCameraProcess() = default;
    ~FakeCameraProcess();  // stops the fake, removes its log
    // Starts the fake against master (uid, account, password, key file,
    // LAN port and relay-only from o) and waits for "ready UID".
    bool start(const std::string& master, const CamsimOptions& o, FakeMode mode);
    int terminate() { return proc_.stop(SIGTERM); }
    // The command messages it received (none, unless the client was fooled).
    std::vector<LoggedCommand> commands() const;
    // How many channel starts it answered so far.
    size_t starts() const;
    Process& process() { return proc_; }

private:
    Process proc_;
    std::string logPath_;
};

// The client libraries initialised for one test: NIMB_Initialize with the
// given master endpoint (the other three unused) and ravInitialize; torn
// down again by the destructor. lanAddress "" = no LAN step.
class PlatformClient {
public:
    // sessionTimeoutMs: the silence after which a session counts as timed
    // out, when a test needs more than the fast timings' (0 keeps theirs).
    explicit PlatformClient(const std::string& master, const std::string& lanAddress = "", uint16_t lanPort = 0,
                            uint32_t sessionTimeoutMs = 0);
    ~PlatformClient();
    int initResult() const { return init_; }

private:
    int init_ = -1;
};

// A connected session with a started channel 0 (for tests of what follows).
struct OpenChannel {
    int32_t sid = -1;
    int32_t av = -1;
    uint8_t mode = 255;
    int32_t error = 0;  // the failing call's code, when sid or av is negative
};
OpenChannel openChannel(const std::string& uid, const std::string& account, const std::string& password,
                        uint8_t channel = 0);
void closeChannel(OpenChannel& c);

// The simulator's test controls (tools/camsim/commands.h).
void putU32(std::vector<char>& out, uint32_t v);
int32_t askFrames(int32_t av, uint32_t count, uint32_t size, uint32_t intervalMs, bool audio = false);
// The simulator's synthetic frames: camsim::testFrameByte, camsim::testFrameInfo.

}  // namespace quillon::test
