// camsim --uid UID --account ACC --password PWD --master HOST:PORT
//        [--key FILE] [--lan-port PORT] [--relay-only] [--max-sessions N]
//        [--command-log FILE] [--test-frames N] [--test-frame-size BYTES]
//        [--test-frame-interval MS] [--drop-permille N] [--serv-type N]
//        [--refuse-sessions] [--speak-codec ID] [--quality-period S]
//        [--talk-out FILE] [--talk-log FILE] [--state FILE]
//        [--web-port PORT] [--web-user USER] [--web-password PWD] [--fw-store FILE]
//        [--login-wait MS]
// Prints "web-port N" once its web server listens (--web-port 0 takes a free
// port) and "ready UID" once the master confirmed the login, which it waits
// for --login-wait ms (10000 unless given: a slow build of the tests gives
// more); runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "camera.h"

namespace {
// The wait for the master's confirmation of the login, and its bound.
constexpr unsigned long kDefaultLoginWaitMs = 10000;
constexpr unsigned long kMaxLoginWaitMs = 600000;

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

int usage() {
    std::fprintf(stderr,
                 "usage: camsim --uid UID --account ACC --password PWD --master HOST:PORT [--key FILE] [--lan-port PORT]\n"
                 "              [--relay-only] [--max-sessions N] [--command-log FILE] [--test-frames N]\n"
                 "              [--test-frame-size BYTES] [--test-frame-interval MS] [--drop-permille N]\n"
                 "              [--serv-type N] [--refuse-sessions] [--speak-codec ID]\n"
                 "              [--quality-period S] [--talk-out FILE] [--talk-log FILE] [--state FILE]\n"
                 "              [--web-port PORT] [--web-user USER] [--web-password PWD] [--fw-store FILE]\n"
                 "              [--login-wait MS]\n");
    std::fputs(camsim_media::kMediaUsage, stderr);
    std::fputs(camsim::kLiveMediaUsage, stderr);
    return 2;
}

bool number(const char* s, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(s, &end, 0);
    return end != s && *end == 0 && out <= max;
}
}  // namespace

int main(int argc, char** argv) {
    camsim::Options o;
    unsigned long loginWaitMs = kDefaultLoginWaitMs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--relay-only") {
            o.relayOnly = true;
            continue;
        }
        if (a == "--refuse-sessions") {
            o.refuseSessions = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        unsigned long n = 0;
        std::string mediaError;
        if (camsim::applyLiveMediaOption(a, v, o.media, &mediaError)) {
            // Frames lost on the way: the channel library drops that share
            // of the media fragments it sends.
            if (a == "--drop") o.dropPermille = camsim::dropPermille(o.media);
            continue;
        }
        if (!mediaError.empty()) {
            std::fprintf(stderr, "camsim: %s\n", mediaError.c_str());
            return usage();
        }
        if (a == "--uid") o.uid = v;
        else if (a == "--account") o.account = v;
        else if (a == "--password") o.password = v;
        else if (a == "--master") o.master = v;
        else if (a == "--key") o.keyFile = v;
        else if (a == "--command-log") o.commandLog = v;
        else if (a == "--talk-out") o.talkOut = v;
        else if (a == "--talk-log") o.talkLog = v;
        else if (a == "--state") o.statePath = v;
        else if (a == "--web-port" && number(v, 65535, n)) {
            o.firmware.web = true;
            o.firmware.webPort = static_cast<uint16_t>(n);
        }
        else if (a == "--web-user") o.firmware.webUser = v;
        else if (a == "--web-password") o.firmware.webPassword = v;
        else if (a == "--fw-store") o.firmware.storePath = v;
        else if (a == "--lan-port" && number(v, 65535, n)) o.lanPort = static_cast<uint16_t>(n);
        else if (a == "--max-sessions" && number(v, 1024, n) && n > 0) o.maxSessions = static_cast<int>(n);
        else if (a == "--test-frames" && number(v, 1000000, n)) o.testFrames = static_cast<uint32_t>(n);
        else if (a == "--test-frame-size" && number(v, 1024 * 1024, n)) o.testFrameSize = static_cast<uint32_t>(n);
        else if (a == "--test-frame-interval" && number(v, 60000, n)) o.testFrameIntervalMs = static_cast<uint32_t>(n);
        else if (a == "--drop-permille" && number(v, 1000, n)) o.dropPermille = static_cast<uint32_t>(n);
        else if (a == "--serv-type" && number(v, 0xFFFFFFFFul, n)) o.servType = static_cast<uint32_t>(n);
        else if (a == "--speak-codec" && number(v, 0xFFFFFFFFul, n)) o.speakCodec = static_cast<uint32_t>(n);
        else if (a == "--login-wait" && number(v, kMaxLoginWaitMs, n) && n > 0) loginWaitMs = n;
        else if (a == "--quality-period") o.qualityPeriod = static_cast<int32_t>(std::strtol(v, nullptr, 0));
        else return usage();
    }
    if (o.uid.empty() || o.master.empty()) return usage();
    if (o.media.media.label.empty()) o.media.media.label = o.uid;

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    camsim::Camera cam(o);
    if (!cam.start(static_cast<uint32_t>(loginWaitMs))) return 1;
    if (o.firmware.web) std::printf("web-port %u\n", unsigned(cam.webPort()));
    std::printf("ready %s\n", o.uid.c_str());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cam.stop();
    return 0;
}
