// The command channel of a session: the caller's locked send, the library's
// direct and queued sends, ThreadIdle that drains the queue, and
// ThreadRecvIOCtrl that receives every message from the camera.
#include <algorithm>
#include <cstdint>

#include "halbrisk/frame_info.h"
#include "platform/sys/tick.h"
#include "ravio.h"
#include "session/core.h"
#include "session/ioctrl_item.h"

namespace halbrisk {

namespace {

constexpr uint32_t kSendSpacingMs = 10;
constexpr uint32_t kIdlePeriodMs = 40;
constexpr uint32_t kRecvWaitMs = 1000;
// After a receive error the next receive waits this long, so a channel that
// fails at once on every call does not turn the loop into a busy spin.
constexpr uint32_t kRecvErrorPauseMs = 100;
constexpr int32_t kNegativePeriodSec = 2;

}  // namespace

int32_t CNIMBCore::SendIOCtrl(uint32_t ioType, const void* data, uint32_t size) {
    // Take the session lock by polling, sleeping after every attempt (the
    // successful one included): sends of one session are spaced by at least
    // the sleep.
    for (;;) {
        bool taken = m_sessionLock.try_lock();
        platform::SleepMs(kSendSpacingMs);
        if (taken) break;
    }
    int32_t rc;
    if (isManagedIOType(ioType) || size > kIOCtrlMaxData || (!data && size > 0))
        rc = -1;
    else
        rc = ravSendIOCtrl(m_info.mnAVChannel.load(), ioType, static_cast<const char*>(data),
                           static_cast<int32_t>(size));
    m_sessionLock.unlock();
    return rc;
}

int32_t CNIMBCore::directSendIOCtrl(uint32_t ioType, const void* data, uint32_t size) {
    if (size > kIOCtrlMaxData || (!data && size > 0)) return -1;
    return ravSendIOCtrl(m_info.mnAVChannel.load(), ioType, static_cast<const char*>(data),
                         static_cast<int32_t>(size));
}

bool CNIMBCore::queueIOCtrl(uint32_t ioType, const void* data, uint32_t size) {
    std::vector<uint8_t> item = encodeIOCtrlSendItem(ioType, data, size);
    return m_outgoing.push(item.data(), item.size());
}

void CNIMBCore::threadIdle(RunContext& run) {
    std::vector<uint8_t> block;
    while (run.running()) {
        IOCtrlSendItemView item;
        if (m_outgoing.pop(block) && decodeIOCtrlSendItem(block, item))
            ravSendIOCtrl(run.avChannel, item.ioType, reinterpret_cast<const char*>(item.data),
                          static_cast<int32_t>(item.size));
        platform::SleepMs(kIdlePeriodMs);
    }
}

void RecvIOCtrlRun::requestStop() {
    run.store(false);
    // The flag first: the ended wait is seen as the stop it is and reports
    // nothing.
    ravClientStopRecvIOCtrl(avChannel);
}

void CNIMBCore::threadRecvIOCtrl(RecvIOCtrlRun& run) {
    run.started.set();
    char buffer[kIOCtrlMaxData];
    while (run.running()) {
        uint32_t ioType = 0;
        int32_t n = ravRecvIOCtrl(run.avChannel, &ioType, buffer, sizeof buffer, kRecvWaitMs);
        if (!run.running()) break;
        if (n < 0) {
            if (n == RAV_ER_TIMEOUT) continue;
            if (n == RAV_ER_DATA_NOREADY || n == RAV_ER_SESSION_CLOSE_BY_REMOTE ||
                n == RAV_ER_REMOTE_TIMEOUT_DISCONNECT)
                reportStatus(HB_STATUS_KIND_ERROR, n, &run);
            platform::SleepMs(kRecvErrorPauseMs);
            continue;
        }
        handleIOCtrl(run, ioType, buffer, std::min<int32_t>(n, sizeof buffer));
    }
}

void CNIMBCore::handleIOCtrl(RecvIOCtrlRun& run, uint32_t ioType, char* data, int size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (ioType == IOTYPE_CAM_QUALITY_REPORT_REQ) {
        // Consumed here, never passed on. A request too short to name a
        // period asks for nothing.
        if (size < 8) return;
        int32_t period = static_cast<int32_t>(hbGetU32LE(bytes + 4));
        if (period < 0) period = kNegativePeriodSec;
        uint64_t periodMs = static_cast<uint64_t>(period) * 1000u;
        m_qualityPeriodMs.store(static_cast<uint32_t>(std::min<uint64_t>(periodMs, UINT32_MAX)));
        uint8_t reply[8] = {};
        hbPutU32LE(reply + 4, static_cast<uint32_t>(period));
        queueIOCtrl(IOTYPE_CAM_QUALITY_REPORT_RESP, reply, sizeof reply);
        return;
    }
    if (ioType == IOTYPE_CAM_GETAUDIOOUTFORMAT_RESP && size >= 8 &&
        hbGetU32LE(bytes) == m_info.StreamIndex.load())
        m_info.nCodeID_audioSpeak.store(static_cast<int32_t>(hbGetU32LE(bytes + 4)));

    if (run.silent.load()) return;
    HB_OnRecvIOCtrl fn;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_cbLock);
        fn = m_onRecvIOCtrl;
        user = m_onRecvIOCtrlUser;
    }
    if (fn) fn(static_cast<int>(ioType), data, size, handle(), m_info.Tag.load(), user);
}

}  // namespace halbrisk
