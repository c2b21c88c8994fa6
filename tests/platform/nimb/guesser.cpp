// A password guesser for the tests: from the loopback address it is given
// (NIMB_TEST_CLIENT_ADDRESS), it keeps `--sessions` sessions to a camera
// busy with channel starts that commit to a guess and then give up, as fast
// as the camera answers. It speaks the channel messages by hand over the
// session library, so it sees exactly the answers that would let it test a
// guess: it prints "reply MS" (CLOCK_MONOTONIC, ms) for each R_PAKE_REPLY.
//
//   guesser --master HOST:PORT --uid UID --sessions N --seconds S
#include <sodium.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nimb_apis.h"
#include "nimb_transport.h"
#include "ravio_wire.h"

namespace wire = ravio::wire;

namespace {

long long monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What arrived per session, for the thread that drives it.
struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<int32_t, std::vector<wire::Message>> bySession;
    std::map<int32_t, bool> closed;
};
Inbox g_inbox;
std::mutex g_outMutex;

void onMessage(int32_t sid, const uint8_t* data, size_t len) {
    wire::Message m;
    if (!wire::parse(data, len, m)) return;
    m.data = nullptr;  // not kept past this call
    std::lock_guard<std::mutex> lk(g_inbox.mutex);
    g_inbox.bySession[sid].push_back(m);
    g_inbox.cv.notify_all();
}

void onClosed(int32_t sid, int32_t) {
    std::lock_guard<std::mutex> lk(g_inbox.mutex);
    g_inbox.closed[sid] = true;
    g_inbox.cv.notify_all();
}

// The next message of type on sid; false when the session closed or the wait passed.
bool await(int32_t sid, uint8_t type, uint32_t req, wire::Message& out, int ms) {
    std::unique_lock<std::mutex> lk(g_inbox.mutex);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto& q = g_inbox.bySession[sid];
        for (size_t i = 0; i < q.size(); ++i) {
            if (q[i].req != req) continue;
            if (q[i].type == wire::R_CH_START_FAIL) return false;
            if (q[i].type == type) {
                out = q[i];
                q.erase(q.begin() + static_cast<long>(i));
                return true;
            }
        }
        if (g_inbox.closed[sid]) return false;
        if (g_inbox.cv.wait_until(lk, until) == std::cv_status::timeout) return false;
    }
}

void send(int32_t sid, const wire::Message& m) {
    auto b = wire::encode(m);
    NIMB_Transport_Send(sid, 1, b.data(), b.size());
}

// One guess: a start, a share for a made-up password, and giving up once
// the camera answered. False when the session is of no further use.
bool guess(int32_t sid, uint32_t req) {
    wire::Message start;
    start.type = wire::R_CH_START;
    start.req = req;
    start.channel = 0;
    start.account = "admin";
    start.method = wire::kStartPake;
    send(sid, start);
    wire::Message salt;
    if (!await(sid, wire::R_PAKE_SALT, req, salt, 10000)) return false;
    wire::Message share;
    share.type = wire::R_PAKE_SHARE;
    share.req = req;
    unsigned char point[crypto_core_ristretto255_BYTES];
    crypto_core_ristretto255_random(point);
    std::memcpy(share.share, point, sizeof share.share);
    send(sid, share);
    wire::Message reply;
    if (!await(sid, wire::R_PAKE_REPLY, req, reply, 40000)) return false;
    {
        std::lock_guard<std::mutex> lk(g_outMutex);
        std::printf("reply %lld\n", monotonicMs());
        std::fflush(stdout);
    }
    wire::Message quit;
    quit.type = wire::R_CH_START_FAIL;
    quit.req = req;
    quit.code = -20009;
    send(sid, quit);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string master, uid;
    int sessions = 1, seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--master") master = argv[i + 1];
        else if (a == "--uid") uid = argv[i + 1];
        else if (a == "--sessions") sessions = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    }
    if (master.empty() || uid.empty() || sessions <= 0 || sodium_init() < 0) return 2;
    NIMB_Set_Max_Session_Number(static_cast<uint32_t>(sessions) + 4);
    if (NIMB_Initialize(0, master.c_str(), "", "", "") != 0) return 1;
    NIMB_Transport_Set_Handlers(onMessage, onClosed);
    std::printf("started\n");
    std::fflush(stdout);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<uint32_t> nextReq{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < sessions; ++t) {
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                int32_t sid = NIMB_Connect_ByUID_Parallel(uid.c_str(), NIMB_Get_SessionID());
                if (sid < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                while (std::chrono::steady_clock::now() < end && guess(sid, nextReq.fetch_add(1))) {
                }
                NIMB_Session_Close(sid);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::printf("done\n");
    std::fflush(stdout);
    NIMB_DeInitialize();
    return 0;
}
