#include "session/platform_ref.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "nimb_apis.h"
#include "platform/sys/ini.h"
#include "ravio.h"

namespace halbrisk {

namespace {

// Guards gInit; constructed before any caller can reach the library.
std::mutex g_platformLock;
int gInit = 0;

constexpr uint32_t kMaxSessions = 16;
constexpr int32_t kMaxChannels = 128;

// Reads the deployment configuration afresh at every initialisation, so a
// deployment (or a test) can change it between de-initialisation and the
// next use.
int32_t initialisePlatform() {
    platform::IniFile ini;
    ini.load(platform::DeploymentConfigPath());
    std::string masters[4];
    for (int i = 0; i < 4; ++i)
        masters[i] = ini.get("platform", "master" + std::to_string(i + 1), "");
    std::string lanAddress = ini.get("platform", "lan_search_address", "");
    int lanPort = ini.getInt("platform", "lan_search_port", 0);

    NIMB_Set_Max_Session_Number(kMaxSessions);
    if (!lanAddress.empty() && lanPort > 0 && lanPort <= 0xFFFF)
        NIMB_Set_Lan_Search_Address(lanAddress.c_str(), static_cast<uint16_t>(lanPort));
    int32_t rc = NIMB_Initialize(0, masters[0].c_str(), masters[1].c_str(), masters[2].c_str(),
                                 masters[3].c_str());
    if (rc != NIMB_ER_NOERROR && rc != NIMB_ER_ALREADY_INITIALIZED) return rc < 0 ? rc : -1;
    ravInitialize(kMaxChannels);
    return 0;
}

}  // namespace

bool acquirePlatform() {
    std::lock_guard<std::mutex> lock(g_platformLock);
    if (gInit == 0 && initialisePlatform() != 0) return false;
    ++gInit;
    return true;
}

void releasePlatform() {
    std::lock_guard<std::mutex> lock(g_platformLock);
    if (gInit <= 0) return;
    if (--gInit == 0) {
        ravDeInitialize();
        NIMB_DeInitialize();
    }
}

int platformReferences() {
    std::lock_guard<std::mutex> lock(g_platformLock);
    return gInit;
}

}  // namespace halbrisk
