// Ravio: channels on platform sessions. Client channels (ravClientStart2),
// the client's server channel for talk-back (ravServStart) and the
// device's channels (ravio_device.h) share one table of indexes.
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "channel.h"
#include "nimb_apis.h"
#include "nimb_transport.h"
#include "ravio.h"
#include "ravio_device.h"

namespace ravio {
namespace {

constexpr uint32_t kVersion = 0x01000000u;
constexpr size_t kMaxVideoQueue = 64;
constexpr size_t kMaxAudioQueue = 256;
constexpr size_t kMaxIoQueue = 1024;
constexpr uint32_t kFrameExpireMs = 1000;
constexpr size_t kMaxPendingStarts = 32;

struct StartReply {
    bool done = false;
    int32_t code = 0;
    int32_t index = -1;
    uint32_t servType = 0;
    int32_t resend = 0;
    int32_t sid = -1;
    uint8_t ch = 0;
};

struct StartRequest {
    uint32_t req = 0;
    uint8_t ch = 0;
    std::string account;
    uint8_t proof[wire::kProofLen] = {};
};

using Key = std::pair<int32_t, uint8_t>;  // session, platform channel

struct State {
    std::mutex mutex;  // guards everything here; a channel's queues have their own lock
    std::condition_variable cv;
    std::vector<std::shared_ptr<Channel>> table;
    size_t nextIndex = 0;
    std::map<Key, int32_t> byKey;
    std::map<uint32_t, std::shared_ptr<StartReply>> starts;      // client: req -> reply
    std::map<int32_t, std::deque<StartRequest>> pendingStarts;   // device: sid -> requests
    std::map<Key, uint32_t> pendingJoins;                        // client: a device joined
    std::set<Key> joinedOk;                                      // device: the client took the join
    std::map<int32_t, int32_t> closedSessions;                   // sid -> rav code
    uint32_t nextReq = 1;
    bool initialized = false;
};

State& S() {
    static State s;
    return s;
}

std::atomic<uint32_t> g_dropPermille{0};
std::mutex g_dropMutex;
uint64_t g_dropState = 0x9E3779B97F4A7C15ull;

bool dropThisFragment() {
    uint32_t p = g_dropPermille.load();
    if (p == 0) return false;
    std::lock_guard<std::mutex> lk(g_dropMutex);
    g_dropState ^= g_dropState << 13;
    g_dropState ^= g_dropState >> 7;
    g_dropState ^= g_dropState << 17;
    return (g_dropState % 1000) < p;
}

uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int32_t ravCode(int32_t nimbCode) {
    switch (nimbCode) {
    case NIMB_ER_SESSION_CLOSE_BY_REMOTE: return RAV_ER_SESSION_CLOSE_BY_REMOTE;
    case NIMB_ER_REMOTE_TIMEOUT_DISCONNECT: return RAV_ER_REMOTE_TIMEOUT_DISCONNECT;
    case 0: return 0;
    default: return RAV_ER_INVALID_SID;
    }
}

// The session's state as a channel code: 0 alive.
int32_t sessionCode(int32_t sid) {
    int32_t rc = NIMB_Session_Check(sid, nullptr);
    return rc == 0 ? 0 : ravCode(rc);
}

int32_t send(int32_t sid, bool reliable, const wire::Message& m) {
    auto b = wire::encode(m);
    return ravCode(NIMB_Transport_Send(sid, reliable ? 1 : 0, b.data(), b.size()));
}

std::shared_ptr<Channel> channel(int32_t index) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (index < 0 || static_cast<size_t>(index) >= s.table.size()) return nullptr;
    return s.table[static_cast<size_t>(index)];
}

std::shared_ptr<Channel> channelByKey(int32_t sid, uint8_t ch) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.mutex);
    auto it = s.byKey.find({sid, ch});
    return it == s.byKey.end() ? nullptr : s.table[static_cast<size_t>(it->second)];
}

// Under s.mutex. Round-robin, so an index just stopped is not handed out
// again at once.
std::shared_ptr<Channel> addChannelLocked(State& s, int32_t sid, uint8_t ch, Channel::Role role) {
    if (s.byKey.count({sid, ch}) != 0) return nullptr;
    for (size_t n = 0; n < s.table.size(); ++n) {
        size_t i = (s.nextIndex + n) % s.table.size();
        if (s.table[i]) continue;
        auto c = std::make_shared<Channel>();
        c->index = static_cast<int32_t>(i);
        c->sid = sid;
        c->ch = ch;
        c->role = role;
        s.table[i] = c;
        s.byKey[{sid, ch}] = c->index;
        s.nextIndex = i + 1;
        NIMB_Transport_Set_Channel_Used(sid, ch, 1);
        return c;
    }
    return nullptr;
}

std::shared_ptr<Channel> removeChannel(int32_t index) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (index < 0 || static_cast<size_t>(index) >= s.table.size()) return nullptr;
    auto c = s.table[static_cast<size_t>(index)];
    if (!c) return nullptr;
    s.table[static_cast<size_t>(index)].reset();
    s.byKey.erase({c->sid, c->ch});
    return c;
}

void closeChannel(const std::shared_ptr<Channel>& c, int32_t code) {
    {
        std::lock_guard<std::mutex> lk(c->mutex);
        int32_t expected = 0;
        c->closed.compare_exchange_strong(expected, code);
    }
    c->cv.notify_all();
}

// Proof of the view password bound to this session: the password itself
// never leaves the client, and the proof is worth nothing on another session.
bool makeProof(int32_t sid, uint8_t ch, const std::string& account, const std::string& password,
               uint8_t out[wire::kProofLen]) {
    uint8_t binding[32];
    if (NIMB_Transport_Binding(sid, binding) != 0) return false;
    uint8_t pwKey[32];
    crypto_generichash_state st;
    static const char kPw[] = "nimb-view-password-v1";
    crypto_generichash_init(&st, nullptr, 0, sizeof pwKey);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kPw), sizeof kPw);
    uint8_t alen = static_cast<uint8_t>(account.size());
    crypto_generichash_update(&st, &alen, 1);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(account.data()), account.size());
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(password.data()), password.size());
    crypto_generichash_final(&st, pwKey, sizeof pwKey);
    static const char kProof[] = "nimb-view-proof-v1";
    crypto_generichash_init(&st, pwKey, sizeof pwKey, wire::kProofLen);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kProof), sizeof kProof);
    crypto_generichash_update(&st, binding, sizeof binding);
    crypto_generichash_update(&st, &ch, 1);
    crypto_generichash_update(&st, &alen, 1);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(account.data()), account.size());
    crypto_generichash_final(&st, out, wire::kProofLen);
    sodium_memzero(pwKey, sizeof pwKey);
    return true;
}

std::string field(const char* s, size_t max) { return s == nullptr ? std::string() : std::string(s, strnlen(s, max)); }

void onMessage(int32_t sid, const uint8_t* data, size_t len) {
    wire::Message m;
    if (!wire::parse(data, len, m)) return;
    State& s = S();
    bool device = NIMB_Transport_Is_Device(sid) == 1;
    switch (m.type) {
    case wire::R_CH_START: {
        if (!device) return;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            auto& q = s.pendingStarts[sid];
            if (q.size() >= kMaxPendingStarts) return;
            StartRequest r;
            r.req = m.req;
            r.ch = m.channel;
            r.account = m.account;
            std::memcpy(r.proof, m.proof, sizeof r.proof);
            q.push_back(std::move(r));
        }
        s.cv.notify_all();
        return;
    }
    case wire::R_CH_START_OK:
    case wire::R_CH_START_FAIL: {
        if (device) return;
        bool orphan = false;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            auto it = s.starts.find(m.req);
            if (it == s.starts.end() || it->second->sid != sid || it->second->ch != m.channel) {
                orphan = m.type == wire::R_CH_START_OK;
            } else {
                auto& r = *it->second;
                r.done = true;
                if (m.type == wire::R_CH_START_FAIL) {
                    r.code = m.code == RAV_ER_WRONG_VIEWACCorPWD ? RAV_ER_WRONG_VIEWACCorPWD : RAV_ER_FAILED;
                } else if (auto c = addChannelLocked(s, sid, m.channel, Channel::Client)) {
                    // Created here, on the network thread, so that what the
                    // device sends right after its answer finds the channel.
                    r.index = c->index;
                    r.servType = m.servType;
                    r.resend = m.resend;
                } else {
                    r.code = RAV_ER_FAILED;
                    orphan = true;
                }
                s.starts.erase(it);
            }
        }
        if (orphan) {
            wire::Message stop;
            stop.type = wire::R_CH_STOP;
            stop.channel = m.channel;
            send(sid, true, stop);
        }
        s.cv.notify_all();
        return;
    }
    case wire::R_CH_STOP:
        if (auto c = channelByKey(sid, m.channel)) closeChannel(c, RAV_ER_SESSION_CLOSE_BY_REMOTE);
        return;
    case wire::R_IOCTRL: {
        auto c = channelByKey(sid, m.channel);
        if (!c) return;
        {
            std::lock_guard<std::mutex> lk(c->mutex);
            if (c->io.size() >= kMaxIoQueue) c->io.pop_front();
            IoMsg msg;
            msg.type = m.ioType;
            msg.data.assign(m.data, m.data + m.dataLen);
            c->io.push_back(std::move(msg));
        }
        c->cv.notify_all();
        return;
    }
    case wire::R_MEDIA: {
        auto c = channelByKey(sid, m.channel);
        if (!c) return;
        std::lock_guard<std::mutex> lk(c->mutex);
        bool video = m.kind == wire::kVideo;
        c->media[m.kind].add(m, nowMs(), video, video ? kMaxVideoQueue : kMaxAudioQueue);
        return;
    }
    case wire::R_JOIN:
        if (device) return;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            if (s.pendingJoins.size() < 1024 || s.pendingJoins.count({sid, m.channel}) != 0)
                s.pendingJoins[{sid, m.channel}] = m.req;
        }
        s.cv.notify_all();
        return;
    case wire::R_JOIN_OK:
        if (!device) return;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            s.joinedOk.insert({sid, m.channel});
        }
        s.cv.notify_all();
        return;
    default:
        return;
    }
}

void onClosed(int32_t sid, int32_t code) {
    State& s = S();
    int32_t rc = ravCode(code);
    std::vector<std::shared_ptr<Channel>> chans;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        for (auto& [key, idx] : s.byKey)
            if (key.first == sid) chans.push_back(s.table[static_cast<size_t>(idx)]);
        s.pendingStarts.erase(sid);
        for (auto it = s.pendingJoins.begin(); it != s.pendingJoins.end();)
            it = it->first.first == sid ? s.pendingJoins.erase(it) : std::next(it);
        for (auto it = s.joinedOk.begin(); it != s.joinedOk.end();)
            it = it->first == sid ? s.joinedOk.erase(it) : std::next(it);
    }
    for (auto& c : chans) closeChannel(c, rc);
    s.cv.notify_all();
}

int32_t sendMedia(int32_t avIndex, uint8_t kind, const char* data, int32_t size, const void* info,
                  int32_t infoSize) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    if (int32_t code = c->closed.load()) return code;
    uint32_t max = kind == wire::kVideo ? wire::kMaxVideoFrame : wire::kMaxAudioFrame;
    if (size < 0 || static_cast<uint32_t>(size) > max || (size > 0 && data == nullptr)) return RAV_ER_FAILED;
    wire::Message m;
    m.type = wire::R_MEDIA;
    m.channel = c->ch;
    m.kind = kind;
    m.frameNo = c->txNo[kind].fetch_add(1) + 1;
    m.total = static_cast<uint32_t>(size);
    m.fragCount = wire::fragmentsFor(m.total);
    if (info != nullptr && infoSize > 0)
        std::memcpy(m.info, info, std::min<size_t>(static_cast<size_t>(infoSize), wire::kFrameInfoLen));
    for (uint16_t i = 0; i < m.fragCount; ++i) {
        size_t off = static_cast<size_t>(i) * wire::kFragmentData;
        m.fragIndex = i;
        m.data = reinterpret_cast<const uint8_t*>(data) + off;
        m.dataLen = std::min(wire::kFragmentData, static_cast<size_t>(size) - off);
        if (size == 0) m.data = nullptr;
        if (dropThisFragment()) continue;
        int32_t rc = send(c->sid, false, m);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace
}  // namespace ravio

using namespace ravio;

extern "C" {

int32_t ravInitialize(int32_t maxChannels) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (s.initialized) return 0;
    if (sodium_init() < 0) return RAV_ER_FAILED;
    size_t n = maxChannels > 0 && maxChannels <= 1024 ? static_cast<size_t>(maxChannels) : 128;
    s.table.assign(n, nullptr);
    s.initialized = true;
    if (const char* e = std::getenv("RAV_TEST_DROP_PERMILLE")) {
        long v = std::strtol(e, nullptr, 10);
        if (v > 0 && v <= 1000) g_dropPermille = static_cast<uint32_t>(v);
    }
    NIMB_Transport_Set_Handlers(onMessage, onClosed);
    return 0;
}

int32_t ravDeInitialize(void) {
    State& s = S();
    std::vector<std::shared_ptr<Channel>> chans;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        if (!s.initialized) return 0;
        for (auto& c : s.table)
            if (c) chans.push_back(c);
        s.table.clear();
        s.byKey.clear();
        s.starts.clear();
        s.pendingStarts.clear();
        s.pendingJoins.clear();
        s.joinedOk.clear();
        s.initialized = false;
    }
    for (auto& c : chans) closeChannel(c, RAV_ER_INVALID_SID);
    s.cv.notify_all();
    return 0;
}

uint32_t ravGetVersion(void) { return kVersion; }

int32_t ravClientStart2(int32_t sessionId, const char* account, const char* password, int32_t timeoutSec,
                        uint32_t* servType, uint8_t channel, int32_t* resend) {
    State& s = S();
    if (channel > wire::kMaxChannel) return RAV_ER_INVALID_SID;
    if (NIMB_Transport_Is_Device(sessionId) != 0) return RAV_ER_INVALID_SID;
    if (int32_t code = sessionCode(sessionId)) return code;
    std::string acc = field(account, wire::kMaxAccount + 1);
    std::string pwd = field(password, 256);
    if (acc.size() > wire::kMaxAccount) return RAV_ER_WRONG_VIEWACCorPWD;
    wire::Message m;
    m.type = wire::R_CH_START;
    m.channel = channel;
    m.account = acc;
    if (!makeProof(sessionId, channel, acc, pwd, m.proof)) return RAV_ER_INVALID_SID;
    sodium_memzero(pwd.data(), pwd.size());
    auto reply = std::make_shared<StartReply>();
    reply->sid = sessionId;
    reply->ch = channel;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        if (!s.initialized) return RAV_ER_FAILED;
        if (s.byKey.count({sessionId, channel}) != 0) return RAV_ER_FAILED;
        m.req = s.nextReq++;
        s.starts[m.req] = reply;
    }
    if (int32_t rc = send(sessionId, true, m)) {
        std::lock_guard<std::mutex> lk(s.mutex);
        s.starts.erase(m.req);
        return rc;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec > 0 ? timeoutSec : 30);
    std::unique_lock<std::mutex> lk(s.mutex);
    int32_t sessionGone = 0;
    while (!reply->done) {
        sessionGone = sessionCode(sessionId);
        if (sessionGone != 0) break;
        if (s.cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (!reply->done) {
        s.starts.erase(m.req);
        return sessionGone != 0 ? sessionGone : RAV_ER_TIMEOUT;
    }
    if (reply->code != 0) return reply->code;
    if (servType != nullptr) *servType = reply->servType;
    if (resend != nullptr) *resend = reply->resend;
    return reply->index;
}

static int32_t stopChannel(int32_t avIndex) {
    auto c = removeChannel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    closeChannel(c, RAV_ER_INVALID_SID);
    NIMB_Transport_Set_Channel_Used(c->sid, c->ch, 0);
    if (sessionCode(c->sid) == 0) {
        wire::Message m;
        m.type = wire::R_CH_STOP;
        m.channel = c->ch;
        send(c->sid, true, m);
    }
    return 0;
}

int32_t ravClientStop(int32_t avIndex) { return stopChannel(avIndex); }
int32_t ravServStop(int32_t avIndex) { return stopChannel(avIndex); }
int32_t ravDevStopChannel(int32_t avIndex) { return stopChannel(avIndex); }

static int32_t cleanBuf(int32_t avIndex, int kind) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    std::lock_guard<std::mutex> lk(c->mutex);
    c->media[kind].clear();
    return 0;
}

int32_t ravClientCleanVideoBuf(int32_t avIndex) { return cleanBuf(avIndex, wire::kVideo); }
int32_t ravClientCleanAudioBuf(int32_t avIndex) { return cleanBuf(avIndex, wire::kAudio); }

int32_t ravRecvFrameData2(int32_t avIndex, char* buf, int32_t bufSize, int32_t* actualSize, int32_t* expectedSize,
                          char* frameInfo, int32_t frameInfoSize, int32_t* frameInfoLen, uint32_t* frameNo) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    std::lock_guard<std::mutex> lk(c->mutex);
    MediaIn& mi = c->media[wire::kVideo];
    mi.expire(nowMs(), kFrameExpireMs, true, kMaxVideoQueue);
    if (mi.queue.empty()) {
        int32_t code = c->closed.load();
        return code != 0 ? code : RAV_ER_DATA_NOREADY;
    }
    Frame& f = mi.queue.front();
    if (mi.resync) {
        mi.resync = false;
        mi.lastDelivered = f.no - 1;
    }
    if (f.no > mi.lastDelivered + 1) {
        // Frames were lost before this one: say so once, keep this frame.
        if (frameNo != nullptr) *frameNo = mi.lastDelivered + 1;
        mi.lastDelivered = f.no - 1;
        return RAV_ER_LOSED_THIS_FRAME;
    }
    Frame fr = std::move(f);
    mi.queue.pop_front();
    mi.lastDelivered = fr.no;
    if (frameNo != nullptr) *frameNo = fr.no;
    if (frameInfo != nullptr && frameInfoSize > 0)
        std::memcpy(frameInfo, fr.info, std::min<size_t>(static_cast<size_t>(frameInfoSize), wire::kFrameInfoLen));
    if (frameInfoLen != nullptr) *frameInfoLen = static_cast<int32_t>(wire::kFrameInfoLen);
    if (expectedSize != nullptr) *expectedSize = fr.expected;
    if (!fr.complete) {
        if (actualSize != nullptr) *actualSize = fr.actual;
        return RAV_ER_INCOMPLETE_FRAME;
    }
    int32_t size = static_cast<int32_t>(fr.data.size());
    if (actualSize != nullptr) *actualSize = size;
    if (buf == nullptr || size > bufSize) return RAV_ER_INCOMPLETE_FRAME;  // does not fit: actual = expected = size
    if (size > 0) std::memcpy(buf, fr.data.data(), static_cast<size_t>(size));
    return size;
}

int32_t ravCheckAudioBuf(int32_t avIndex) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    std::lock_guard<std::mutex> lk(c->mutex);
    MediaIn& mi = c->media[wire::kAudio];
    mi.expire(nowMs(), kFrameExpireMs, false, kMaxAudioQueue);
    // A channel its peer closed is gone, whatever it still holds: a reader
    // that keeps a reserve of frames in hand would otherwise wait for ever.
    if (c->closed.load() != 0) return c->closed.load();
    return static_cast<int32_t>(mi.queue.size());
}

int32_t ravRecvAudioData(int32_t avIndex, char* buf, int32_t bufSize, char* frameInfo, int32_t frameInfoSize,
                         uint32_t* frameNo) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    std::lock_guard<std::mutex> lk(c->mutex);
    MediaIn& mi = c->media[wire::kAudio];
    mi.expire(nowMs(), kFrameExpireMs, false, kMaxAudioQueue);
    if (mi.queue.empty()) {
        int32_t code = c->closed.load();
        return code != 0 ? code : RAV_ER_DATA_NOREADY;
    }
    Frame fr = std::move(mi.queue.front());
    mi.queue.pop_front();
    mi.lastDelivered = fr.no;
    if (frameNo != nullptr) *frameNo = fr.no;
    if (frameInfo != nullptr && frameInfoSize > 0)
        std::memcpy(frameInfo, fr.info, std::min<size_t>(static_cast<size_t>(frameInfoSize), wire::kFrameInfoLen));
    int32_t size = static_cast<int32_t>(fr.data.size());
    if (buf == nullptr || size > bufSize) return RAV_ER_INCOMPLETE_FRAME;
    if (size > 0) std::memcpy(buf, fr.data.data(), static_cast<size_t>(size));
    return size;
}

int32_t ravRecvIOCtrl(int32_t avIndex, uint32_t* ioType, char* buf, int32_t bufSize, uint32_t timeoutMs) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    std::unique_lock<std::mutex> lk(c->mutex);
    c->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !c->io.empty() || c->closed.load() != 0; });
    if (c->io.empty()) {
        int32_t code = c->closed.load();
        return code != 0 ? code : RAV_ER_TIMEOUT;
    }
    IoMsg msg = std::move(c->io.front());
    c->io.pop_front();
    int32_t size = static_cast<int32_t>(msg.data.size());
    if (size > bufSize || (size > 0 && buf == nullptr)) return RAV_ER_FAILED;  // cannot be handed over
    if (ioType != nullptr) *ioType = msg.type;
    if (size > 0) std::memcpy(buf, msg.data.data(), static_cast<size_t>(size));
    return size;
}

int32_t ravSendIOCtrl(int32_t avIndex, uint32_t ioType, const char* data, int32_t size) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    if (int32_t code = c->closed.load()) return code;
    if (size < 0 || static_cast<size_t>(size) > wire::kMaxIoCtrl || (size > 0 && data == nullptr)) return RAV_ER_FAILED;
    wire::Message m;
    m.type = wire::R_IOCTRL;
    m.channel = c->ch;
    m.ioType = ioType;
    m.data = reinterpret_cast<const uint8_t*>(data);
    m.dataLen = static_cast<size_t>(size);
    return send(c->sid, true, m);
}

int32_t ravServStart(int32_t sessionId, const char* account, const char* password, int32_t timeoutSec,
                     uint32_t servType, uint8_t channel) {
    (void)account;  // the session's client channel was already authenticated
    (void)password;
    (void)servType;
    State& s = S();
    if (channel > wire::kMaxChannel) return RAV_ER_INVALID_SID;
    if (NIMB_Transport_Is_Device(sessionId) != 0) return RAV_ER_INVALID_SID;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec > 0 ? timeoutSec : 1);
    std::shared_ptr<Channel> c;
    uint32_t req = 0;
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        for (;;) {
            if (!s.initialized) return RAV_ER_FAILED;
            if (int32_t code = sessionCode(sessionId)) return code;
            auto it = s.pendingJoins.find({sessionId, channel});
            if (it != s.pendingJoins.end()) {
                req = it->second;
                s.pendingJoins.erase(it);
                c = addChannelLocked(s, sessionId, channel, Channel::Server);
                if (!c) return RAV_ER_FAILED;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return RAV_ER_TIMEOUT;
            s.cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        }
    }
    wire::Message ok;
    ok.type = wire::R_JOIN_OK;
    ok.channel = channel;
    ok.req = req;
    if (int32_t rc = send(sessionId, true, ok)) {
        removeChannel(c->index);
        return rc;
    }
    return c->index;
}

int32_t ravSendAudioData(int32_t avIndex, const char* data, int32_t size, const void* frameInfo, int32_t frameInfoSize) {
    return sendMedia(avIndex, wire::kAudio, data, size, frameInfo, frameInfoSize);
}

int32_t ravDevSendFrameData(int32_t avIndex, const char* data, int32_t size, const void* frameInfo,
                            int32_t frameInfoSize) {
    return sendMedia(avIndex, wire::kVideo, data, size, frameInfo, frameInfoSize);
}

int32_t ravDevAcceptChannel(int32_t sessionId, const char* account, const char* password, uint32_t servType,
                            int32_t resend, uint32_t timeoutMs, uint8_t* channelOut) {
    State& s = S();
    if (NIMB_Transport_Is_Device(sessionId) != 1) return RAV_ER_INVALID_SID;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    StartRequest r;
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        for (;;) {
            if (!s.initialized) return RAV_ER_FAILED;
            auto it = s.pendingStarts.find(sessionId);
            if (it != s.pendingStarts.end() && !it->second.empty()) {
                r = std::move(it->second.front());
                it->second.pop_front();
                break;
            }
            if (int32_t code = sessionCode(sessionId)) return code;
            if (std::chrono::steady_clock::now() >= deadline) return RAV_ER_TIMEOUT;
            s.cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        }
    }
    std::string acc = field(account, wire::kMaxAccount);
    uint8_t expect[wire::kProofLen];
    bool good = makeProof(sessionId, r.ch, acc, field(password, 256), expect) && r.account.size() == acc.size() &&
                sodium_memcmp(r.account.data(), acc.data(), acc.size()) == 0 &&
                sodium_memcmp(r.proof, expect, sizeof expect) == 0;
    wire::Message m;
    m.req = r.req;
    m.channel = r.ch;
    if (!good) {
        m.type = wire::R_CH_START_FAIL;
        m.code = RAV_ER_WRONG_VIEWACCorPWD;
        send(sessionId, true, m);
        return RAV_ER_WRONG_VIEWACCorPWD;
    }
    std::shared_ptr<Channel> c;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        c = addChannelLocked(s, sessionId, r.ch, Channel::Device);
    }
    if (!c) {
        m.type = wire::R_CH_START_FAIL;
        m.code = RAV_ER_FAILED;
        send(sessionId, true, m);
        return RAV_ER_FAILED;
    }
    m.type = wire::R_CH_START_OK;
    m.servType = servType;
    m.resend = resend;
    if (int32_t rc = send(sessionId, true, m)) {
        removeChannel(c->index);
        return rc;
    }
    if (channelOut != nullptr) *channelOut = r.ch;
    return c->index;
}

int32_t ravDevJoinServChannel(int32_t sessionId, uint8_t channel, uint32_t timeoutMs) {
    State& s = S();
    if (channel > wire::kMaxChannel) return RAV_ER_INVALID_SID;
    if (NIMB_Transport_Is_Device(sessionId) != 1) return RAV_ER_INVALID_SID;
    std::shared_ptr<Channel> c;
    uint32_t req;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        if (!s.initialized) return RAV_ER_FAILED;
        c = addChannelLocked(s, sessionId, channel, Channel::Device);
        if (!c) return RAV_ER_FAILED;
        s.joinedOk.erase({sessionId, channel});
        req = s.nextReq++;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextSend = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(s.mutex);
    for (;;) {
        if (s.joinedOk.erase({sessionId, channel}) != 0) return c->index;
        int32_t code = sessionCode(sessionId);
        auto now = std::chrono::steady_clock::now();
        if (code == 0 && now >= nextSend) {
            // Sent again each second: the client may take it between two of
            // its own waits, and keeps only the newest.
            wire::Message j;
            j.type = wire::R_JOIN;
            j.channel = channel;
            j.req = req;
            lk.unlock();
            code = send(sessionId, true, j);
            lk.lock();
            nextSend = now + std::chrono::seconds(1);
            continue;
        }
        if (code != 0 || now >= deadline) {
            lk.unlock();
            removeChannel(c->index);
            NIMB_Transport_Set_Channel_Used(sessionId, channel, 0);
            return code != 0 ? code : RAV_ER_TIMEOUT;
        }
        s.cv.wait_until(lk, std::min(deadline, nextSend));
    }
}

int32_t ravGetChannelInfo(int32_t avIndex, int32_t* sessionId, uint8_t* ch) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    if (sessionId != nullptr) *sessionId = c->sid;
    if (ch != nullptr) *ch = c->ch;
    return 0;
}

void ravTestSetFragmentDrop(uint32_t permille, uint32_t seed) {
    std::lock_guard<std::mutex> lk(g_dropMutex);
    g_dropPermille = permille > 1000 ? 1000 : permille;
    g_dropState = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) * 0x100000001B3ull);
    if (g_dropState == 0) g_dropState = 1;
}

}  // extern "C"
