// nimb-master --listen HOST:PORT [--peer-timeout-ms N] [--registry FILE]
//             [--bind-rate PER_CONNECTION,PER_ADDRESS] [--idle-per-address N]
//             [--idle-close-ms N]
// Serves until SIGINT or SIGTERM; prints "listening HOST:PORT" once it serves.
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "master_server.h"

namespace {
// Set by the signal handler and checked by server.run between service rounds.
std::atomic<bool> g_stop{false};
// The handler only stores the flag and leaves the shutdown to the loop.
void onSignal(int) { g_stop = true; }

// "N,M": N new bindings a minute per connection, M per source address.
bool parseBindRate(const char* text, nimb::MasterServer::Options& opts) {
    char* end = nullptr;
    // "10,60" gives 10 bindings per connection and 60 per address.
    unsigned long perConnection = std::strtoul(text, &end, 10);
    // The first number must be followed directly by a comma.
    if (end == text || *end != ',') return false;
    const char* second = end + 1;
    unsigned long perAddress = std::strtoul(second, &end, 10);
    // Nothing may follow the second number.
    if (end == second || *end != '\0') return false;
    // Zero, or any value above ten million, is a usage error.
    if (perConnection == 0 || perAddress == 0 || perConnection > 10000000 || perAddress > 10000000) return false;
    opts.bindsPerMinutePerConnection = static_cast<uint32_t>(perConnection);
    opts.bindsPerMinutePerAddress = static_cast<uint32_t>(perAddress);
    return true;
}

// A whole number from 1 to max.
bool parseCount(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 10);
    // The digits must fill the whole text; a leading minus, a zero or a value above max is
    // refused.
    return end != text && *end == '\0' && text[0] != '-' && out >= 1 && out <= max;
}

int usage() {
    std::fprintf(stderr,
                 "usage: nimb-master --listen HOST:PORT [--peer-timeout-ms N] [--registry FILE]\n"
                 "                   [--bind-rate PER_CONNECTION,PER_ADDRESS]  (new UIDs per minute; 10,60)\n"
                 "                   [--idle-per-address N]  (connections holding nothing, per address; 256)\n"
                 "                   [--idle-close-ms N]     (such a connection closed after asking nothing for; 5000)\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string listen;
    nimb::MasterServer::Options opts;
    // Environment values are applied first, so the command-line options below override them.
    if (const char* e = std::getenv("NIMB_SESSION_TIMEOUT_MS")) opts.peerTimeoutMs = static_cast<uint32_t>(std::atoi(e));
    if (const char* e = std::getenv("NIMB_AUTH_TIMEOUT_MS")) {
        int v = std::atoi(e);
        // A single variable sets both the relay authentication and identification timeouts, and
        // only when it lies between 1 and 599999 ms.
        if (v > 0 && v < 600000) opts.relayAuthTimeoutMs = opts.identifyTimeoutMs = static_cast<uint32_t>(v);
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each option takes the next argument; an option given last without a value, or any
        // unknown argument, prints the usage and exits with 2.
        if (a == "--listen" && i + 1 < argc) {
            listen = argv[++i];
        } else if (a == "--registry" && i + 1 < argc) {
            opts.registryPath = argv[++i];
        } else if (a == "--bind-rate" && i + 1 < argc) {
            if (!parseBindRate(argv[++i], opts)) return usage();
        } else if (a == "--idle-per-address" && i + 1 < argc) {
            unsigned long n = 0;
            if (!parseCount(argv[++i], 4095, n)) return usage();
            opts.maxIdlePerAddress = n;
        } else if (a == "--idle-close-ms" && i + 1 < argc) {
            unsigned long n = 0;
            if (!parseCount(argv[++i], 3600000, n)) return usage();
            opts.idleCloseMs = static_cast<uint32_t>(n);
        } else if (a == "--peer-timeout-ms" && i + 1 < argc) {
            opts.peerTimeoutMs = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else {
            return usage();
        }
    }
    // A peer timeout under 100 ms, including 0 from text atoi cannot read, falls back to 10000 ms.
    if (opts.peerTimeoutMs < 100) opts.peerTimeoutMs = 10000;
    // The last colon splits the host from the port, so an empty host or a missing colon is a usage
    // error.
    auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return usage();
    std::string host = listen.substr(0, colon);
    ENetAddress addr{};
    // The host must be a literal IP address that enet_address_set_host_ip accepts.
    if (enet_initialize() != 0 || enet_address_set_host_ip(&addr, host.c_str()) != 0) {
        std::fprintf(stderr, "nimb-master: bad listen address %s\n", listen.c_str());
        return 2;
    }
    // Text atoi cannot read gives port 0; the listening line then prints the port actually bound,
    // which start reads back.
    addr.port = static_cast<enet_uint16>(std::atoi(listen.c_str() + colon + 1));

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    nimb::MasterServer server;
    if (!server.start(addr, opts)) {
        std::fprintf(stderr, "nimb-master: cannot listen on %s (or read the registry)\n", listen.c_str());
        return 1;
    }
    // Printed only after the socket is bound, and flushed at once so a process watching stdout
    // sees it.
    std::printf("listening %s:%u\n", host.c_str(), server.port());
    std::fflush(stdout);
    // Blocks until g_stop is set; after that the program exits with 0.
    server.run(g_stop);
    return 0;
}
