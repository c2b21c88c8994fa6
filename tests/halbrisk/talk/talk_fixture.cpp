/*
 * Runs simulated cameras and library sessions for the talk-back tests and reads back what each
 * camera received. Camera starts a simulator process that is given two fresh temporary files: one
 * receives decoded audio and the other gets one text line per frame. frames(), waitFrames() and
 * heard() re-read those files on every call. Session creates a library handle and registers
 * onStatus, which appends each (kind, value) report under a mutex and wakes waiters; connect() and
 * waitStatus() block on that list. toneSnrDb measures how much of a recording's energy lies in one
 * tone.
 */
#include "talk_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

namespace talktest {

namespace {

// mkstemp replaces the XXXXXX and creates the file. The descriptor is closed at once and only the
// name is kept, so the file already exists when it is read back.
std::string tempPath(const char* stem) {
    std::string tmpl = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    return buf.data();
}

}  // namespace

// Both file names must be set before the process starts, because they are handed to it as extra
// arguments.
bool Camera::start(const std::string& master, const std::string& id) {
    uid = id;
    talkOut = tempPath("talk-out");
    talkLog = tempPath("talk-log");
    quillon::test::CamsimOptions o;
    o.uid = id;
    o.extra = {"--talk-out", talkOut, "--talk-log", talkLog};
    return proc.start(master, o);
}

// Runs after start() or without it; an empty name means no file was made, so nothing is unlinked.
Camera::~Camera() {
    proc.terminate();
    if (!talkOut.empty()) unlink(talkOut.c_str());
    if (!talkLog.empty()) unlink(talkLog.c_str());
}

std::vector<Camera::Frame> Camera::frames() const {
    std::vector<Frame> out;
    std::ifstream in(talkLog);
    std::string line;
    while (std::getline(in, line)) {
        Frame f;
        // Only lines that fill all eight fields count, so a half-written last line is skipped
        // until it is complete.
        if (std::sscanf(line.c_str(), "%u %u %d codec=%u flags=%u ts=%u lag=%d pcm=%zu", &f.channel, &f.no,
                        &f.bytes, &f.codec, &f.flags, &f.ts, &f.lag, &f.pcm) == 8)
            out.push_back(f);
    }
    return out;
}

// Polls every 50 ms by re-reading the whole log. At the deadline it returns whatever arrived since
// `from`, which may be fewer than count, so callers check the size.
std::vector<Camera::Frame> Camera::waitFrames(size_t from, size_t count, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto all = frames();
        if (all.size() >= from + count || std::chrono::steady_clock::now() >= deadline) {
            if (all.size() < from) return {};
            // When fewer than `from` lines exist, the result is empty rather than an out-of-range
            // slice.
            return {all.begin() + static_cast<long>(from), all.end()};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<quillon::test::LoggedCommand> Camera::commands(uint32_t type) const {
    std::vector<quillon::test::LoggedCommand> out;
    for (auto& c : proc.commands())
        if (c.type == type) out.push_back(c);
    return out;
}

// `from` is a byte offset. Bytes are paired as little-endian samples, and a trailing odd byte is
// dropped.
std::vector<int16_t> Camera::heard(size_t from) const {
    std::ifstream in(talkOut, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        s.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return s;
}

size_t Camera::heardBytes() const {
    std::ifstream in(talkOut, std::ios::binary | std::ios::ate);
    // The stream is opened at its end, so tellg() is the size; a missing file gives 0.
    return in ? static_cast<size_t>(in.tellg()) : 0;
}

Session::~Session() {
    if (h) {
        apiReleaseObj(&h);
        h = nullptr;
    }
}

// The library calls this with the `this` that connect() registered. The lock matters because
// reports arrive on library threads.
void Session::onStatus(int kind, int value, void*, unsigned, void* user) {
    auto* self = static_cast<Session*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->statuses_.emplace_back(kind, value);
    self->cv_.notify_all();
}

bool Session::connect(const std::string& uid, int timeoutMs) {
    h = apiCreateObj(0, nullptr, nullptr, nullptr);
    if (!h) return false;
    // The callback is registered before apiConnect, so the connected report cannot be missed. On
    // timeout the handle is kept and the destructor releases it.
    apiRegCB_OnStatus(h, &Session::onStatus, this);
    quillon::test::CamsimOptions defaults;
    apiSetConnInfo(h, 7, uid.c_str(), defaults.account.c_str(), defaults.password.c_str(), -1);
    apiConnect(h, 0);
    return waitStatus(HB_STATUS_KIND_STATE, HB_STATE_CONNECTED, timeoutMs);
}

std::vector<std::pair<int, int>> Session::statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

// Only reports from index `from` on count, so an earlier connected state does not satisfy a wait
// after a reconnect. At timeout, wait_for returns the predicate's last result.
bool Session::waitStatus(int kind, int value, int timeoutMs, size_t from) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < statuses_.size(); ++i)
            if (statuses_[i].first == kind && statuses_[i].second == value) return true;
        return false;
    });
}

size_t Session::statusCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_.size();
}

void useMaster(const std::string& endpoint) {
    // The file is created once per process and rewritten on every call; masters 1 and 2 both name
    // the endpoint.
    static const std::string path = tempPath("talk-config");
    std::ofstream out(path, std::ios::trunc);
    out << "[platform]\nmaster1=" << endpoint << "\nmaster2=" << endpoint << "\nmaster3=\nmaster4=\n";
    out.close();
    setenv("QUILLON_CONFIG", path.c_str(), 1);
}

// Each 160-sample window is correlated with cos and sin at hz. For v = A·sin(w+φ), c²+q² ≈
// (A·160/2)², so 2(c²+q²)/160 = A²·80, which is the sine's own energy: with A=10000 that is 8e9,
// as for a pure tone. Here 1 kHz fills exactly 20 cycles per window. The remaining energy is
// clamped at zero, and a trailing partial window is ignored.
double toneSnrDb(const std::vector<int16_t>& s, double hz, size_t skip) {
    constexpr size_t kWindow = 160;
    double tone = 0, rest = 0;
    for (size_t start = skip; start + kWindow <= s.size(); start += kWindow) {
        double c = 0, q = 0, energy = 0;
        for (size_t i = 0; i < kWindow; ++i) {
            double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 8000.0;
            double v = s[start + i];
            c += v * std::cos(w);
            q += v * std::sin(w);
            energy += v * v;
        }
        double inTone = 2 * (c * c + q * q) / kWindow;
        tone += inTone;
        rest += std::max(0.0, energy - inTone);
    }
    // No tone at all, including too few samples, gives -100; no remainder gives 100.
    if (tone <= 0) return -100;
    if (rest <= 0) return 100;
    return 10 * std::log10(tone / rest);
}

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace talktest
