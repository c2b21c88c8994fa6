// Feeds arbitrary camera replies to the manager's dispatch, as the reply
// worker hands them over: byte 0 chooses the caller tag (its top bit also
// whether a playback start is awaited), the next two the type (mostly one
// the catalogue handles), the rest is the record. The slots have cameras
// but no connection, so nothing reaches the network. The event list is
// left to grow up to its cap, and every event received is turned into the
// SD-card dialog's row, camera time and all.
#include "camera/remote_event_rows.h"
#include "core/app_folders.h"
#include "core/sys_settings.h"
#include "liveview/video_wnd_mgr.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int32_t kHandled[] = {0x313, 0x319, 0x31B, 0x323, 0x327, 0x329, 0x331,
                                0x333, 0x341, 0x363, 0x373, 0x1FFF, 0x3A1, 0x32B};

CVideoWndMgr& Manager() {
    static std::unique_ptr<CVideoWndMgr> manager = [] {
        static int argc = 1;
        static char name[] = "reply_dispatch_fuzz";
        static char* argv[] = {name, nullptr};
        // The tiles are widgets: they need the widget application, which
        // needs no screen on the offscreen platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
        // A data folder of its own: the event log lands there, not in the
        // user's; the alarm's mail and sound stay off (the settings' defaults).
        const std::string dir = "/tmp/reply_dispatch_fuzz_" + std::to_string(getpid()) + "/";
        std::system(("mkdir -p " + dir).c_str());
        g_csAppData = QString::fromStdString(dir);
        auto m = std::make_unique<CVideoWndMgr>(nullptr, 1);
        for (int i = 0; i < kSlotCount; ++i)
            m->GetDevInfoBy(i)->SetDevInfo(QStringLiteral("Cam"), QStringLiteral("FUZZ-%1").arg(i),
                                           QStringLiteral("admin"), QStringLiteral("pw"), -1);
        return m;
    }();
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    CVideoWndMgr& m = Manager();
    ST_QUEUE_SENDIO node;
    node.nTag = data[0] & 0x7F;
    CDevInfo* slot = m.GetDevPtr(node.nTag);
    if (slot) slot->m_bPlayStartPending = (data[0] & 0x80) != 0;
    const uint16_t t = static_cast<uint16_t>(data[1] | (data[2] << 8));
    node.nIOType = t < 0xF000 ? kHandled[t % (sizeof kHandled / sizeof kHandled[0])] : static_cast<int16_t>(t);
    const size_t n = std::min(size - 3, sizeof node.pIOData);
    node.nIOSize = static_cast<int32_t>(size - 3);  // may claim more than fits: the dispatch clamps
    std::memcpy(node.pIOData, data + 3, n);
    const size_t before = slot ? slot->EventCount() : 0;
    m.DispatchReply(node);
    if (!slot) return 0;
    const size_t after = slot->EventCount();
    if (after > kMaxEventNodes) __builtin_trap();
    // A start answer connects nothing outside the channels 1..31.
    const uint8_t channel = slot->m_byPlayChannel.load();
    if (channel > 31) __builtin_trap();
    slot->m_byPlayChannel = 0;
    if (after > before && node.nIOType == ioctrl::LISTEVENT_RESP) {
        if (auto r = ioctrl::ReadListEventResp(node.pIOData, n)) {
            for (const ioctrl::CamEvent& e : r->events) {
                const remote_events::Row row = remote_events::RowOf({1, r->channel, e});
                // No date, no play.
                if (row.dateTime.isEmpty() && !row.playMark.isEmpty()) __builtin_trap();
            }
        }
    }
    // A full list starts again now and then, so the cap is reached and left.
    if (after == kMaxEventNodes && (data[size - 1] & 1)) slot->ClearEventLinkList();
    return 0;
}
