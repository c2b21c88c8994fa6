/*
 * Shared harness for the live-session tests. LiveWorld, one per process, makes a temporary folder
 * and starts the master. It writes a config file naming the master and the lan_ port, exports it
 * through QUILLON_CONFIG, and starts simulated cameras against that master. LiveSession wraps one
 * API object and records frames and status callbacks under one mutex. It wakes waiters through a
 * condition variable, so tests block on counts rather than fixed sleeps.
 */
#include "live_session.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "record/recorder.h"
#include "session/core.h"
#include "session/session_media.h"
#include "test_pattern.h"

namespace hbtest {

namespace fs = std::filesystem;
using quillon::test::CamsimProcess;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LiveWorld& LiveWorld::get() {
    static LiveWorld world;
    return world;
}

LiveWorld::LiveWorld() {
    // Fast timings are set first, before any session or camera is created.
    quillon::test::useFastTimings();
    dir_ = (fs::temp_directory_path() / ("hb-live-" + std::to_string(getpid()))).string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // If the lan_ port is 0 or the master fails to start, no config is written and QUILLON_CONFIG
    // is left as it was.
    if (lan_.port() == 0 || !master_.start()) return;
    std::string path = dir_ + "/quillon.ini";
    std::ofstream out(path);
    out << "[platform]\nmaster1=" << master_.endpoint() << "\nmaster2=\nmaster3=\nmaster4=\n"
        << "lan_search_address=127.255.255.255\nlan_search_port=" << lan_.port() << "\n";
    // The last argument 1 overwrites any QUILLON_CONFIG already in the environment.
    setenv("QUILLON_CONFIG", path.c_str(), 1);
}

LiveWorld::~LiveWorld() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string LiveWorld::freshDir(const std::string& name) {
    // next_ makes each folder distinct, so "rec" gives rec-0, then rec-1.
    std::string d = dir_ + "/" + name + "-" + std::to_string(next_++);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::unique_ptr<CamsimProcess> LiveWorld::startCamera(const std::vector<std::string>& extra) {
    auto cam = std::make_unique<CamsimProcess>();
    quillon::test::CamsimOptions o;
    // The process id (mod 100000) and the shared next_ counter keep camera uids distinct within
    // this process and, unless two ids agree mod 100000, across concurrent test processes.
    o.uid = "HBLIVE" + std::to_string(getpid() % 100000) + "N" + std::to_string(next_++);
    o.extra = extra;
    // Returns null when the camera fails to start, so callers must check before use.
    if (!cam->start(master_.endpoint(), o)) return nullptr;
    return cam;
}

LiveSession::LiveSession(bool registerFrames) {
    h = apiCreateObj(0, nullptr, nullptr, nullptr);
    if (!h) return;
    // this is passed as the user pointer, so the session must stay at one address while h exists.
    if (registerFrames) apiRegCB_OnAVFrame(h, frameCb, this);
    apiRegCB_OnStatus(h, statusCb, this);
}

LiveSession::~LiveSession() {
    if (h) apiReleaseObj(&h);
}

bool LiveSession::connect(const CamsimProcess& cam, int timeoutMs) {
    const auto& o = cam.options();
    apiSetConnInfo(h, 7, o.uid.c_str(), o.account.c_str(), o.password.c_str(), -1);
    apiConnect(h, 0);
    std::unique_lock<std::mutex> lock(m_);
    // The wait ends on any kind-1 status, or on kind 0 with value 2. A kind-1 status anywhere in
    // the list means failure, even if the success status also arrived.
    bool done = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (auto& s : status_)
            if (s.first == 1 || (s.first == 0 && s.second == 2)) return true;
        return false;
    });
    if (!done) return false;
    for (auto& s : status_)
        if (s.first == 1) return false;
    return true;
}

void LiveSession::frameCb(char* data, int size, void* info, int infoSize, unsigned, void* user) {
    auto* self = static_cast<LiveSession*>(user);
    SeenFrame f;
    f.payload.assign(data, data + size);
    f.thread = std::this_thread::get_id();
    // info is copied only when exactly 16 bytes arrive; otherwise f.info keeps its default
    // contents.
    if (infoSize == 16) std::memcpy(f.info.data(), info, 16);
    {
        std::lock_guard<std::mutex> lock(self->m_);
        (f.video() ? self->video_ : self->audio_).push_back(f);
    }
    self->cv_.notify_all();
    // onFrame runs after the lock is released, so the hook may call frames() or frameCount()
    // without deadlock.
    if (self->onFrame) self->onFrame(f);
}

void LiveSession::statusCb(int kind, int value, void*, unsigned, void* user) {
    auto* self = static_cast<LiveSession*>(user);
    {
        std::lock_guard<std::mutex> lock(self->m_);
        self->status_.emplace_back(kind, value);
        // Thread ids share indices with status_, which statusesFrom relies on; clear() empties
        // both together.
        self->statusThread_.push_back(std::this_thread::get_id());
    }
    self->cv_.notify_all();
}

bool LiveSession::streamBoth(size_t videoFrames, size_t audioFrames, int timeoutMs) {
    // && stops at the first failure, so a failed video wait skips the audio wait, but both streams
    // are stopped either way.
    bool ok = apiStartVideo(h) == 0 && apiStartAudio(h) == 0 && waitFrames(true, videoFrames, timeoutMs) &&
              waitFrames(false, audioFrames, timeoutMs);
    apiStopVideo(h);
    apiStopAudio(h);
    return ok;
}

std::vector<SeenFrame> LiveSession::frames(bool video) {
    std::lock_guard<std::mutex> lock(m_);
    // Returns a copy, so the caller reads it without holding the lock.
    return video ? video_ : audio_;
}

size_t LiveSession::frameCount(bool video) {
    std::lock_guard<std::mutex> lock(m_);
    return video ? video_.size() : audio_.size();
}

bool LiveSession::waitFrames(bool video, size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return (video ? video_ : audio_).size() >= n; });
}

std::vector<std::pair<int, int>> LiveSession::statuses() {
    std::lock_guard<std::mutex> lock(m_);
    return status_;
}

std::vector<std::pair<int, int>> LiveSession::statusesFrom(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < status_.size(); ++i)
        if (statusThread_[i] == thread) out.push_back(status_[i]);
    return out;
}

size_t LiveSession::statusCount(int kind, int value) {
    std::lock_guard<std::mutex> lock(m_);
    size_t n = 0;
    for (auto& s : status_) n += s.first == kind && s.second == value;
    return n;
}

bool LiveSession::waitStatus(int kind, int value, int timeoutMs, size_t atLeast) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (auto& s : status_) n += s.first == kind && s.second == value;
        return n >= atLeast;
    });
}

void LiveSession::clear() {
    std::lock_guard<std::mutex> lock(m_);
    video_.clear();
    audio_.clear();
    status_.clear();
    statusThread_.clear();
}

uint32_t liveNumber(const std::vector<uint8_t>& p) {
    if (p.size() < 4) return 0;
    // Little-endian, so bytes 01 00 00 00 give 1; a payload under 4 bytes gives 0, which
    // isLiveFrame treats as not a live frame.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool isLiveFrame(const SeenFrame& f, bool video, uint8_t online) {
    uint32_t n = liveNumber(f.payload);
    if (n == 0) return false;
    // Every payload byte must equal the camsim pattern for frame number n.
    for (size_t i = 0; i < f.payload.size(); ++i)
        if (f.payload[i] != camsim::liveFrameByte(n, i)) return false;
    uint8_t info[16];
    camsim::testFrameInfo(video, n, info);
    // Byte 4 of the expected info is replaced with the online value the caller expects before the
    // 16 bytes are compared.
    info[4] = online;
    return std::memcmp(info, f.info.data(), 16) == 0;
}

void waitForRecordingWriters(HB_HANDLE h) {
    halbrisk::SessionMedia& m = halbrisk::CNIMBCore::fromHandle(h)->media();
    // Waits with no limit on each of the four recorders' writers in turn.
    for (auto* r : {&m.video, &m.audio, &m.videoEvent, &m.audioEvent})
        r->waitWriter(halbrisk::record::Recorder::kNoLimit);
}

}  // namespace hbtest
