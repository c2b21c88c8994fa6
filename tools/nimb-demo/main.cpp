// nimb-demo --uid UID --account ACC --password PWD [--frames N]
// A small client of the platform libraries: reads the master servers and
// the LAN-search endpoint from the deployment configuration
// ($QUILLON_CONFIG or quillon.ini beside the program), connects to the
// camera by UID, starts the channel with the view account and password,
// prints the session mode, sends a command and prints what comes back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nimb_apis.h"
#include "platform/sys/ini.h"
#include "platform/sys/tick.h"
#include "ravio.h"

namespace {
// Turns the first byte of the session-check info into a printable connection mode; any value other
// than 0, 1 or 2 prints as "unknown".
const char* modeName(uint8_t m) {
    switch (m) {
    case 0: return "direct (0)";
    case 1: return "relayed (1)";
    case 2: return "LAN (2)";
    default: return "unknown";
    }
}

// Writes v little-endian into four bytes at p: 6000 (0x1770) becomes 0x70, 0x17, 0x00, 0x00.
void putU32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string uid, account, password;
    unsigned frames = 20;
    // Options are read in pairs, so a flag given last without a value is ignored, and an unknown
    // flag skips its value too. --frames with text atoi cannot read gives 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--uid") uid = argv[i + 1];
        else if (a == "--account") account = argv[i + 1];
        else if (a == "--password") password = argv[i + 1];
        else if (a == "--frames") frames = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    // Only the UID is required; an empty account or password is passed on as given.
    if (uid.empty()) {
        std::fprintf(stderr, "usage: nimb-demo --uid UID --account ACC --password PWD [--frames N]\n");
        return 2;
    }
    platform::IniFile ini;
    std::string cfg = platform::DeploymentConfigPath();
    // A missing configuration is not fatal: the four master entries stay empty, and initialization
    // gets empty server strings.
    if (!ini.load(cfg)) std::fprintf(stderr, "nimb-demo: %s not found, no master servers\n", cfg.c_str());
    std::string m[4];
    // Keys master1 to master4 in section "platform" fill m[0] to m[3], and each defaults to "".
    for (int i = 0; i < 4; ++i) m[i] = ini.get("platform", "master" + std::to_string(i + 1), "");
    std::string lanAddr = ini.get("platform", "lan_search_address", "");
    int lanPort = ini.getInt("platform", "lan_search_port", 0);
    // The LAN-search endpoint is set only when both an address and a positive port are configured;
    // the port is narrowed to 16 bits.
    if (!lanAddr.empty() && lanPort > 0) NIMB_Set_Lan_Search_Address(lanAddr.c_str(), static_cast<uint16_t>(lanPort));

    NIMB_Set_Max_Session_Number(16);
    int rc = NIMB_Initialize(0, m[0].c_str(), m[1].c_str(), m[2].c_str(), m[3].c_str());
    // A library that is already initialized counts as success.
    if (rc != 0 && rc != NIMB_ER_ALREADY_INITIALIZED) {
        std::fprintf(stderr, "nimb-demo: NIMB_Initialize failed (%d)\n", rc);
        return 1;
    }
    ravInitialize(128);
    int result = 1;
    int32_t sid = NIMB_Connect_ByUID_Parallel(uid.c_str(), NIMB_Get_SessionID());
    // A negative session id is an error code and is printed as it is.
    if (sid < 0) {
        std::printf("connect to %s failed: %d\n", uid.c_str(), sid);
    } else {
        uint8_t info[64];
        NIMB_Session_Check(sid, info);
        std::printf("connected to %s, session %d, mode %s\n", uid.c_str(), sid, modeName(info[0]));
        uint32_t servType = 0;
        int32_t resend = 0;
        // ravClientStart2 fills servType and resend through their pointers; a negative result is
        // the refusal code.
        int32_t av = ravClientStart2(sid, account.c_str(), password.c_str(), 30, &servType, 0, &resend);
        if (av < 0) {
            std::printf("channel start refused: %d\n", av);
        } else {
            std::printf("channel 0 started (index %d, service type 0x%x)\n", av, servType);
            const char hello[] = "hello camera";
            ravSendIOCtrl(av, 0xFF01, hello, sizeof hello - 1);  // simulator echo
            char req[12];
            putU32(req, frames);
            // The request is three little-endian u32 values: the frame count, then 6000 and 20.
            putU32(req + 4, 6000);
            putU32(req + 8, 20);
            ravSendIOCtrl(av, 0xFF03, req, sizeof req);  // simulator: send frames
            std::printf("sent command 0xff01 \"%s\" and asked for %u frames\n", hello, frames);
            // The largest frame this loop can receive is 307200 bytes.
            std::vector<char> buf(307200);
            unsigned got = 0;
            uint32_t t0 = platform::TickCount();
            // Receiving stops when the requested count has arrived or 10000 ticks have passed
            // since t0.
            while (got < frames && platform::TicksSince(t0) < 10000) {
                uint32_t type = 0;
                // Each pass also polls for a control reply of up to 1024 bytes and prints it as
                // text with its length; a negative n means none arrived.
                int32_t n = ravRecvIOCtrl(av, &type, buf.data(), 1024, 0);
                if (n >= 0) std::printf("command 0x%x, %d bytes: %.*s\n", type, n, n, buf.data());
                int32_t actual = 0, expected = 0, infoLen = 0;
                uint32_t no = 0;
                char fi[16];
                // fi receives the 16-byte frame info: bytes 0 and 1 hold the little-endian codec,
                // and byte 2 holds the flags, where 1 marks a key frame.
                n = ravRecvFrameData2(av, buf.data(), static_cast<int32_t>(buf.size()), &actual, &expected, fi, 16,
                                      &infoLen, &no);
                if (n >= 0) {
                    ++got;
                    std::printf("frame %u: %d bytes, codec %u, %s\n", no, n,
                                static_cast<unsigned>(static_cast<uint8_t>(fi[0]) | static_cast<uint8_t>(fi[1]) << 8),
                                fi[2] == 1 ? "key frame" : "dependent frame");
                } else if (n == RAV_ER_DATA_NOREADY) {
                    // No frame is ready yet, so a 5 ms pause keeps the loop from spinning until
                    // the deadline.
                    platform::SleepMs(5);
                } else if (n == RAV_ER_LOSED_THIS_FRAME || n == RAV_ER_INCOMPLETE_FRAME) {
                    // Lost or incomplete frames are reported but not counted, so the run can end
                    // with fewer frames than requested.
                    std::printf("frame lost (%d)\n", n);
                } else {
                    // Any other error ends the receive loop early.
                    std::printf("receive ended: %d\n", n);
                    break;
                }
            }
            std::printf("received %u of %u frames\n", got, frames);
            // The exit code is 0 only when every requested frame arrived.
            result = got == frames ? 0 : 1;
            // Teardown runs in reverse order of setup: the channel, then the session, then both
            // libraries.
            ravClientStop(av);
        }
        NIMB_Session_Close(sid);
    }
    ravDeInitialize();
    NIMB_DeInitialize();
    return result;
}
