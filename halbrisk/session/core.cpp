#include "session/core.h"

#include <algorithm>
#include <cstring>

#include "halbrisk/frame_info.h"
#include "nimb_apis.h"
#include "platform/sys/tick.h"
#include "ravio.h"
#include "record/recorder.h"
#include "session/platform_ref.h"
#include "session/session_media.h"
#include "session/text_field.h"

namespace halbrisk {

namespace {

// The session whose worker thread this is, if any: such a thread must never
// wait for a disconnect sequence, which may be joining it.
thread_local const CNIMBCore* t_workerOf = nullptr;

constexpr int32_t kClientStartTimeoutSec = 30;
// Devices a connect passes over after each refused the password as a LAN
// stand-in taken on first use (as many as one LAN search keeps answers for).
constexpr int kMaxFirstUseRefusals = 16;
constexpr uint32_t kServTypeAdpcmAudio = 0x1000;

}  // namespace

std::shared_ptr<CNIMBCore> CNIMBCore::create() {
    std::shared_ptr<CNIMBCore> core(new CNIMBCore());
    if (!acquirePlatform()) return nullptr;
    core->m_platformRef = true;
    core->m_media = std::make_unique<SessionMedia>(&core->m_recSegmentMs);
    core->m_recWriteSink->core = core.get();
    std::shared_ptr<RecWriteSink> sink = core->m_recWriteSink;
    auto report = [sink](record::RecordingKind kind, record::Recorder::WriteEvent event, int error) {
        std::lock_guard<std::mutex> lock(sink->lock);
        if (!sink->core || !sink->fn) return;
        sink->fn(static_cast<int>(kind), static_cast<int>(event), error, sink->core->handle(),
                 sink->core->m_info.Tag.load(), sink->user);
    };
    for (record::Recorder* r : {&core->m_media->video, &core->m_media->audio, &core->m_media->videoEvent,
                                &core->m_media->audioEvent})
        r->setWriteReport(report);
    core->m_self = core;
    return core;
}

void CNIMBCore::regOnRecWrite(HB_OnRecWrite fn, void* user) {
    std::lock_guard<std::mutex> lock(m_recWriteSink->lock);
    m_recWriteSink->fn = fn;
    m_recWriteSink->user = user;
}

CNIMBCore::~CNIMBCore() {
    {
        // A writer still finishing a run (joined below, with the recorders)
        // reports nothing to a caller whose object is gone.
        std::lock_guard<std::mutex> lock(m_recWriteSink->lock);
        m_recWriteSink->core = nullptr;
    }
    // Every thread held a reference, so none runs any more; the slots hold at
    // most ended threads (or the destroying thread itself, which the Thread
    // lets go).
    m_outgoing.clear();
    m_micQueue.clear();
    if (m_platformRef) releasePlatform();
}

bool CNIMBCore::callerIsWorker() const { return t_workerOf == this; }

// --- Connection information and callbacks.

void CNIMBCore::setConnInfo(uint32_t tag, const char* uid, const char* account,
                            const char* password, int32_t nSID) {
    if (!uid || !account || !password) return;
    std::lock_guard<std::mutex> lock(m_infoLock);
    copyTextField(m_info.UID, kTextFieldWidth, uid);
    copyTextField(m_info.account, kTextFieldWidth, account);
    copyTextField(m_info.password, kTextFieldWidth, password);
    m_info.Tag.store(tag);
    // A session handed over by another object is not this object's to
    // close when a channel start on it fails.
    if (m_info.nSID.exchange(nSID) != nSID) m_ownsSession.store(false);
}

void CNIMBCore::regOnAVFrame(HB_OnAVFrame fn, void* user) {
    std::lock_guard<std::mutex> lock(m_cbLock);
    m_onAVFrame = fn;
    m_onAVFrameUser = user;
}

void CNIMBCore::regOnStatus(HB_OnStatus fn, void* user) {
    std::lock_guard<std::mutex> lock(m_cbLock);
    m_onStatus = fn;
    m_onStatusUser = user;
}

void CNIMBCore::regOnRecvIOCtrl(HB_OnRecvIOCtrl fn, void* user) {
    std::lock_guard<std::mutex> lock(m_cbLock);
    m_onRecvIOCtrl = fn;
    m_onRecvIOCtrlUser = user;
}

void CNIMBCore::reportStatus(int kind, int value, const RunContext* from) {
    if (from && from->silent.load()) return;
    HB_OnStatus fn;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_cbLock);
        fn = m_onStatus;
        user = m_onStatusUser;
    }
    if (fn) fn(kind, value, handle(), m_info.Tag.load(), user);
}

bool CNIMBCore::deliverFrame(char* data, int size, void* frameInfo, const RunContext* from) {
    if (from && from->silent.load()) return false;
    HB_OnAVFrame fn;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_cbLock);
        fn = m_onAVFrame;
        user = m_onAVFrameUser;
    }
    if (!fn) return false;
    fn(data, size, frameInfo, AV_FRAME_INFO_SIZE, m_info.Tag.load(), user);
    return true;
}

namespace {
// Items go out by copy: the caller's buffer need not be aligned.
template <class T>
void putItem(void* out, T value) {
    std::memcpy(out, &value, sizeof value);
}
}  // namespace

void CNIMBCore::getObjInfo(uint32_t type, void* out) {
    if (!out) return;
    switch (type) {
        case HB_INFO_ONLINE_NUMBER: putItem(out, m_info.onlineNumber.load()); break;
        case HB_INFO_SESSION_MODE: putItem(out, m_info.sessionMode.load()); break;
        case HB_INFO_FRAME_RATE: putItem(out, m_info.FrameRate.load()); break;
        case HB_INFO_BYTE_RATE: putItem(out, m_info.ByteRate.load()); break;
        case HB_INFO_SESSION_INFO: {
            std::lock_guard<std::mutex> lock(m_infoLock);
            std::memcpy(out, m_info.sessionInfo, HB_SESSION_INFO_SIZE);
            break;
        }
        case HB_INFO_TOTAL_FRAMES: putItem(out, m_info.totalFrame.load()); break;
        case HB_INFO_LOST_FRAMES: putItem(out, m_info.Lose.load()); break;
        case HB_INFO_SERV_TYPE: putItem(out, m_info.ServType.load()); break;
        case HB_INFO_SESSION_ID: putItem(out, m_info.nSID.load()); break;
        default: break;
    }
}

// --- Worker slots.

bool CNIMBCore::startLocked(Slot& slot, std::shared_ptr<RunContext> ctx,
                            std::function<void(RunContext&)> body) {
    ctx->avChannel = m_info.mnAVChannel.load();
    std::shared_ptr<CNIMBCore> self = shared_from_this();
    bool ok = slot.thread.start([self, ctx, body = std::move(body)]() {
        t_workerOf = self.get();
        body(*ctx);
        t_workerOf = nullptr;
    });
    if (ok) slot.ctx = std::move(ctx);
    return ok;
}

CNIMBCore::StartTicket CNIMBCore::beginStart() {
    std::lock_guard<std::mutex> lock(m_state);
    if (m_released || m_sequenceActive) return StartTicket();
    ++m_startsHeld;
    return StartTicket(this);
}

void CNIMBCore::StartTicket::release() {
    CNIMBCore* core = std::exchange(core_, nullptr);
    if (!core) return;
    {
        std::lock_guard<std::mutex> lock(core->m_state);
        --core->m_startsHeld;
    }
    core->m_stateCv.notify_all();
}

CNIMBCore::StartResult CNIMBCore::startWorker(Worker w, std::shared_ptr<RunContext> ctx,
                                              std::function<void(RunContext&)> body,
                                              const StartTicket* ticket) {
    std::lock_guard<std::mutex> lock(m_state);
    const bool held = ticket && ticket->core_ == this;
    if (!held && (m_released || m_sequenceActive)) return StartResult::Refused;
    Slot& s = slot(w);
    if (s.thread.held()) {
        if (s.thread.running()) return StartResult::AlreadyRunning;
        s.thread.join();  // ended on its own; only its exit remains
        s.ctx.reset();
    }
    return startLocked(s, std::move(ctx), std::move(body)) ? StartResult::Started
                                                            : StartResult::Failed;
}

bool CNIMBCore::workerRunning(Worker w) {
    std::lock_guard<std::mutex> lock(m_state);
    return slot(w).thread.running();
}

void CNIMBCore::leaveBehindLocked(Slot&& s, bool silent) {
    if (!s.thread.held()) return;
    if (silent && s.ctx) s.ctx->silent.store(true);
    // Release the runs that have ended since they were left behind, so the
    // list stays short however often runs are left.
    for (auto it = m_leftBehind.begin(); it != m_leftBehind.end();) {
        if (!it->thread.running()) {
            it->thread.join();
            it = m_leftBehind.erase(it);
        } else {
            ++it;
        }
    }
    m_leftBehind.push_back(std::move(s));
}

void CNIMBCore::joinOrLeave(Slot&& s) {
    if (!s.thread.held()) return;
    if (s.thread.isCurrent()) {
        std::lock_guard<std::mutex> lock(m_state);
        leaveBehindLocked(std::move(s), false);
        return;
    }
    s.thread.join();
}

void CNIMBCore::stopWorker(Worker w, uint32_t waitMs) {
    Slot taken;
    {
        std::lock_guard<std::mutex> lock(m_state);
        taken = std::move(slot(w));
    }
    if (!taken.thread.held()) return;
    if (taken.ctx) taken.ctx->requestStop();
    if (waitMs == platform::Event::kInfinite) {
        joinOrLeave(std::move(taken));
        return;
    }
    if (taken.thread.waitFor(waitMs)) return;
    std::lock_guard<std::mutex> lock(m_state);
    leaveBehindLocked(std::move(taken), true);
}

size_t CNIMBCore::leftBehindCount() {
    std::lock_guard<std::mutex> lock(m_state);
    size_t n = 0;
    for (auto& s : m_leftBehind)
        if (s.thread.running()) ++n;
    return n;
}

// --- Connect.

void CNIMBCore::connect(uint8_t channel) {
    m_info.StreamIndex.store(channel);
    {
        std::lock_guard<std::mutex> lock(m_state);
        if (m_released || m_connectReserved || slot(Worker::ConnectDev).thread.held()) return;
        // Reserved while (0,1) is reported, so that a second connect from
        // another thread or from the callback starts nothing.
        m_connectReserved = true;
    }
    reportStatus(HB_STATUS_KIND_STATE, HB_STATE_CONNECTING);
    bool started;
    {
        std::lock_guard<std::mutex> lock(m_state);
        m_connectReserved = false;
        if (m_released) return;
        auto run = std::make_shared<ConnectRun>();
        if (m_sequenceActive) run->waitForSequence = m_sequenceNumber;
        started = startLocked(slot(Worker::ConnectDev), run, [this](RunContext& ctx) {
            threadConnectDev(static_cast<ConnectRun&>(ctx));
        });
    }
    if (!started) reportStatus(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START);
}

void CNIMBCore::threadConnectDev(ConnectRun& run) {
    if (run.waitForSequence) {
        std::unique_lock<std::mutex> lock(m_state);
        m_stateCv.wait(lock, [&] {
            return !m_sequenceActive || m_sequenceNumber != run.waitForSequence;
        });
    }
    if (!run.running()) return;

    char uid[kTextFieldWidth], account[kTextFieldWidth], password[kTextFieldWidth];
    {
        std::lock_guard<std::mutex> lock(m_infoLock);
        std::memcpy(uid, m_info.UID, sizeof uid);
        std::memcpy(account, m_info.account, sizeof account);
        std::memcpy(password, m_info.password, sizeof password);
    }
    const int32_t givenSID = m_info.nSID.load();

    // Choose the platform session: a new one by UID, or the one given. A
    // device the LAN named, whose key was taken on first use, may be a
    // stand-in for the camera: when it refuses the password, the connect
    // goes on with the next device the LAN names under another key, or the
    // masters' way, and reports the refusal only when none is left.
    int32_t sid = -1;
    bool openedHere = false;
    int32_t refusedFirstUse = -1;  // such a refused session, still open for its keys
    uint8_t sessionInfo[HB_SESSION_INFO_SIZE] = {};
    uint32_t servType = 0;
    int32_t resend = 0;
    int32_t channel = -1;
    for (int round = 0;; ++round) {
        openedHere = false;
        if (givenSID >= 0) {
            sid = givenSID;
        } else if (uid[0] == '\0') {
            sid = HB_ERR_EMPTY_UID;
        } else {
            int32_t fresh = NIMB_Get_SessionID();
            if (fresh >= 0 && refusedFirstUse >= 0 && NIMB_Connect_Skip_Keys_Of(fresh, refusedFirstUse) != 0)
                fresh = RAV_ER_WRONG_VIEWACCorPWD;  // nothing left to skip to
            if (refusedFirstUse >= 0) NIMB_Session_Close(refusedFirstUse);
            refusedFirstUse = -1;
            if (fresh < 0) {
                sid = fresh;
            } else {
                run.pendingId.store(fresh);
                m_pendingConnectId.store(fresh);
                // A disconnect clears the run flag before it reads the pending
                // id: either it saw this id (and its stop reaches the connect,
                // even one not yet begun), or the flag is seen cleared here.
                if (!run.running()) {
                    run.pendingId.store(-1);
                    return;
                }
                sid = NIMB_Connect_ByUID_Parallel(uid, fresh);
                openedHere = sid >= 0;
                run.pendingId.store(openedHere ? sid : -1);
                if (!run.silent.load()) m_pendingConnectId.store(openedHere ? sid : -1);
            }
        }
        auto closeIfOpenedHere = [&] {
            if (openedHere) NIMB_Session_Close(sid);
        };

        if (sid < 0 && round == 0) {
            reportStatus(HB_STATUS_KIND_ERROR, sid, &run);
            return;  // failed: the connect slot stays held until a disconnect
        }
        if (sid >= 0 && !run.running()) {
            closeIfOpenedHere();
            return;
        }

        // A later round that found no way left: the refusal stands (a stop
        // is still a stop).
        int32_t rc = sid >= 0                           ? NIMB_Session_Check(sid, sessionInfo)
                     : sid == NIMB_ER_CONNECT_STOPPED ? sid
                                                      : RAV_ER_WRONG_VIEWACCorPWD;
        if (sid >= 0 && rc != 0) {
            // A session this run opened would otherwise stay open with nobody
            // to close it: nSID does not name it.
            closeIfOpenedHere();
            if (round == 0) {
                reportStatus(HB_STATUS_KIND_ERROR, rc, &run);
                return;
            }
            rc = RAV_ER_WRONG_VIEWACCorPWD;
        }
        if (rc == 0) {
            {
                std::lock_guard<std::mutex> lock(m_infoLock);
                std::memcpy(m_info.sessionInfo, sessionInfo, sizeof sessionInfo);
            }
            m_info.sessionMode.store(sessionInfo[0]);
            if (!run.running()) {
                closeIfOpenedHere();
                return;
            }
            channel = ravClientStart2(sid, account, password, kClientStartTimeoutSec, &servType,
                                      m_info.StreamIndex.load(), &resend);
            if (channel == RAV_ER_WRONG_VIEWACCorPWD && openedHere && sessionInfo[2] == 1 &&
                round < kMaxFirstUseRefusals && run.running()) {
                refusedFirstUse = sid;
                continue;
            }
        } else {
            channel = rc;
        }
        break;
    }
    if (channel < 0) {
        // Only a session this object opened is closed: a shared one carries
        // the camera's other channels.
        bool own = openedHere || m_ownsSession.load();
        if (own && sid >= 0) NIMB_Session_Close(sid);
        {
            std::lock_guard<std::mutex> lock(m_state);
            if (run.running()) {
                // Back to idle at once: a new connect may start right away.
                m_info.nSID.store(-1);
                m_ownsSession.store(false);
                Slot& s = slot(Worker::ConnectDev);
                if (s.thread.isCurrent()) leaveBehindLocked(std::move(s), false);
            }
        }
        reportStatus(HB_STATUS_KIND_ERROR, channel, &run);
        return;
    }
    auto closeIfOpenedHere = [&] {
        if (openedHere) NIMB_Session_Close(sid);
    };

    {
        std::lock_guard<std::mutex> lock(m_state);
        if (!run.running()) {
            // A disconnect came while the channel started: it found nothing
            // to stop, so this run undoes its own work.
            ravClientStop(channel);
            closeIfOpenedHere();
            return;
        }
        m_info.nSID.store(sid);
        m_connectedSession.store(sid);
        if (openedHere) m_ownsSession.store(true);
        m_info.mnAVChannel.store(channel);
        m_info.ServType.store(servType);
        int32_t codec = (servType & kServTypeAdpcmAudio) ? MEDIA_CODEC_AUDIO_ADPCM
                                                         : MEDIA_CODEC_AUDIO_SPEEX;
        m_info.cameraAudioCodec.store(codec);
        m_info.nCodeID_audioSpeak.store(codec);
    }

    // The command threads.
    std::shared_ptr<RecvIOCtrlRun> ioRun;
    bool ioFailed = false;
    {
        std::lock_guard<std::mutex> lock(m_state);
        Slot& s = slot(Worker::RecvIOCtrl);
        if (run.running() && !m_released && !s.thread.running()) {
            if (s.thread.held()) s.thread.join();
            ioRun = std::make_shared<RecvIOCtrlRun>();
            if (!startLocked(s, ioRun, [this](RunContext& ctx) {
                    threadRecvIOCtrl(static_cast<RecvIOCtrlRun&>(ctx));
                })) {
                ioRun.reset();
                ioFailed = true;
            }
        }
    }
    if (ioFailed) {
        reportStatus(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START, &run);
    } else if (ioRun) {
        ioRun->started.wait();
        uint8_t request[8] = {};
        hbPutU32LE(request, m_info.StreamIndex.load());
        SendIOCtrl(IOTYPE_CAM_GETAUDIOOUTFORMAT_REQ, request, sizeof request);
        bool idleFailed = false;
        {
            std::lock_guard<std::mutex> lock(m_state);
            Slot& s = slot(Worker::Idle);
            if (run.running() && !m_released && !s.thread.held())
                idleFailed = !startLocked(s, std::make_shared<RunContext>(),
                                          [this](RunContext& ctx) { threadIdle(ctx); });
        }
        if (idleFailed) reportStatus(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START, &run);
    }
    reportStatus(HB_STATUS_KIND_STATE, HB_STATE_CONNECTED, &run);
}

// --- Disconnect.

void CNIMBCore::runDisconnect(bool stopConnecting, Close close, bool bounded, int64_t budgetMs,
                              int32_t sessionAtBegin) {
    std::array<Slot, kWorkersStoppedByDisconnect> taken;
    {
        std::unique_lock<std::mutex> lock(m_state);
        if (m_sequenceActive) {
            // A thread that the running sequence may be joining must not wait
            // for it; that sequence is doing this one's work anyway.
            if (callerIsWorker()) return;
            m_stateCv.wait(lock, [&] { return !m_sequenceActive; });
        }
        m_sequenceActive = true;
        ++m_sequenceNumber;
        // A start already under way finishes first, so that what it starts
        // is taken below (no new one begins now).
        m_stateCv.wait(lock, [&] { return m_startsHeld == 0; });
        // Clearing the flags and taking the threads in one step: no thread
        // started after this point can be missed by the joins below.
        for (int i = 0; i < kWorkersStoppedByDisconnect; ++i) {
            taken[i] = std::move(m_workers[i]);
            if (taken[i].ctx) taken[i].ctx->requestStop();
        }
        if (m_media) m_media->clearRecorderFlags();
    }

    if (stopConnecting) {
        int32_t pending = m_pendingConnectId.load();
        if (pending != -1) NIMB_Connect_Stop_BySID(pending);
    }

    // The joins, in slot order, within one budget when bounded.
    int64_t remaining = budgetMs;
    for (Slot& s : taken) {
        if (!s.thread.held()) continue;
        if (!bounded) {
            joinOrLeave(std::move(s));
            continue;
        }
        bool ended = false;
        if (remaining >= 0) {
            uint32_t started = platform::TickCount();
            ended = s.thread.waitFor(static_cast<uint32_t>(std::min<int64_t>(remaining, 0xFFFFFFFEu)));
            remaining -= platform::TicksSince(started);
        }
        if (!ended) {
            std::lock_guard<std::mutex> lock(m_state);
            leaveBehindLocked(std::move(s), true);
        }
    }
    // The four recorders' writers come last in the join order; they run
    // threads of their own rather than worker slots.
    if (m_media) m_media->joinRecorders(bounded, remaining);

    int32_t channel = m_info.mnAVChannel.exchange(-1);
    if (channel >= 0) ravClientStop(channel);

    int32_t closed = -1;
    if (close == Close::Session) {
        // Connection information given since an asynchronous disconnect
        // began (it took its session out then) stays as it is.
        closed = sessionAtBegin >= 0 ? sessionAtBegin : takeSessionToClose();
        if (closed >= 0) {
            NIMB_Session_Close(closed);
            m_ownsSession.store(false);
        }
    } else if (int32_t kept = m_connectedSession.exchange(-1); kept >= 0) {
        // A kept session stays named, so that the next connect reuses it and
        // a later apiDisconnect closes it.
        m_info.nSID.store(kept);
    }

    {
        std::lock_guard<std::mutex> lock(m_state);
        m_sequenceActive = false;
    }
    m_stateCv.notify_all();
    if (closed >= 0) reportStatus(HB_STATUS_KIND_STATE, HB_STATE_CLOSED);
}

int32_t CNIMBCore::takeSessionToClose() {
    const int32_t connected = m_connectedSession.exchange(-1);
    if (connected < 0) return m_info.nSID.exchange(-1);
    int32_t named = connected;
    m_info.nSID.compare_exchange_strong(named, -1);
    return connected;
}

void CNIMBCore::disconnect(bool stopConnecting) {
    runDisconnect(stopConnecting, Close::Session, false, 0);
}

void CNIMBCore::disconnect2() { runDisconnect(false, Close::KeepSession, false, 0); }

void CNIMBCore::beginDisconnect(bool stopConnecting, const tagDisconnParam* param) {
    // The caller's record is copied now; nothing reads it later.
    const bool bounded = param != nullptr;
    const int64_t budget = param ? param->timeout : 0;
    auto callback = param ? param->callback : nullptr;
    const long user = param ? param->user : 0;
    bool started;
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> lock(m_state);
        if (m_released) return;
        // The session open now is the one this disconnect closes: it is taken
        // out of the connection information at once, so connection
        // information given before the sequence gets to it can neither make
        // it forget that session nor have it closed twice.
        const int32_t sessionAtBegin = takeSessionToClose();
        run = [this, stopConnecting, bounded, budget, callback, user, sessionAtBegin] {
            runDisconnect(stopConnecting, Close::Session, bounded, budget, sessionAtBegin);
            if (callback) callback(0, user);
        };
        std::erase_if(m_beginDisconnects, [](platform::Thread& t) {
            if (t.running()) return false;
            t.join();
            return true;
        });
        platform::Thread t;
        std::shared_ptr<CNIMBCore> self = shared_from_this();
        started = t.start([self, run] { run(); });
        if (started) m_beginDisconnects.push_back(std::move(t));
    }
    // Without a thread of its own the sequence runs here, and the caller
    // still gets its completion callback.
    if (!started) run();
}

void CNIMBCore::release() {
    {
        std::lock_guard<std::mutex> lock(m_state);
        if (m_released) return;
        m_released = true;
    }
    // No disconnect stops the players, so the release does it first: no
    // frame is delivered from them once the object is going away.
    if (m_media) {
        m_media->videoPlayer.stop();
        m_media->audioPlayer.stop();
    }
    runDisconnect(true, Close::Session, false, 0);

    // Asynchronous disconnects still under way, then the runs that bounded
    // stops left behind: after this no thread but the caller's own uses the
    // object. A worker thread of this session waits for none of them (an
    // asynchronous sequence may be joining it); each holds its own reference,
    // and the last one to end destroys the object.
    if (callerIsWorker()) {
        std::shared_ptr<CNIMBCore> self;
        std::lock_guard<std::mutex> lock(m_state);
        self.swap(m_self);
        return;  // the lock is released before self lets go
    }
    std::vector<platform::Thread> async;
    {
        std::lock_guard<std::mutex> lock(m_state);
        async = std::move(m_beginDisconnects);
    }
    for (auto& t : async) t.join();  // the calling thread itself is let go
    std::vector<Slot> behind;
    {
        std::lock_guard<std::mutex> lock(m_state);
        behind = std::move(m_leftBehind);
    }
    for (auto& s : behind) {
        if (auto* connectRun = dynamic_cast<ConnectRun*>(s.ctx.get())) {
            int32_t pending = connectRun->pendingId.load();
            if (pending != -1) NIMB_Connect_Stop_BySID(pending);
        }
        s.thread.join();
    }
    std::shared_ptr<CNIMBCore> self;
    {
        std::lock_guard<std::mutex> lock(m_state);
        self = std::move(m_self);
    }
    // self goes out of scope here; the object lives on only while a caller's
    // keepAlive() or the calling worker thread still holds it.
}

}  // namespace halbrisk
