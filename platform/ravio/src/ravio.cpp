// Ravio: channels on platform sessions. Client channels (ravClientStart2),
// the client's server channel for talk-back (ravServStart) and the
// device's channels (ravio_device.h) share one table of indexes.
#include <sodium.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "channel.h"
#include "guess_budget.h"
#include "nimb_apis.h"
#include "pake.h"
#include "nimb_transport.h"
#include "ravio.h"
#include "ravio_device.h"

namespace ravio {
namespace {

constexpr uint32_t kVersion = 0x01000000u;
constexpr size_t kMaxVideoQueue = 64;
constexpr size_t kMaxAudioQueue = 256;
// From this size on, a received frame is copied out without the channel's
// lock (smaller ones cost less to copy than to lock again).
constexpr size_t kCopyUnlockedFrom = 16 * 1024;
constexpr size_t kMaxIoQueue = 1024;
constexpr uint32_t kFrameExpireMs = 1000;
constexpr size_t kMaxPendingStarts = 32;

struct StartReply {
    bool done = false;
    // The device proved the password for this start: its key confirmation
    // checked out (PAKE), or the session's first PAKE did and this start
    // proves itself with that PAKE's key (MAC). Only then does "started"
    // make a channel.
    bool proven = false;
    int32_t code = 0;
    int32_t index = -1;
    uint32_t servType = 0;
    int32_t resend = 0;
    int32_t sid = -1;
    uint8_t ch = 0;
    // The device's PAKE messages.
    bool gotSalt = false;
    uint8_t salt[wire::kSaltLen] = {};
    bool gotReply = false;
    uint8_t share[wire::kShareLen] = {};
    uint8_t tag[wire::kProofLen] = {};
};

struct StartRequest {
    uint32_t req = 0;
    uint8_t ch = 0;
    std::string account;
    uint8_t method = wire::kStartPake;
    uint8_t proof[wire::kProofLen] = {};
};

// The client's PAKE messages of one channel start, as the device sees them.
struct Exchange {
    bool gotShare = false;
    uint8_t share[wire::kShareLen] = {};
    bool gotConfirm = false;
    uint8_t tag[wire::kProofLen] = {};
    bool aborted = false;
};

// What the first successful PAKE of a session leaves for later channel
// starts on it (which then prove the password with a MAC).
struct SessionAuth {
    uint8_t sessionKey[pake::kKeyLen] = {};
    std::string account;
    uint8_t passwordTag[32] = {};  // client: which password it was, under the session key
    ~SessionAuth() { sodium_memzero(sessionKey, sizeof sessionKey); }
};

// Device: the view account and its stretched password (never the password).
struct Credential {
    bool set = false;
    std::string account;
    uint8_t check[32] = {};  // keyed hash of the password it came from, to notice a change
    uint8_t salt[pake::kSaltLen] = {};
    uint8_t prs[pake::kPrsLen] = {};
};

using Key = std::pair<int32_t, uint8_t>;  // session, platform channel

struct State {
    std::mutex mutex;  // guards everything here; a channel's queues have their own lock
    std::condition_variable cv;
    // table and byKey change only under both mutex and tableMutex, so that
    // either lock reads them: the lookups that every media fragment and
    // every frame read make take tableMutex alone, shared, and never wait
    // for each other or for the rest of this state's users.
    std::shared_mutex tableMutex;
    std::vector<std::shared_ptr<Channel>> table;
    size_t nextIndex = 0;
    std::map<Key, int32_t> byKey;
    std::map<uint32_t, std::shared_ptr<StartReply>> starts;      // client: req -> reply
    std::map<int32_t, std::deque<StartRequest>> pendingStarts;   // device: sid -> requests
    std::map<Key, uint32_t> pendingJoins;                        // client: a device joined
    std::set<Key> joinedOk;                                      // device: the client took the join
    std::map<int32_t, int32_t> closedSessions;                   // sid -> rav code
    std::map<std::pair<int32_t, uint32_t>, std::shared_ptr<Exchange>> exchanges;  // device: (sid, req)
    std::map<int32_t, std::shared_ptr<SessionAuth>> auth;       // sid -> its first PAKE
    uint32_t nextReq = 1;
    bool initialized = false;
};

// The secret of this process that keys its caches (never leaves it).
const uint8_t* processKey() {
    static const auto key = [] {
        std::array<uint8_t, 32> k{};
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    return key.data();
}

std::mutex g_credMutex;
Credential g_cred;

// Client: the stretched password per (UID, account, salt, password), for
// the life of the process, so that a password is stretched once.
// Stretches of different passwords (or cameras) run side by side, at most
// one per core, each taking 16 MiB; the same one runs once and whoever else
// needs it waits for its result.
std::mutex g_stretchMutex;
std::condition_variable g_stretchDone;
std::set<std::array<uint8_t, 32>> g_stretching;
size_t g_stretchesRunning = 0;
std::map<std::array<uint8_t, 32>, std::array<uint8_t, pake::kPrsLen>> g_stretched;
constexpr size_t kMaxStretched = 256;

State& S() {
    static State s;
    return s;
}

// Test option RAV_TEST_STRETCH_SLOWDOWN=<n>: the client stretches each
// password n times over (same result), as a slower machine would take.
std::atomic<int> g_stretchSlowdown{1};

// Test option RAV_TEST_STEP_WAIT_MS=<ms>: how long a device waits for a
// client's step of the password proof (0: as shipped).
std::atomic<uint32_t> g_stepWaitMs{0};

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

// Client: it gives up on a channel start (the device's proof failed, or
// the device claimed a start it never proved).
void sendStartFail(int32_t sid, uint32_t req, uint8_t ch) {
    wire::Message m;
    m.type = wire::R_CH_START_FAIL;
    m.req = req;
    m.channel = ch;
    m.code = RAV_ER_WRONG_VIEWACCorPWD;
    send(sid, true, m);
}

std::shared_ptr<Channel> channel(int32_t index) {
    State& s = S();
    std::shared_lock<std::shared_mutex> lk(s.tableMutex);
    if (index < 0 || static_cast<size_t>(index) >= s.table.size()) return nullptr;
    return s.table[static_cast<size_t>(index)];
}

std::shared_ptr<Channel> channelByKey(int32_t sid, uint8_t ch) {
    State& s = S();
    std::shared_lock<std::shared_mutex> lk(s.tableMutex);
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
        {
            std::lock_guard<std::shared_mutex> tlk(s.tableMutex);
            s.table[i] = c;
            s.byKey[{sid, ch}] = c->index;
        }
        s.nextIndex = i + 1;
        NIMB_Transport_Set_Channel_Used(sid, ch, 1);
        return c;
    }
    return nullptr;
}

// What a removed channel's number was at its removal: still the channel's
// own, released by its peer's stop and free, or already a newer channel's.
enum class NumberWas { Own, Free, Taken };

std::shared_ptr<Channel> removeChannel(int32_t index, NumberWas* was = nullptr) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.mutex);
    std::lock_guard<std::shared_mutex> tlk(s.tableMutex);
    if (index < 0 || static_cast<size_t>(index) >= s.table.size()) return nullptr;
    auto c = s.table[static_cast<size_t>(index)];
    if (!c) return nullptr;
    s.table[static_cast<size_t>(index)].reset();
    auto it = s.byKey.find({c->sid, c->ch});
    NumberWas w = it == s.byKey.end() ? NumberWas::Free : it->second == index ? NumberWas::Own : NumberWas::Taken;
    if (w == NumberWas::Own) s.byKey.erase(it);
    if (was != nullptr) *was = w;
    return c;
}

void closeChannel(const std::shared_ptr<Channel>& c, int32_t code) {
    {
        std::lock_guard<std::mutex> lk(c->mutex);
        int32_t expected = 0;
        c->closed.compare_exchange_strong(expected, code);
    }
    c->cv.notify_all();
    c->videoCv.notify_all();
}

// The peer stopped the channel: it is closed, and its number is free at once,
// since the peer may start it again right away (a client that stops and
// restarts its live channel) while the channel's owner has yet to notice.
void releaseNumberOnPeerStop(int32_t sid, uint8_t ch) {
    std::shared_ptr<Channel> c;
    {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.mutex);
        std::lock_guard<std::shared_mutex> tlk(s.tableMutex);
        auto it = s.byKey.find({sid, ch});
        if (it == s.byKey.end()) return;
        c = s.table[static_cast<size_t>(it->second)];
        s.byKey.erase(it);
    }
    if (c) closeChannel(c, RAV_ER_SESSION_CLOSE_BY_REMOTE);
}

void keyedHash(const uint8_t key[32], std::initializer_list<std::pair<const void*, size_t>> parts, uint8_t out[32]) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, key, 32, 32);
    for (auto& [p, n] : parts) {
        uint8_t len[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        crypto_generichash_update(&st, len, sizeof len);
        crypto_generichash_update(&st, static_cast<const uint8_t*>(p), n);
    }
    crypto_generichash_final(&st, out, 32);
}

bool pakeContext(int32_t sid, const std::string& account, uint8_t ch, pake::Context& ctx) {
    if (NIMB_Transport_Session_Keys(sid, ctx.binding, ctx.deviceKey) != 0) return false;
    ctx.account = account;
    ctx.channel = ch;
    return true;
}

std::string sessionUid(int32_t sid) {
    uint8_t info[64] = {};
    NIMB_Session_Check(sid, info);
    return std::string(reinterpret_cast<const char*>(info + 16), strnlen(reinterpret_cast<const char*>(info + 16), 24));
}

// Client: the password stretched with the device's salt, from the cache
// when this (UID, account, salt, password) was stretched before.
bool clientStretch(int32_t sid, const std::string& account, const std::string& password,
                   const uint8_t salt[pake::kSaltLen], uint8_t prs[pake::kPrsLen]) {
    std::string uid = sessionUid(sid);
    std::array<uint8_t, 32> id{};
    keyedHash(processKey(),
              {{uid.data(), uid.size()}, {account.data(), account.size()}, {salt, pake::kSaltLen},
               {password.data(), password.size()}},
              id.data());
    static const size_t maxRunning = std::max(1u, std::thread::hardware_concurrency());
    std::unique_lock<std::mutex> lk(g_stretchMutex);
    for (;;) {
        auto it = g_stretched.find(id);
        if (it != g_stretched.end()) {
            std::memcpy(prs, it->second.data(), pake::kPrsLen);
            return true;
        }
        if (g_stretching.count(id) == 0 && g_stretchesRunning < maxRunning) break;
        g_stretchDone.wait(lk);
    }
    g_stretching.insert(id);
    ++g_stretchesRunning;
    lk.unlock();
    bool ok = pake::stretch(password, salt, prs);
    for (int i = 1; ok && i < g_stretchSlowdown.load(); ++i) ok = pake::stretch(password, salt, prs);
    lk.lock();
    g_stretching.erase(id);
    --g_stretchesRunning;
    if (ok) {
        if (g_stretched.size() >= kMaxStretched) g_stretched.erase(g_stretched.begin());
        std::memcpy(g_stretched[id].data(), prs, pake::kPrsLen);
    }
    g_stretchDone.notify_all();
    return ok;
}

// Device: stretches the password when it is set or changed (not per session).
bool setCredential(const std::string& account, const std::string& password) {
    uint8_t check[32];
    keyedHash(processKey(), {{account.data(), account.size()}, {password.data(), password.size()}}, check);
    {
        std::lock_guard<std::mutex> lk(g_credMutex);
        if (g_cred.set && g_cred.account == account && pake::equal(g_cred.check, check, sizeof check)) return true;
    }
    Credential c;
    c.set = true;
    c.account = account;
    std::memcpy(c.check, check, sizeof check);
    randombytes_buf(c.salt, sizeof c.salt);
    if (!pake::stretch(password, c.salt, c.prs)) return false;
    std::lock_guard<std::mutex> lk(g_credMutex);
    g_cred = c;
    sodium_memzero(c.prs, sizeof c.prs);
    return true;
}

// Device: the salt and stretched password for an account. An account the
// device does not have gets a salt and a secret of its own, always the
// same, so that a run reveals nothing about which accounts exist.
void credentialFor(const std::string& account, uint8_t salt[pake::kSaltLen], uint8_t prs[pake::kPrsLen]) {
    {
        std::lock_guard<std::mutex> lk(g_credMutex);
        if (g_cred.set && g_cred.account == account) {
            std::memcpy(salt, g_cred.salt, pake::kSaltLen);
            std::memcpy(prs, g_cred.prs, pake::kPrsLen);
            return;
        }
    }
    static const char kSalt[] = "unknown-account-salt";
    static const char kPrs[] = "unknown-account-secret";
    uint8_t h[32];
    keyedHash(processKey(), {{kSalt, sizeof kSalt}, {account.data(), account.size()}}, h);
    std::memcpy(salt, h, pake::kSaltLen);
    keyedHash(processKey(), {{kPrs, sizeof kPrs}, {account.data(), account.size()}}, prs);
}

// Device: wrong passwords per client address, and the answers that let a
// client test a guess, rationed per camera (guess_budget.h).
GuessBudget& guessBudget() {
    static GuessBudget budget;
    return budget;
}

uint32_t guessDelayMs(uint32_t ip) { return guessBudget().delayMs(ip); }

void noteWrongGuess(uint32_t ip) { guessBudget().wrongGuess(ip); }

// The right to send session sid's client a password-dependent answer; empty
// when the session went away while it waited.
GuessBudget::Turn answerTurn(int32_t sid, uint32_t ip) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guessDelayMs(ip) + 5000);
    return guessBudget().take(ip, until, [sid] { return sessionCode(sid) != 0; });
}

std::shared_ptr<SessionAuth> sessionAuth(int32_t sid) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.mutex);
    auto it = s.auth.find(sid);
    return it == s.auth.end() ? nullptr : it->second;
}

// Device: the first PAKE's record of a session, for a MAC start on it. A
// PAKE whose confirmation came before that start (the client sends its MAC
// starts only after its PAKE) may still be finishing on another thread:
// it is waited for.
std::shared_ptr<SessionAuth> provenSession(int32_t sid) {
    State& s = S();
    std::unique_lock<std::mutex> lk(s.mutex);
    auto finishing = [&] {
        for (auto& [key, x] : s.exchanges)
            if (key.first == sid && x->gotConfirm) return true;
        return false;
    };
    s.cv.wait_for(lk, std::chrono::seconds(5), [&] { return s.auth.count(sid) != 0 || !finishing(); });
    auto it = s.auth.find(sid);
    return it == s.auth.end() ? nullptr : it->second;
}

// The first PAKE of a session re-keys it and is what later starts prove
// themselves against; later ones change neither.
void recordAuth(int32_t sid, const pake::Keys& keys, const std::string& account, const std::string* password) {
    auto a = std::make_shared<SessionAuth>();
    std::memcpy(a->sessionKey, keys.sessionKey, sizeof a->sessionKey);
    a->account = account;
    if (password != nullptr) keyedHash(keys.sessionKey, {{password->data(), password->size()}}, a->passwordTag);
    State& s = S();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        s.auth.emplace(sid, a);
    }
    s.cv.notify_all();
}

std::string field(const char* s, size_t max) { return s == nullptr ? std::string() : std::string(s, strnlen(s, max)); }

// Channels of this network thread that queued video frames in its current
// pass: their readers are woken at the pass's end (onPassEnd), once for
// all the frames it brought, not once per frame; each wake-up of a
// sleeping reader costs the network thread more than a small frame's
// whole reassembly.
thread_local std::vector<std::shared_ptr<Channel>> t_videoWoken;

// A media fragment, into its channel's reassembly; a receiver waiting for
// video is woken once a frame is queued, at the end of the pass.
void onMedia(int32_t sid, const wire::Message& m) {
    auto c = channelByKey(sid, m.channel);
    if (!c) return;
    bool video = m.kind == wire::kVideo;
    bool queued;
    {
        auto lk = lockForStep(c->mutex);
        MediaIn& mi = c->media[m.kind];
        const uint64_t before = mi.framesQueued();
        mi.add(m, nowMs(), video, video ? kMaxVideoQueue : kMaxAudioQueue);
        queued = mi.framesQueued() != before;
    }
    if (video && queued && std::find(t_videoWoken.begin(), t_videoWoken.end(), c) == t_videoWoken.end())
        t_videoWoken.push_back(std::move(c));
}

void onPassEnd() {
    for (auto& c : t_videoWoken) c->videoCv.notify_all();
    t_videoWoken.clear();
}

void onMessage(int32_t sid, const uint8_t* data, size_t len) {
    wire::Message m;
    if (!wire::parse(data, len, m)) return;
    // The bulk of the traffic, and the same on both sides.
    if (m.type == wire::R_MEDIA) return onMedia(sid, m);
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
            r.method = m.method;
            std::memcpy(r.proof, m.proof, sizeof r.proof);
            q.push_back(std::move(r));
        }
        s.cv.notify_all();
        return;
    }
    case wire::R_PAKE_SHARE:
    case wire::R_PAKE_CONFIRM: {
        if (!device) return;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            auto it = s.exchanges.find({sid, m.req});
            if (it == s.exchanges.end()) return;
            Exchange& x = *it->second;
            if (m.type == wire::R_PAKE_SHARE && !x.gotShare) {
                std::memcpy(x.share, m.share, sizeof x.share);
                x.gotShare = true;
            } else if (m.type == wire::R_PAKE_CONFIRM && x.gotShare && !x.gotConfirm) {
                std::memcpy(x.tag, m.proof, sizeof x.tag);
                x.gotConfirm = true;
            }
        }
        s.cv.notify_all();
        return;
    }
    case wire::R_PAKE_SALT:
    case wire::R_PAKE_REPLY: {
        if (device) return;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            auto it = s.starts.find(m.req);
            if (it == s.starts.end() || it->second->sid != sid) return;
            StartReply& r = *it->second;
            if (m.type == wire::R_PAKE_SALT && !r.gotSalt) {
                std::memcpy(r.salt, m.salt, sizeof r.salt);
                r.gotSalt = true;
            } else if (m.type == wire::R_PAKE_REPLY && r.gotSalt && !r.gotReply) {
                std::memcpy(r.share, m.share, sizeof r.share);
                std::memcpy(r.tag, m.proof, sizeof r.tag);
                r.gotReply = true;
            }
        }
        s.cv.notify_all();
        return;
    }
    case wire::R_CH_START_OK:
    case wire::R_CH_START_FAIL: {
        if (device) {
            // The client gave up on a PAKE (its check of our answer failed).
            if (m.type == wire::R_CH_START_FAIL) {
                std::lock_guard<std::mutex> lk(s.mutex);
                auto it = s.exchanges.find({sid, m.req});
                if (it != s.exchanges.end()) it->second->aborted = true;
            }
            s.cv.notify_all();
            return;
        }
        bool orphan = false;
        bool giveUp = false;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            auto it = s.starts.find(m.req);
            if (it == s.starts.end() || it->second->sid != sid || it->second->ch != m.channel) {
                orphan = m.type == wire::R_CH_START_OK;
            } else {
                auto& r = *it->second;
                r.done = true;
                if (m.type == wire::R_CH_START_FAIL) {
                    const bool known = m.code == RAV_ER_WRONG_VIEWACCorPWD || m.code == RAV_ER_START_DELAYED ||
                                       m.code == RAV_ER_START_STEP_TIMEOUT;
                    r.code = known ? m.code : RAV_ER_FAILED;
                } else if (!r.proven) {
                    // "Started" from a peer that has not shown it knows the
                    // password: whoever it is, it gets no channel.
                    r.code = RAV_ER_WRONG_VIEWACCorPWD;
                    giveUp = true;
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
        if (giveUp) sendStartFail(sid, m.req, m.channel);
        s.cv.notify_all();
        return;
    }
    case wire::R_CH_STOP:
        releaseNumberOnPeerStop(sid, m.channel);
        return;
    case wire::R_IOCTRL: {
        auto c = channelByKey(sid, m.channel);
        if (!c) return;
        {
            std::lock_guard<std::mutex> lk(c->mutex);
            if (c->io.size() >= kMaxIoQueue) {
                c->io.pop_front();
                ++dropCounters().queueOverflows;
            }
            IoMsg msg;
            msg.type = m.ioType;
            msg.data.assign(m.data, m.data + m.dataLen);
            c->io.push_back(std::move(msg));
        }
        c->cv.notify_all();
        return;
    }
    case wire::R_JOIN:
        if (device) return;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            // Only a device that proved the password may join a served channel.
            if (s.auth.count(sid) == 0) return;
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
        for (auto it = s.exchanges.begin(); it != s.exchanges.end();)
            it = it->first.first == sid ? s.exchanges.erase(it) : std::next(it);
        s.auth.erase(sid);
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
    if (m.frameNo == 0) m.frameNo = c->txNo[kind].fetch_add(1) + 1;  // numbers wrap past 0
    m.total = static_cast<uint32_t>(size);
    m.fragCount = wire::fragmentsFor(m.total);
    if (info != nullptr && infoSize > 0)
        std::memcpy(m.info, info, std::min<size_t>(static_cast<size_t>(infoSize), wire::kFrameInfoLen));
    // The fragments' headers and the pieces that point into the caller's
    // frame, in buffers of this thread that outlive the call.
    thread_local std::vector<std::array<uint8_t, wire::kMediaHeaderLen>> heads;
    thread_local std::vector<NIMB_TransportPart> parts;
    if (heads.size() < m.fragCount) heads.resize(m.fragCount);
    parts.clear();
    for (uint16_t i = 0; i < m.fragCount; ++i) {
        size_t off = static_cast<size_t>(i) * wire::kFragmentData;
        if (dropThisFragment()) continue;
        m.fragIndex = i;
        wire::encodeMediaHeader(m, heads[i].data());
        NIMB_TransportPart p{heads[i].data(), wire::kMediaHeaderLen, nullptr, 0};
        if (size > 0) {
            p.body = reinterpret_cast<const uint8_t*>(data) + off;
            p.bodyLen = std::min(wire::kFragmentData, static_cast<size_t>(size) - off);
        }
        parts.push_back(p);
    }
    if (parts.empty()) return 0;
    return ravCode(NIMB_Transport_Send_Batch(c->sid, 0, parts.data(), parts.size()));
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
    {
        std::lock_guard<std::shared_mutex> tlk(s.tableMutex);
        s.table.assign(n, nullptr);
    }
    s.initialized = true;
    if (const char* e = std::getenv("RAV_TEST_DROP_PERMILLE")) {
        long v = std::strtol(e, nullptr, 10);
        if (v > 0 && v <= 1000) g_dropPermille = static_cast<uint32_t>(v);
    }
    if (const char* e = std::getenv("RAV_TEST_STEP_WAIT_MS")) {
        long v = std::strtol(e, nullptr, 10);
        g_stepWaitMs = v > 0 && v <= 600000 ? static_cast<uint32_t>(v) : 0;
    }
    if (const char* e = std::getenv("RAV_TEST_STRETCH_SLOWDOWN")) {
        long v = std::strtol(e, nullptr, 10);
        g_stretchSlowdown = v >= 1 && v <= 16 ? static_cast<int>(v) : 1;
    }
    NIMB_Transport_Set_Handlers(onMessage, onClosed);
    NIMB_Transport_Set_Pass_End_Handler(onPassEnd);
    // A device gives a client address the guessing delay it owes it on
    // top of the time a session has to authenticate.
    NIMB_Transport_Set_Auth_Grace(guessDelayMs);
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
        {
            std::lock_guard<std::shared_mutex> tlk(s.tableMutex);
            s.table.clear();
            s.byKey.clear();
        }
        s.starts.clear();
        s.pendingStarts.clear();
        s.pendingJoins.clear();
        s.joinedOk.clear();
        s.exchanges.clear();
        s.auth.clear();
        s.initialized = false;
    }
    for (auto& c : chans) closeChannel(c, RAV_ER_INVALID_SID);
    s.cv.notify_all();
    return 0;
}

uint32_t ravGetVersion(void) { return kVersion; }

}  // extern "C"

namespace ravio {
namespace {

// Waits under s.mutex until pred holds: 0, or the session's code, or
// RAV_ER_TIMEOUT at the deadline.
template <class Pred>
int32_t waitUntil(std::unique_lock<std::mutex>& lk, int32_t sid, std::chrono::steady_clock::time_point deadline,
                  Pred pred) {
    State& s = S();
    while (!pred()) {
        if (int32_t code = sessionCode(sid)) return code;
        if (std::chrono::steady_clock::now() >= deadline) return RAV_ER_TIMEOUT;
        s.cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
    return 0;
}

// Client: what a start that the device ended before its proof returns.
// Only a refusal can end it then (a "started" is refused in its place).
int32_t endedEarly(const StartReply& r) { return r.code != 0 ? r.code : RAV_ER_WRONG_VIEWACCorPWD; }

// Client: the PAKE of a channel start, between the device's salt and its
// answer; on success the session is re-keyed (first PAKE only) and the
// confirmation is sent. Nothing that depends on the password goes out
// after the device's share until the device's confirmation checked out.
int32_t clientPake(int32_t sid, uint8_t channel, const std::string& acc, const std::string& pwd,
                   const std::shared_ptr<StartReply>& reply, uint32_t req,
                   std::chrono::steady_clock::time_point deadline) {
    State& s = S();
    uint8_t salt[wire::kSaltLen];
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        if (int32_t rc = waitUntil(lk, sid, deadline, [&] { return reply->gotSalt || reply->done; })) return rc;
        if (reply->done) return endedEarly(*reply);
        std::memcpy(salt, reply->salt, sizeof salt);
    }
    uint8_t prs[pake::kPrsLen];
    pake::Context ctx;
    if (!pakeContext(sid, acc, channel, ctx)) return RAV_ER_INVALID_SID;
    if (!clientStretch(sid, acc, pwd, salt, prs)) return RAV_ER_FAILED;
    pake::Party party;
    bool started = pake::start(prs, ctx, party);
    sodium_memzero(prs, sizeof prs);
    if (!started) return RAV_ER_FAILED;
    wire::Message m;
    m.type = wire::R_PAKE_SHARE;
    m.req = req;
    m.channel = channel;
    std::memcpy(m.share, party.share, sizeof m.share);
    if (int32_t rc = send(sid, true, m)) return rc;
    uint8_t peerShare[wire::kShareLen], peerTag[wire::kProofLen];
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        if (int32_t rc = waitUntil(lk, sid, deadline, [&] { return reply->gotReply || reply->done; })) return rc;
        if (reply->done) return endedEarly(*reply);
        std::memcpy(peerShare, reply->share, sizeof peerShare);
        std::memcpy(peerTag, reply->tag, sizeof peerTag);
    }
    pake::Keys keys;
    if (!pake::finish(party, peerShare, true, ctx, keys) || !pake::equal(peerTag, keys.deviceTag, pake::kTagLen)) {
        // Whoever answered does not know the password (or it is wrong):
        // say so without anything that would let them test a guess.
        sendStartFail(sid, req, channel);
        return RAV_ER_WRONG_VIEWACCorPWD;
    }
    // The device knows the password: a key the session library took on
    // first use from a LAN answer is the camera's.
    NIMB_Transport_Password_Proven(sid);
    bool first = NIMB_Transport_Is_Authenticated(sid) == 0;
    if (first && NIMB_Transport_Install_Keys(sid, keys.rekey) != 0) return RAV_ER_INVALID_SID;
    {
        // From here on the device's "started" is believed: it proved the
        // password. Any it sent before was already refused.
        std::lock_guard<std::mutex> lk(s.mutex);
        if (reply->done) return endedEarly(*reply);
        reply->proven = true;
    }
    wire::Message confirm;
    confirm.type = wire::R_PAKE_CONFIRM;
    confirm.req = req;
    confirm.channel = channel;
    std::memcpy(confirm.proof, keys.clientTag, sizeof confirm.proof);
    if (int32_t rc = send(sid, true, confirm)) return rc;
    if (first && NIMB_Transport_Switch_Keys(sid) != 0) return RAV_ER_INVALID_SID;
    recordAuth(sid, keys, acc, &pwd);
    return 0;
}

}  // namespace
}  // namespace ravio

extern "C" {

static int32_t stopChannel(int32_t avIndex);

int32_t ravClientStart2(int32_t sessionId, const char* account, const char* password, int32_t timeoutSec,
                        uint32_t* servType, uint8_t channel, int32_t* resend) {
    State& s = S();
    if (channel > wire::kMaxChannel) return RAV_ER_INVALID_SID;
    if (NIMB_Transport_Is_Device(sessionId) != 0) return RAV_ER_INVALID_SID;
    if (int32_t code = sessionCode(sessionId)) return code;
    std::string acc = field(account, wire::kMaxAccount + 1);
    std::string pwd = field(password, 256);
    struct Wipe {
        std::string& p;
        ~Wipe() { sodium_memzero(p.data(), p.size()); }
    } wipe{pwd};
    if (acc.size() > wire::kMaxAccount) return RAV_ER_WRONG_VIEWACCorPWD;
    wire::Message m;
    m.type = wire::R_CH_START;
    m.channel = channel;
    m.account = acc;
    m.method = wire::kStartPake;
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
    // A session whose first PAKE this client finished (the device's
    // confirmation checked, the session re-keyed) with this account and
    // password proves it again with a MAC under that PAKE's key.
    auto a = sessionAuth(sessionId);
    if (a && NIMB_Transport_Is_Authenticated(sessionId) == 1) {
        uint8_t tag[32];
        keyedHash(a->sessionKey, {{pwd.data(), pwd.size()}}, tag);
        if (a->account == acc && pake::equal(tag, a->passwordTag, sizeof tag)) {
            m.method = wire::kStartMac;
            pake::startMac(a->sessionKey, m.req, channel, acc, m.proof);
            std::lock_guard<std::mutex> lk(s.mutex);
            reply->proven = true;
        }
    }
    // A start that fails leaves nothing behind: neither its request nor a
    // channel the device's answer made meanwhile.
    auto forget = [&] {
        int32_t index;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            s.starts.erase(m.req);
            index = reply->index;
            reply->index = -1;
        }
        if (index >= 0) stopChannel(index);
    };
    if (int32_t rc = send(sessionId, true, m)) {
        forget();
        return rc;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec > 0 ? timeoutSec : 30);
    if (m.method == wire::kStartPake) {
        if (int32_t rc = clientPake(sessionId, channel, acc, pwd, reply, m.req, deadline)) {
            forget();
            return rc;
        }
    }
    std::unique_lock<std::mutex> lk(s.mutex);
    int32_t rc = waitUntil(lk, sessionId, deadline, [&] { return reply->done; });
    if (!reply->done) {
        s.starts.erase(m.req);
        return rc != 0 ? rc : RAV_ER_TIMEOUT;
    }
    if (reply->code != 0) return reply->code;
    if (servType != nullptr) *servType = reply->servType;
    if (resend != nullptr) *resend = reply->resend;
    return reply->index;
}

static int32_t stopChannel(int32_t avIndex) {
    NumberWas was = NumberWas::Own;
    auto c = removeChannel(avIndex, &was);
    if (!c) return RAV_ER_INVALID_SID;
    closeChannel(c, RAV_ER_INVALID_SID);
    // A newer channel of the same number is left alone; and a peer that
    // stopped the channel needs no stop back.
    if (was == NumberWas::Taken) return 0;
    NIMB_Transport_Set_Channel_Used(c->sid, c->ch, 0);
    if (was == NumberWas::Own && sessionCode(c->sid) == 0) {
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
    auto lk = lockForStep(c->mutex);
    MediaIn& mi = c->media[wire::kVideo];
    mi.expire(nowMs(), kFrameExpireMs, true, kMaxVideoQueue);
    if (mi.queue.empty()) {
        int32_t code = c->closed.load();
        return code != 0 ? code : RAV_ER_DATA_NOREADY;
    }
    // Frames were lost before the next one: say so once, keep that frame.
    if (mi.takeGap(frameNo)) return RAV_ER_LOSED_THIS_FRAME;
    Frame fr = std::move(mi.queue.front());
    mi.queue.pop_front();
    mi.delivered(fr.no);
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
    // A large frame is copied without the channel's lock, which the network
    // thread needs for every fragment it hands on (a long copy under it
    // would hold up that thread and every session it serves); the frame is
    // already out of the queue, so nothing else touches its buffer.
    if (static_cast<size_t>(size) >= kCopyUnlockedFrom) lk.unlock();
    if (size > 0) std::memcpy(buf, fr.data.data(), static_cast<size_t>(size));
    if (!lk.owns_lock()) lk.lock();
    mi.recycle(std::move(fr.data));
    return size;
}

int32_t ravWaitFrameData(int32_t avIndex, uint32_t timeoutMs) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto lk = lockForStep(c->mutex);
    MediaIn& mi = c->media[wire::kVideo];
    for (;;) {
        // A frame whose fragments stopped coming is queued here as well,
        // so the wait looks again at least this often.
        mi.expire(nowMs(), kFrameExpireMs, true, kMaxVideoQueue);
        if (!mi.queue.empty()) return 0;
        if (int32_t code = c->closed.load()) return code;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return RAV_ER_TIMEOUT;
        c->videoCv.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(kFrameExpireMs / 4)));
    }
}

int32_t ravCheckAudioBuf(int32_t avIndex) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    auto lk = lockForStep(c->mutex);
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
    auto lk = lockForStep(c->mutex);
    MediaIn& mi = c->media[wire::kAudio];
    mi.expire(nowMs(), kFrameExpireMs, false, kMaxAudioQueue);
    if (mi.queue.empty()) {
        int32_t code = c->closed.load();
        return code != 0 ? code : RAV_ER_DATA_NOREADY;
    }
    Frame fr = std::move(mi.queue.front());
    mi.queue.pop_front();
    mi.delivered(fr.no);
    if (frameNo != nullptr) *frameNo = fr.no;
    if (frameInfo != nullptr && frameInfoSize > 0)
        std::memcpy(frameInfo, fr.info, std::min<size_t>(static_cast<size_t>(frameInfoSize), wire::kFrameInfoLen));
    int32_t size = static_cast<int32_t>(fr.data.size());
    if (buf == nullptr || size > bufSize) return RAV_ER_INCOMPLETE_FRAME;
    if (size > 0) std::memcpy(buf, fr.data.data(), static_cast<size_t>(size));
    mi.recycle(std::move(fr.data));
    return size;
}

int32_t ravRecvIOCtrl(int32_t avIndex, uint32_t* ioType, char* buf, int32_t bufSize, uint32_t timeoutMs) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    std::unique_lock<std::mutex> lk(c->mutex);
    if (c->ioRecvStopped) return RAV_ER_TIMEOUT;
    c->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                   [&] { return !c->io.empty() || c->closed.load() != 0 || c->ioRecvStopped; });
    if (c->ioRecvStopped) return RAV_ER_TIMEOUT;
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

int32_t ravClientStopRecvIOCtrl(int32_t avIndex) {
    auto c = channel(avIndex);
    if (!c) return RAV_ER_INVALID_SID;
    {
        std::lock_guard<std::mutex> lk(c->mutex);
        c->ioRecvStopped = true;
    }
    c->cv.notify_all();
    return 0;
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
    // Served only to a device that proved the password on this session.
    if (!sessionAuth(sessionId)) return RAV_ER_FAILED;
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

int32_t ravDevSetCredentials(const char* account, const char* password) {
    if (account == nullptr || password == nullptr) return RAV_ER_FAILED;
    std::string pwd = field(password, 256);
    bool ok = setCredential(field(account, wire::kMaxAccount), pwd);
    sodium_memzero(pwd.data(), pwd.size());
    return ok ? 0 : RAV_ER_FAILED;
}

}  // extern "C"

namespace ravio {
namespace {

// How a device's PAKE of one channel start ended.
enum class Proof {
    Proven,    // the client proved the password; the session is re-keyed (first PAKE only)
    Wrong,     // it did not (a wrong guess, or it gave up)
    Late,      // the guessing delay owed would outlast the session's time to authenticate
    TimedOut,  // a step of the client's, or the turn to answer it, did not come in time
    Failed,    // the exchange could not be run (the session went away meanwhile)
};

// The code a client is refused with: a wrong password only for a guess
// that was tested (or an account the device does not have).
int32_t refusalCode(Proof p) {
    switch (p) {
    case Proof::Wrong: return RAV_ER_WRONG_VIEWACCorPWD;
    case Proof::Late: return RAV_ER_START_DELAYED;
    case Proof::TimedOut: return RAV_ER_START_STEP_TIMEOUT;
    default: return RAV_ER_FAILED;
    }
}

// The guessing delay owed to the session's client address is longer than
// the session has left to authenticate: the start cannot be answered in time.
bool tooLateToAnswer(uint32_t ip, int32_t sid) {
    uint32_t d = guessDelayMs(ip);
    if (d == 0) return false;
    int32_t left = NIMB_Transport_Auth_Time_Left(sid);
    return left >= 0 && d > static_cast<uint32_t>(left);
}

// Device: the PAKE of one channel start.
// turn: set once the answer that lets the client test its guess may go.
Proof devicePake(int32_t sid, const StartRequest& r, const std::string& acc, GuessBudget::Turn* turn) {
    State& s = S();
    auto x = std::make_shared<Exchange>();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        s.exchanges[{sid, r.req}] = x;
    }
    struct Forget {
        int32_t sid;
        uint32_t req;
        ~Forget() {
            {
                std::lock_guard<std::mutex> lk(S().mutex);
                S().exchanges.erase({sid, req});
            }
            S().cv.notify_all();
        }
    } forget{sid, r.req};
    uint32_t ip = 0;
    uint16_t port = 0;
    NIMB_Transport_Client_Address(sid, &ip, &port);
    // Refused before any work when the answer could not come in time anyway.
    if (tooLateToAnswer(ip, sid)) return Proof::Late;
    uint8_t salt[pake::kSaltLen], prs[pake::kPrsLen];
    credentialFor(r.account, salt, prs);
    bool known = r.account == acc;
    if (!known) randombytes_buf(prs, sizeof prs);  // no account of that name: no password matches
    pake::Context ctx;
    pake::Party party;
    bool ok = pakeContext(sid, r.account, r.ch, ctx) && pake::start(prs, ctx, party);
    sodium_memzero(prs, sizeof prs);
    if (!ok) return Proof::Failed;
    wire::Message m;
    m.type = wire::R_PAKE_SALT;
    m.req = r.req;
    m.channel = r.ch;
    std::memcpy(m.salt, salt, sizeof m.salt);
    if (send(sid, true, m) != 0) return Proof::Failed;
    // A client step is waited for 5 s, or as long as the session may still
    // authenticate (a client stretching many passwords at once).
    const int32_t authLeft = NIMB_Transport_Auth_Time_Left(sid);
    int64_t stepMs = authLeft > 5000 && authLeft != INT32_MAX ? authLeft : 5000;
    if (uint32_t forced = g_stepWaitMs.load()) stepMs = forced;
    const auto kStepWait = std::chrono::milliseconds(stepMs);
    // A client step that did not come: a time-out, or the session's end.
    auto stepMissed = [&](int32_t rc) { return rc == RAV_ER_TIMEOUT ? Proof::TimedOut : Proof::Failed; };
    uint8_t share[wire::kShareLen];
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        int32_t rc = waitUntil(lk, sid, std::chrono::steady_clock::now() + kStepWait,
                               [&] { return x->gotShare || x->aborted; });
        if (rc != 0) return stepMissed(rc);
        if (x->aborted) return Proof::Wrong;
        std::memcpy(share, x->share, sizeof share);
    }
    pake::Keys keys;
    if (!pake::finish(party, share, false, ctx, keys)) return Proof::Wrong;
    // The answer that lets the client test its password waits its turn
    // after wrong guesses from that client address. Not waited for when
    // the session would be closed before the answer (the delay may have
    // grown meanwhile): the start is refused at once, and the address
    // stays delayed.
    if (tooLateToAnswer(ip, sid)) return Proof::Late;
    *turn = answerTurn(sid, ip);
    if (!*turn) return sessionCode(sid) != 0 ? Proof::Failed : Proof::TimedOut;
    m = wire::Message{};
    m.type = wire::R_PAKE_REPLY;
    m.req = r.req;
    m.channel = r.ch;
    std::memcpy(m.share, party.share, sizeof m.share);
    std::memcpy(m.proof, keys.deviceTag, sizeof m.proof);
    if (send(sid, true, m) != 0) return Proof::Failed;
    uint8_t tag[wire::kProofLen];
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        int32_t rc = waitUntil(lk, sid, std::chrono::steady_clock::now() + kStepWait,
                               [&] { return x->gotConfirm || x->aborted; });
        if (rc != 0) return stepMissed(rc);
        if (x->aborted) return Proof::Wrong;
        std::memcpy(tag, x->tag, sizeof tag);
    }
    if (!known || !pake::equal(tag, keys.clientTag, sizeof tag)) return Proof::Wrong;
    if (NIMB_Transport_Is_Authenticated(sid) == 0) {
        if (NIMB_Transport_Install_Keys(sid, keys.rekey) != 0 || NIMB_Transport_Switch_Keys(sid) != 0) return Proof::Failed;
    }
    recordAuth(sid, keys, r.account, nullptr);
    return Proof::Proven;
}

}  // namespace
}  // namespace ravio

extern "C" {

int32_t ravDevAcceptChannel(int32_t sessionId, const char* account, const char* password, uint32_t servType,
                            int32_t resend, uint32_t timeoutMs, uint8_t* channelOut) {
    State& s = S();
    if (NIMB_Transport_Is_Device(sessionId) != 1) return RAV_ER_INVALID_SID;
    // Given credentials replace the stored ones when they changed (the
    // password is stretched then, not per session).
    if (account != nullptr && password != nullptr && ravDevSetCredentials(account, password) != 0) return RAV_ER_FAILED;
    std::string acc;
    {
        std::lock_guard<std::mutex> lk(g_credMutex);
        if (!g_cred.set) return RAV_ER_FAILED;
        acc = g_cred.account;
    }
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
    Proof proof;
    GuessBudget::Turn turn;  // held until the outcome is noted
    if (r.method == wire::kStartMac) {
        auto a = provenSession(sessionId);
        // A MAC start proves nothing on a session that never passed a
        // PAKE: no honest client sends one there. The session ends.
        if (!a) {
            NIMB_Session_Close(sessionId);
            return RAV_ER_WRONG_VIEWACCorPWD;
        }
        uint8_t expect[wire::kProofLen];
        pake::startMac(a->sessionKey, r.req, r.ch, r.account, expect);
        bool good = a->account == r.account && r.account == acc && pake::equal(r.proof, expect, sizeof expect);
        proof = good ? Proof::Proven : Proof::Wrong;
    } else {
        proof = devicePake(sessionId, r, acc, &turn);
    }
    wire::Message m;
    m.req = r.req;
    m.channel = r.ch;
    if (proof != Proof::Proven) {
        if (proof == Proof::Wrong && r.method == wire::kStartMac) {
            uint32_t ip = 0;
            uint16_t port = 0;
            NIMB_Transport_Client_Address(sessionId, &ip, &port);
            turn = answerTurn(sessionId, ip);
        }
        // Only a guess that was answered counts (a PAKE that ended before
        // its reply tested nothing); once the reply went out, a client that
        // lets the confirmation time out has still tested its guess.
        if (turn) {
            uint32_t ip = 0;
            uint16_t port = 0;
            NIMB_Transport_Client_Address(sessionId, &ip, &port);
            noteWrongGuess(ip);
            NIMB_Transport_Wrong_Password(sessionId);
        }
        const int32_t code = refusalCode(proof);
        m.type = wire::R_CH_START_FAIL;
        m.code = code;
        if (turn || r.method != wire::kStartMac) send(sessionId, true, m);
        return code;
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
        // A served channel is joined only for a client that proved the password.
        if (s.auth.count(sessionId) == 0) return RAV_ER_FAILED;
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

void ravTestGetDropCounters(RAV_TestDropCounters* out) {
    if (out == nullptr) return;
    DropCounters& d = dropCounters();
    out->queueOverflows = d.queueOverflows.load();
    out->reassemblyDrops = d.reassemblyDrops.load();
    out->incompleteFrames = d.incompleteFrames.load();
    out->expiredFrames = d.expiredFrames.load();
}

void ravTestSetFragmentDrop(uint32_t permille, uint32_t seed) {
    std::lock_guard<std::mutex> lk(g_dropMutex);
    g_dropPermille = permille > 1000 ? 1000 : permille;
    g_dropState = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) * 0x100000001B3ull);
    if (g_dropState == 0) g_dropState = 1;
}

}  // extern "C"
