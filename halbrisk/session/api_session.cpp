// The exported session functions: argument checks and the hand-over to the
// session object. A NULL handle is a no-op everywhere.
#include <memory>

#include "halbrisk/session.h"
#include "nimb_apis.h"
#include "ravio.h"
#include "session/core.h"
#include "session/platform_ref.h"

using halbrisk::CNIMBCore;

namespace {

// The live object behind a handle, held for the duration of the call.
std::shared_ptr<CNIMBCore> hold(HB_HANDLE h) {
    if (!h) return nullptr;
    return CNIMBCore::fromHandle(h)->keepAlive();
}

}  // namespace

extern "C" {

HB_API void apiGetNIMBVer(uint32_t* out, uint32_t count) {
    // A null out or a zero count writes nothing; out[1] is written only when count is at least 2,
    // so a one-element array gets just the NIMB version.
    if (!out || count == 0) return;
    uint32_t version = 0;
    NIMB_Get_Version(&version);
    out[0] = version;
    if (count >= 2) out[1] = ravGetVersion();
}

HB_API uint32_t apiGetVersion(void) { return HB_VERSION; }

HB_API HB_HANDLE apiCreateObj(uint32_t tag, const char* uid, const char* account,
                              const char* password) {
    // No handle is returned when create yields nothing; otherwise the connection info is set as
    // apiSetConnInfo would set it, with nSID fixed at -1.
    std::shared_ptr<CNIMBCore> core = CNIMBCore::create();
    if (!core) return nullptr;
    core->setConnInfo(tag, uid, account, password, -1);
    return core->handle();
}

HB_API void apiReleaseObj(HB_HANDLE* pHandle) {
    if (!pHandle) return;
    // A null pHandle or a null handle in it does nothing; the pointer from hold keeps the object
    // alive through release() until this call returns.
    if (auto core = hold(*pHandle)) core->release();
}

HB_API void apiSetConnInfo(HB_HANDLE h, uint32_t tag, const char* uid, const char* account,
                           const char* password, int32_t nSID) {
    if (auto core = hold(h)) core->setConnInfo(tag, uid, account, password, nSID);
}

HB_API int32_t apiConnect(HB_HANDLE h, uint8_t channel) {
    auto core = hold(h);
    // Only a null handle gives -1; 0 is returned whatever connect does, and the disconnect calls
    // below follow the same rule.
    if (!core) return -1;
    core->connect(channel);
    return 0;
}

HB_API int32_t apiDisconnect(HB_HANDLE h, uint8_t stopConnecting) {
    auto core = hold(h);
    if (!core) return -1;
    core->disconnect(stopConnecting != 0);
    return 0;
}

HB_API int32_t apiDisconnect2(HB_HANDLE h) {
    auto core = hold(h);
    if (!core) return -1;
    core->disconnect2();
    return 0;
}

HB_API int32_t apiBeginDisconnect(HB_HANDLE h, uint8_t stopConnecting, tagDisconnParam* p) {
    auto core = hold(h);
    if (!core) return -1;
    core->beginDisconnect(stopConnecting != 0, p);
    return 0;
}

HB_API void apiRegCB_OnAVFrame(HB_HANDLE h, HB_OnAVFrame fn, void* user) {
    if (auto core = hold(h)) core->regOnAVFrame(fn, user);
}

HB_API void apiRegCB_OnStatus(HB_HANDLE h, HB_OnStatus fn, void* user) {
    if (auto core = hold(h)) core->regOnStatus(fn, user);
}

HB_API void apiRegCB_OnRecvIOCtrl(HB_HANDLE h, HB_OnRecvIOCtrl fn, void* user) {
    if (auto core = hold(h)) core->regOnRecvIOCtrl(fn, user);
}

HB_API void apiRegCB_OnRecWrite(HB_HANDLE h, HB_OnRecWrite fn, void* user) {
    if (auto core = hold(h)) core->regOnRecWrite(fn, user);
}

HB_API int32_t apiSendIOCtrl(HB_HANDLE h, int32_t ioType, const uint8_t* data, uint32_t size) {
    auto core = hold(h);
    if (!core) return -1;
    // SendIOCtrl gives -1 for library-managed types, for data over kIOCtrlMaxData and for null
    // data with a nonzero size, and otherwise the channel's result; each call sleeps at least 10
    // ms while it takes the session lock.
    return core->SendIOCtrl(static_cast<uint32_t>(ioType), data, size);
}

HB_API const char* apiGetUID(HB_HANDLE h) {
    auto core = hold(h);
    return core ? core->uid() : nullptr;
}

HB_API void apiGetObjInfo(HB_HANDLE h, uint32_t type, void* out) {
    if (auto core = hold(h)) core->getObjInfo(type, out);
}

HB_API int32_t apiGetLanObj(struct __st_LanSearchInfo* results, int32_t maxCount,
                            int32_t timeoutMs) {
    // The platform is acquired for the search and released after it, whatever the search found; a
    // failed acquire gives -1, and null results or a maxCount of 0 gives 0 without searching.
    if (!halbrisk::acquirePlatform()) return -1;
    int32_t found = 0;
    if (results && maxCount > 0) found = NIMB_Lan_Search(results, maxCount, timeoutMs);
    halbrisk::releasePlatform();
    return found;
}

}  // extern "C"
