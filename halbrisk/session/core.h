// CNIMBCore: one session object (one stream channel of one camera over one
// platform session) with its connection procedure, its three disconnect
// sequences, its command channel and the thread slots that the media,
// recording, playback and talk-back parts run their threads in.
//
// Threads and lifetime. Every worker thread holds a strong reference to its
// session, so a session object is never destroyed under a thread that still
// runs; apiReleaseObj drops the caller's reference after joining what it can.
// Each thread run owns a RunContext (its run flag, its channel, its per-run
// state): a run that a bounded stop left behind never sees the flag or the
// buffers of the next run, and it reports nothing more ("silent").
//
// Locks. m_state guards the thread slots and the sequence bookkeeping; it is
// never held while a callback runs or while a thread is joined. The session
// lock (m_sessionLock) spaces the caller's command sends. Connection text is
// guarded by m_infoLock, callback pairs by m_cbLock; everything else that
// other threads read is atomic.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "halbrisk/session.h"
#include "platform/sys/critical_section.h"
#include "platform/sys/event.h"
#include "platform/sys/thread.h"
#include "session/packet_queue.h"

namespace halbrisk {

constexpr size_t kTextFieldWidth = 24;

struct SessionMedia;  // recorders and players, session/session_media.h
namespace record {
class Recorder;
}

// The worker threads of a session, in the order a disconnect joins them. The
// two players come last: no disconnect stops them.
enum class Worker : int {
    Idle,
    ConnectDev,
    RecvIOCtrl,
    RecvVideo,
    RecvAudio,
    SampleAudio,
    SendAudio,
    RecordVideo,
    RecordAudio,
    RecordVideoEvent,
    RecordAudioEvent,
    Playback,
    AudioPlayback,
    Count
};
constexpr int kWorkerCount = static_cast<int>(Worker::Count);
constexpr int kWorkersStoppedByDisconnect = static_cast<int>(Worker::Playback);

// What one run of a worker thread owns. Media threads derive their per-run
// state (buffers, counters) from it.
struct RunContext {
    virtual ~RunContext() = default;
    // Asks the run to end. A thread that waits on something other than its
    // flag (the microphone capture) overrides this to wake itself as well.
    virtual void requestStop() { run.store(false); }
    bool running() const { return run.load(); }

    std::atomic<bool> run{true};
    // Set when a stop stopped waiting for this run: it reports nothing more.
    std::atomic<bool> silent{false};
    // The client channel the run was started on.
    int32_t avChannel = -1;
    // A connect started while a disconnect sequence ran waits for that
    // sequence (its number) to end before it touches the platform.
    uint64_t waitForSequence = 0;
};

struct ConnectRun : RunContext {
    // The platform session id of this run's connect by UID while it is
    // pending (-1 otherwise); a release stops it even when the run was left
    // behind.
    std::atomic<int32_t> pendingId{-1};
};

struct RecvIOCtrlRun : RunContext {
    // Ends the channel's command wait as well, so a disconnect joins the
    // thread at once instead of after the wait's slice.
    void requestStop() override;

    // Signalled by the command-receive thread once it runs; the connect
    // thread waits for it before it sends the audio-format request.
    platform::Event started{platform::Event::Reset::Manual};
};

// The connection record. Text fields are guarded by CNIMBCore::m_infoLock;
// the rest is read by other threads and therefore atomic.
struct ConnInfo {
    char UID[kTextFieldWidth] = {};
    char account[kTextFieldWidth] = {};
    char password[kTextFieldWidth] = {};
    uint8_t sessionInfo[HB_SESSION_INFO_SIZE] = {};

    std::atomic<uint32_t> Tag{0};
    std::atomic<int32_t> nSID{-1};
    std::atomic<int32_t> mnAVChannel{-1};
    std::atomic<uint8_t> StreamIndex{0};
    std::atomic<uint32_t> ServType{0};
    std::atomic<int32_t> mnAVChannelSpeak{-1};
    std::atomic<int32_t> mnNIMBChIdSpeak{-1};
    std::atomic<int32_t> nCodeID_audioSpeak{0};
    std::atomic<int32_t> cameraAudioCodec{0};
    std::atomic<uint8_t> onlineNumber{0};
    std::atomic<uint8_t> sessionMode{255};
    std::atomic<float> FrameRate{0.0f};
    std::atomic<float> ByteRate{0.0f};
    std::atomic<int32_t> totalFrame{0};
    std::atomic<int32_t> Lose{0};
};

class CNIMBCore : public std::enable_shared_from_this<CNIMBCore> {
public:
    // A new session object holding one platform reference; nullptr when the
    // platform cannot be initialised.
    static std::shared_ptr<CNIMBCore> create();
    virtual ~CNIMBCore();

    CNIMBCore(const CNIMBCore&) = delete;
    CNIMBCore& operator=(const CNIMBCore&) = delete;

    HB_HANDLE handle() { return reinterpret_cast<HB_HANDLE>(this); }
    static CNIMBCore* fromHandle(HB_HANDLE h) { return reinterpret_cast<CNIMBCore*>(h); }
    // A strong reference for the duration of a call, so that a release on
    // another thread (or from a callback) cannot destroy the object under it.
    std::shared_ptr<CNIMBCore> keepAlive() { return weak_from_this().lock(); }
    // The live object behind an exported function's handle, held for the
    // call; nullptr for a NULL handle.
    static std::shared_ptr<CNIMBCore> hold(HB_HANDLE h) {
        return h ? fromHandle(h)->keepAlive() : nullptr;
    }

    // --- The exported lifecycle, one function each.
    void setConnInfo(uint32_t tag, const char* uid, const char* account, const char* password,
                     int32_t nSID);
    void connect(uint8_t channel);
    void disconnect(bool stopConnecting);
    void disconnect2();
    void beginDisconnect(bool stopConnecting, const tagDisconnParam* param);
    // Disconnects with stop-connecting, waits for every thread it can (all
    // but the calling one) and drops the caller's reference.
    void release();

    void regOnAVFrame(HB_OnAVFrame fn, void* user);
    void regOnStatus(HB_OnStatus fn, void* user);
    void regOnRecvIOCtrl(HB_OnRecvIOCtrl fn, void* user);
    void regOnRecWrite(HB_OnRecWrite fn, void* user);

    const char* uid() const { return m_info.UID; }
    void getObjInfo(uint32_t type, void* out);

    // --- The command channel.
    // The caller's send: at least 10 ms after the previous one of this
    // session; refuses the managed types and oversized data with -1.
    int32_t SendIOCtrl(uint32_t ioType, const void* data, uint32_t size);
    // The library's own send of a managed type, without the session lock.
    int32_t directSendIOCtrl(uint32_t ioType, const void* data, uint32_t size);
    // Queues a message for ThreadIdle; false when the queue is full (the
    // message is dropped).
    bool queueIOCtrl(uint32_t ioType, const void* data, uint32_t size);

    // --- For the threads of the media, recording, playback and talk-back
    // parts.
    enum class StartResult { Started, AlreadyRunning, Refused, Failed };

    // Makes a start (its messages to the camera and its thread) one step
    // against the disconnect sequences: none is handed out while a sequence
    // runs or after a release began, and a sequence that begins while one is
    // held waits for it before it takes the threads, so the thread it starts
    // is stopped with the rest. Empty (false) when refused. Never hold one
    // while a callback runs.
    class StartTicket {
    public:
        StartTicket() = default;
        StartTicket(StartTicket&& o) noexcept : core_(std::exchange(o.core_, nullptr)) {}
        StartTicket& operator=(StartTicket&&) = delete;
        ~StartTicket() { release(); }
        explicit operator bool() const { return core_ != nullptr; }
        void release();

    private:
        friend class CNIMBCore;
        explicit StartTicket(CNIMBCore* core) : core_(core) {}
        CNIMBCore* core_ = nullptr;
    };
    StartTicket beginStart();

    // Starts body(ctx) on worker slot w. AlreadyRunning when the slot's
    // thread still runs (an ended one is released first); Refused after a
    // release began or while a disconnect sequence runs; Failed when the
    // thread cannot be created (the caller reports (1, -1000)). The context's
    // channel is set to the session's current channel.
    // A start that holds a ticket is never refused.
    StartResult startWorker(Worker w, std::shared_ptr<RunContext> ctx,
                            std::function<void(RunContext&)> body,
                            const StartTicket* ticket = nullptr);
    // Starts a recording of this session's media unless a release began or
    // a disconnect sequence runs (Refused: no run, no file, since that
    // sequence would not stop it). Failed when its writer thread cannot be
    // created (the caller reports (1, -1000)).
    StartResult startRecorder(record::Recorder& recorder, const char* path);
    // Asks the worker of slot w to stop and waits at most waitMs
    // (platform::Event::kInfinite: without limit). A run still going after
    // the wait, or the calling thread's own run, is left behind silent.
    void stopWorker(Worker w, uint32_t waitMs);
    bool workerRunning(Worker w);

    // Status report; nothing when it comes from a run left behind.
    void reportStatus(int kind, int value, const RunContext* from = nullptr);
    // Frame callback; false (nothing called) without a registered callback
    // or from a run left behind.
    bool deliverFrame(char* data, int size, void* frameInfo, const RunContext* from);

    ConnInfo& info() { return m_info; }
    SessionMedia& media() { return *m_media; }
    PacketQueue& outgoingQueue() { return m_outgoing; }
    PacketQueue& microphoneQueue() { return m_micQueue; }
    // Makes a talk-back start (its check, its channel, its start message and
    // both thread starts) one step against other starts and stops. Never
    // held while a callback runs.
    std::mutex& talkLock() { return m_talkLock; }
    // Quality-report period in ms as the camera asked (0 = no reports).
    std::atomic<uint32_t> m_qualityPeriodMs{0};
    // Audio bytes of the current statistics window.
    std::atomic<uint32_t> m_audioBytesInWindow{0};
    // Segment length of regular recordings in ms.
    std::atomic<uint32_t> m_recSegmentMs{1800000};

    // The pending connect id (for tests and the disconnects).
    int32_t pendingConnectId() const { return m_pendingConnectId.load(); }
    // Whether a disconnect sequence runs (for tests).
    bool disconnectRunning() {
        std::lock_guard<std::mutex> lock(m_state);
        return m_sequenceActive;
    }
    // Runs left behind that still run (for tests).
    size_t leftBehindCount();

private:
    CNIMBCore() = default;

    struct Slot {
        platform::Thread thread;
        std::shared_ptr<RunContext> ctx;
    };
    enum class Close { Session, KeepSession };

    // One disconnect sequence. budgetMs < 0 with bounded: nothing is waited
    // for. Reports (0,3) when it closed the platform session. sessionAtBegin
    // (>= 0) is the platform session that was open when an asynchronous
    // disconnect began: that one is closed, whatever the connection
    // information says by then.
    void runDisconnect(bool stopConnecting, Close close, bool bounded, int64_t budgetMs,
                       int32_t sessionAtBegin = -1);
    // Starts a thread in a slot; m_state must be held.
    bool startLocked(Slot& slot, std::shared_ptr<RunContext> ctx,
                     std::function<void(RunContext&)> body);
    // Moves a still running run to the left-behind list; m_state must be
    // held. Ended ones in the list are released on the way.
    void leaveBehindLocked(Slot&& slot, bool silent);
    // The session a disconnect closes, taken out of the object: the
    // connected one if there is one (nSID is cleared with it when it still
    // names it), else whatever nSID names.
    int32_t takeSessionToClose();
    // Joins an unbounded stop's thread, or leaves the caller's own run behind.
    void joinOrLeave(Slot&& slot);
    bool callerIsWorker() const;

    void threadConnectDev(ConnectRun& run);
    void threadRecvIOCtrl(RecvIOCtrlRun& run);
    void threadIdle(RunContext& run);
    void handleIOCtrl(RecvIOCtrlRun& run, uint32_t ioType, char* data, int size);

    Slot& slot(Worker w) { return m_workers[static_cast<int>(w)]; }

    std::shared_ptr<CNIMBCore> m_self;  // the caller's reference
    bool m_platformRef = false;

    std::mutex m_state;
    std::condition_variable m_stateCv;
    std::array<Slot, kWorkerCount> m_workers;
    std::vector<Slot> m_leftBehind;
    std::vector<platform::Thread> m_beginDisconnects;
    bool m_released = false;
    bool m_connectReserved = false;
    bool m_sequenceActive = false;
    int m_startsHeld = 0;  // start tickets out
    uint64_t m_sequenceNumber = 0;

    std::atomic<bool> m_ownsSession{false};
    // The platform session the running channel was started on, from a
    // successful channel start until the disconnect that stops the channel
    // (-1 otherwise). Connection information given meanwhile is for the
    // next connect: it never makes the object forget this session.
    std::atomic<int32_t> m_connectedSession{-1};
    std::atomic<int32_t> m_pendingConnectId{-1};

    platform::CriticalSection m_sessionLock;
    std::mutex m_infoLock;
    std::mutex m_talkLock;
    std::mutex m_cbLock;
    HB_OnAVFrame m_onAVFrame = nullptr;
    void* m_onAVFrameUser = nullptr;
    HB_OnStatus m_onStatus = nullptr;
    void* m_onStatusUser = nullptr;
    HB_OnRecvIOCtrl m_onRecvIOCtrl = nullptr;
    void* m_onRecvIOCtrlUser = nullptr;

    // Where the recorders' writers report. Shared with their report
    // functions, and called under its own lock, so that no report reaches
    // the caller once the object is being destroyed.
    struct RecWriteSink {
        std::mutex lock;
        CNIMBCore* core = nullptr;  // null once the object goes
        HB_OnRecWrite fn = nullptr;
        void* user = nullptr;
    };
    std::shared_ptr<RecWriteSink> m_recWriteSink = std::make_shared<RecWriteSink>();

    ConnInfo m_info;
    std::unique_ptr<SessionMedia> m_media;
    PacketQueue m_outgoing;
    PacketQueue m_micQueue;
};

}  // namespace halbrisk
