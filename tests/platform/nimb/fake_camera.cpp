// fake-camera --uid UID --master HOST:PORT --mode MODE [--key FILE]
//             [--lan-port PORT] [--relay-only] [--account ACC --password PWD]
//             [--log FILE] [--login-wait MS]
// A hostile stand-in for a camera, for tests: it logs in with the session
// library like a real device, but speaks the channel messages itself, with
// no help from the channel library, and claims "started" where a camera
// that does not know the password would have to:
//   before-salt  at once, in place of the salt;
//   after-salt   right after the salt;
//   after-share  right after the client's share, without a reply;
//   wrong-tag    after a reply whose confirmation it could not compute;
//   real         only after the real exchange with --password (so a test
//                can tell a refused fake from a broken client).
// The log gets one line per message received: "<ms> <channel> <type> <hex>"
// for command messages (as camsim logs them), "<ms> start <channel>" and
// "<ms> msg <type>" for the others. Prints "ready UID" once the master
// confirmed the login, which it waits for --login-wait ms (10000 unless
// given); runs until SIGINT or SIGTERM.
#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nimb_apis.h"
#include "nimb_device.h"
#include "nimb_transport.h"
#include "pake.h"
#include "ravio_wire.h"

namespace {

namespace wire = ravio::wire;
namespace pake = ravio::pake;

enum class Mode { BeforeSalt, AfterSalt, AfterShare, WrongTag, Real };

struct Exchange {
    pake::Context ctx;
    pake::Party party;
    std::unique_ptr<pake::Keys> keys;  // once the client's share came (real mode)
};

struct Fake {
    Mode mode = Mode::BeforeSalt;
    std::string account = "admin";
    uint8_t salt[pake::kSaltLen] = {};
    uint8_t prs[pake::kPrsLen] = {};
    std::mutex mutex;  // guards what follows
    std::map<std::pair<int32_t, uint32_t>, Exchange> exchanges;  // (session, req)
    std::map<int32_t, std::array<uint8_t, pake::kKeyLen>> sessionKeys;  // real mode: the first PAKE's
    FILE* log = nullptr;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

Fake g_fake;
std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

void logLine(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_fake.mutex);
    if (g_fake.log == nullptr) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_fake.t0);
    std::fprintf(g_fake.log, "%lld %s\n", static_cast<long long>(ms.count()), line.c_str());
    std::fflush(g_fake.log);
}

std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

void send(int32_t sid, const wire::Message& m) {
    auto b = wire::encode(m);
    NIMB_Transport_Send(sid, 1, b.data(), b.size());
}

void started(int32_t sid, uint32_t req, uint8_t channel) {
    wire::Message ok;
    ok.type = wire::R_CH_START_OK;
    ok.req = req;
    ok.channel = channel;
    send(sid, ok);
}

void sendSalt(int32_t sid, const wire::Message& start) {
    wire::Message m;
    m.type = wire::R_PAKE_SALT;
    m.req = start.req;
    m.channel = start.channel;
    std::memcpy(m.salt, g_fake.salt, sizeof m.salt);
    send(sid, m);
}

void onStart(int32_t sid, const wire::Message& m) {
    logLine("start " + std::to_string(m.channel));
    if (m.method == wire::kStartMac) {
        // Only the real exchange left a key that such a start can prove.
        bool good = false;
        {
            std::lock_guard<std::mutex> lk(g_fake.mutex);
            auto it = g_fake.sessionKeys.find(sid);
            if (it != g_fake.sessionKeys.end()) {
                uint8_t expect[pake::kTagLen];
                pake::startMac(it->second.data(), m.req, m.channel, m.account, expect);
                good = pake::equal(expect, m.proof, sizeof expect);
            }
        }
        // The cheating modes claim it anyway.
        if (good || g_fake.mode != Mode::Real) started(sid, m.req, m.channel);
        return;
    }
    switch (g_fake.mode) {
    case Mode::BeforeSalt:
        started(sid, m.req, m.channel);
        return;
    case Mode::AfterSalt:
        sendSalt(sid, m);
        started(sid, m.req, m.channel);
        return;
    default:
        break;
    }
    Exchange x;
    if (NIMB_Transport_Session_Keys(sid, x.ctx.binding, x.ctx.deviceKey) != 0) return;
    x.ctx.account = m.account;
    x.ctx.channel = m.channel;
    if (!pake::start(g_fake.prs, x.ctx, x.party)) return;
    {
        std::lock_guard<std::mutex> lk(g_fake.mutex);
        g_fake.exchanges[{sid, m.req}] = std::move(x);
    }
    sendSalt(sid, m);
}

void onShare(int32_t sid, const wire::Message& m) {
    wire::Message reply;
    reply.type = wire::R_PAKE_REPLY;
    reply.req = m.req;
    uint8_t channel;
    {
        std::lock_guard<std::mutex> lk(g_fake.mutex);
        auto it = g_fake.exchanges.find({sid, m.req});
        if (it == g_fake.exchanges.end()) return;
        Exchange& x = it->second;
        channel = x.ctx.channel;
        if (g_fake.mode == Mode::Real) {
            x.keys = std::make_unique<pake::Keys>();
            if (!pake::finish(x.party, m.share, false, x.ctx, *x.keys)) return;
            std::memcpy(reply.proof, x.keys->deviceTag, sizeof reply.proof);
        } else {
            randombytes_buf(reply.proof, sizeof reply.proof);  // cannot know the right one
        }
        std::memcpy(reply.share, x.party.share, sizeof reply.share);
    }
    if (g_fake.mode == Mode::AfterShare) {
        started(sid, m.req, channel);
        return;
    }
    send(sid, reply);
    if (g_fake.mode == Mode::WrongTag) started(sid, m.req, channel);
}

void onConfirm(int32_t sid, const wire::Message& m) {
    if (g_fake.mode != Mode::Real) return;
    std::unique_ptr<pake::Keys> keys;
    uint8_t channel;
    {
        std::lock_guard<std::mutex> lk(g_fake.mutex);
        auto it = g_fake.exchanges.find({sid, m.req});
        if (it == g_fake.exchanges.end() || !it->second.keys) return;
        keys = std::move(it->second.keys);
        channel = it->second.ctx.channel;
        g_fake.exchanges.erase(it);
    }
    if (!pake::equal(keys->clientTag, m.proof, pake::kTagLen)) {
        wire::Message fail;
        fail.type = wire::R_CH_START_FAIL;
        fail.req = m.req;
        fail.channel = channel;
        fail.code = -20009;
        send(sid, fail);
        return;
    }
    if (NIMB_Transport_Is_Authenticated(sid) == 0) {
        NIMB_Transport_Install_Keys(sid, keys->rekey);
        NIMB_Transport_Switch_Keys(sid);
        std::lock_guard<std::mutex> lk(g_fake.mutex);
        std::memcpy(g_fake.sessionKeys[sid].data(), keys->sessionKey, pake::kKeyLen);
    }
    started(sid, m.req, channel);
}

void onMessage(int32_t sid, const uint8_t* data, size_t len) {
    wire::Message m;
    if (!wire::parse(data, len, m)) return;
    switch (m.type) {
    case wire::R_CH_START:
        return onStart(sid, m);
    case wire::R_PAKE_SHARE:
        logLine("msg share");
        return onShare(sid, m);
    case wire::R_PAKE_CONFIRM:
        logLine("msg confirm");
        return onConfirm(sid, m);
    case wire::R_IOCTRL: {
        char head[64];
        std::snprintf(head, sizeof head, "%u %x ", m.channel, m.ioType);
        logLine(head + hex(m.data, m.dataLen));
        return;
    }
    case wire::R_MEDIA:
        logLine("msg media");
        return;
    default: {
        char t[32];
        std::snprintf(t, sizeof t, "msg %x", m.type);
        logLine(t);
        return;
    }
    }
}

void onClosed(int32_t sid, int32_t) {
    std::lock_guard<std::mutex> lk(g_fake.mutex);
    g_fake.sessionKeys.erase(sid);
    for (auto it = g_fake.exchanges.begin(); it != g_fake.exchanges.end();)
        it = it->first.first == sid ? g_fake.exchanges.erase(it) : std::next(it);
}

bool parseMode(const std::string& s, Mode& out) {
    static const std::map<std::string, Mode> modes = {{"before-salt", Mode::BeforeSalt},
                                                      {"after-salt", Mode::AfterSalt},
                                                      {"after-share", Mode::AfterShare},
                                                      {"wrong-tag", Mode::WrongTag},
                                                      {"real", Mode::Real}};
    auto it = modes.find(s);
    if (it == modes.end()) return false;
    out = it->second;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: fake-camera --uid UID --master HOST:PORT --mode before-salt|after-salt|after-share|wrong-tag|real\n"
                 "                   [--key FILE] [--lan-port PORT] [--relay-only] [--account ACC]\n"
                 "                   [--password PWD] [--log FILE] [--login-wait MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string uid, master, keyFile, password, logPath;
    unsigned long lanPort = 0, loginWaitMs = 10000;
    bool relayOnly = false, haveMode = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--relay-only") {
            relayOnly = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--uid") uid = v;
        else if (a == "--master") master = v;
        else if (a == "--key") keyFile = v;
        else if (a == "--account") g_fake.account = v;
        else if (a == "--password") password = v;
        else if (a == "--log") logPath = v;
        else if (a == "--lan-port") lanPort = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--login-wait") loginWaitMs = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--mode" && parseMode(v, g_fake.mode)) haveMode = true;
        else return usage();
    }
    if (uid.empty() || master.empty() || !haveMode || lanPort > 65535 || loginWaitMs == 0 || loginWaitMs > 600000 ||
        sodium_init() < 0)
        return usage();
    randombytes_buf(g_fake.salt, sizeof g_fake.salt);
    // The cheating modes know no password: their generator comes from
    // nothing the client could match.
    if (g_fake.mode != Mode::Real)
        randombytes_buf(g_fake.prs, sizeof g_fake.prs);
    else if (!pake::stretch(password, g_fake.salt, g_fake.prs))
        return 1;
    if (!logPath.empty()) g_fake.log = std::fopen(logPath.c_str(), "a");
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    NIMB_Transport_Set_Handlers(onMessage, onClosed);
    if (!keyFile.empty()) NIMB_Device_Set_Key_File(keyFile.c_str());
    if (NIMB_Device_Login(uid.c_str(), master.c_str(), 0, relayOnly ? NIMB_DEVICE_RELAY_ONLY : 0, 16) != 0) {
        std::fprintf(stderr, "fake-camera: cannot start the device\n");
        return 1;
    }
    if (lanPort != 0 && NIMB_Device_Lan_Listen(static_cast<uint16_t>(lanPort)) != 0) {
        std::fprintf(stderr, "fake-camera: cannot answer LAN search on port %lu\n", lanPort);
        return 1;
    }
    if (NIMB_Device_Wait_Registered(static_cast<int32_t>(loginWaitMs)) != 0) {
        std::fprintf(stderr, "fake-camera: the master did not confirm the login\n");
        return 1;
    }
    std::printf("ready %s\n", uid.c_str());
    std::fflush(stdout);
    // Sessions are taken as they come; everything else happens in the handlers.
    while (!g_stop) {
        int32_t sid = NIMB_Device_Listen(100);
        if (sid >= 0) logLine("session " + std::to_string(sid));
    }
    NIMB_Device_Logout();
    if (g_fake.log != nullptr) std::fclose(g_fake.log);
    return 0;
}
