/*
 * Routes each command message a channel receives to a handler keyed by message type; Commands'
 * constructor builds the whole table. Catalogue requests go through catalogueReplies, SD-card play
 * and media start/stop go to SdPlayback first and otherwise to live Media, test messages drive
 * media and sessions, and speaker start/stop run a talk-back thread that decodes audio into files.
 * Every reply passes through sendReply, which applies a "fault.<type>" state entry. DelayedWork
 * runs held replies and session closes on one thread, and channelStarted/channelEnded keep a
 * per-session channel count from which Wi-Fi rejoin and firmware restart take the sessions they
 * close.
 */
#include "commands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>

#include "camera.h"
#include "firmware_update.h"
#include "halbrisk/audio_codecs.h"
#include "halbrisk/frame_info.h"
#include "media.h"
#include "sd_playback.h"
#include "nimb_apis.h"
#include "ravio_device.h"

namespace camsim {

namespace {
// Little-endian like readU32, but the test handlers give each field its own default when the
// record is too short.
uint32_t u32At(const uint8_t* d, size_t len, size_t off, uint32_t fallback) {
    if (off + 4 > len) return fallback;
    return static_cast<uint32_t>(d[off]) | static_cast<uint32_t>(d[off + 1]) << 8 |
           static_cast<uint32_t>(d[off + 2]) << 16 | static_cast<uint32_t>(d[off + 3]) << 24;
}

// An 8-byte record of two little-endian u32, sent at once with no fault handling.
void sendPair(const ChannelContext& c, uint32_t type, uint32_t first, uint32_t second) {
    char b[8];
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>(first >> (8 * i));
        b[4 + i] = static_cast<char>(second >> (8 * i));
    }
    ravSendIOCtrl(c.avIndex, type, b, 8);
}

// Two lowercase hex digits per byte, for the command log.
std::string hex(const uint8_t* d, size_t len) {
    static const char* k = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(k[d[i] >> 4]);
        s.push_back(k[d[i] & 15]);
    }
    return s;
}
}  // namespace

// The decoders of one talk-back run: a camera hears each run from the start.
class TalkDecoder {
public:
    // ADPCM state is reset when each run starts; the Speex and G.726 states are created on the
    // first frame of their codec and freed with the decoder.
    TalkDecoder() { adpcmResetDecode(); }
    ~TalkDecoder() {
        if (speex_) speexDecDeinit(&speex_);
        g726_state_destroy(&g726_);
    }
    // Decodes one frame into pcm (8 kHz mono 16-bit); false for a codec
    // the camera cannot play.
    bool decode(uint16_t codec, const uint8_t* data, size_t len, std::vector<int16_t>& pcm) {
        // 5120 matches the talk thread's receive buffer.
        const int n = static_cast<int>(std::min<size_t>(len, 5120));
        switch (codec) {
            case MEDIA_CODEC_AUDIO_G711U:
            case MEDIA_CODEC_AUDIO_G711A:
                // G.711 yields one sample per byte, ADPCM two, raw PCM one per two bytes (a
                // trailing odd byte is ignored).
                pcm.resize(static_cast<size_t>(n));
                G711_Decode(pcm.data(), data, n, codec == MEDIA_CODEC_AUDIO_G711U ? 1 : 0);
                return true;
            case MEDIA_CODEC_AUDIO_ADPCM:
                pcm.resize(2 * static_cast<size_t>(n));
                adpcmDecode(data, n, pcm.data());
                return true;
            case MEDIA_CODEC_AUDIO_PCM:
                pcm.resize(static_cast<size_t>(n) / 2);
                std::memcpy(pcm.data(), data, pcm.size() * 2);
                return true;
            case MEDIA_CODEC_AUDIO_SPEEX: {
                if (!speex_) {
                    int rate = 8000, err = 0;
                    speex_ = speexDecInit(0, &rate, &err);
                    if (!speex_) return false;
                }
                // A Speex frame counts only when it decodes to 160 samples, i.e. 320 bytes.
                pcm.resize(160);
                return speexDecode(speex_, data, n, pcm.data()) == 320;
            }
            case MEDIA_CODEC_AUDIO_G726: {
                // A failed state creation reports the frame as unplayable; the next G.726 frame
                // tries again.
                if (!g726_ && !g726_state_create(0, 2, &g726_)) return false;
                pcm.resize(8 * static_cast<size_t>(n));  // 16 kbit/s: four samples a byte
                int out = 0;
                g726_decode(g726_, data, static_cast<unsigned>(n), pcm.data(), &out);
                // out is in bytes, so half of it is the sample count.
                pcm.resize(static_cast<size_t>(out) / 2);
                return true;
            }
            default:
                return false;
        }
    }

private:
    hSpeexDec speex_ = nullptr;
    void* g726_ = nullptr;
};

// Work done later by one thread: replies held back by a "delay:N" fault
// (dropped when their channel ends first) and the sessions' end after a
// Wi-Fi change.
class DelayedWork {
public:
    // thread_ is declared last, so the mutex, condition variable, flag and queue exist before run
    // starts.
    DelayedWork() : thread_([this] { run(); }) {}
    // Pending work is discarded, not run; join waits only for work already running.
    ~DelayedWork() {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // av: the channel the work belongs to, -1 for none.
    void add(int32_t av, std::function<void()> work, std::chrono::milliseconds delay) {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            // Ordered by due time; work with equal times runs in the order added.
            due_.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(av, std::move(work)));
        }
        wake_.notify_all();
    }
    // Channel work runs under mutex_, so once this returns none of that channel's work is running
    // or will run.
    void channelEnded(int32_t av) {
        std::lock_guard<std::mutex> lk(mutex_);
        for (auto it = due_.begin(); it != due_.end();) it = it->second.first == av ? due_.erase(it) : std::next(it);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(mutex_);
        while (!stopping_) {
            if (due_.empty()) {
                wake_.wait(lk);
                continue;
            }
            auto first = due_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                // A copy: the node may be erased while the lock is released.
                const auto due = first->first;
                // Wakes at the due time or on any add; the loop re-reads the first entry, since an
                // earlier one may have been added or this one erased.
                wake_.wait_until(lk, due);
                continue;
            }
            const int32_t av = first->second.first;
            auto work = std::move(first->second.second);
            due_.erase(first);
            if (av >= 0) {
                work();  // under the lock, so that its channel cannot end meanwhile
                continue;
            }
            // Work without a channel (session closes) runs without the lock, so add and
            // channelEnded on other threads are not held up meanwhile.
            lk.unlock();
            work();
            lk.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<int32_t, std::function<void()>>> due_;
    std::thread thread_;
};

// The state is loaded before anything that reads it; a load or firmware start failure only clears
// ready_. DelayedWork and SdPlayback are made before the catalogue handlers and the firmware
// update, whose callbacks use them.
Commands::Commands(const Options& o) : defaultPassword_(o.password), qualityPeriod_(o.qualityPeriod) {
    if (!o.statePath.empty()) {
        std::string error;
        ready_ = state_.load(o.statePath, &error);
        if (!ready_) std::fprintf(stderr, "camsim: %s\n", error.c_str());
    }
    delayed_ = std::make_unique<DelayedWork>();
    playback_ = std::make_unique<SdPlayback>(
        state_, [this](const std::string& line) { log(line); },
        [this](int32_t av, const Reply& r) { sendReply(av, r); });
    addCatalogueHandlers();
    firmware_ = std::make_unique<FirmwareUpdate>(
        o.firmware, state_, [this](const std::string& line) { log(line); },
        [this](long long ms) { closeSessionsAfter(ms, "firmware restart"); });
    if (!firmware_->start()) ready_ = false;
    handlers_[kSetFwUpgradeReq] = [this](ChannelContext&, Media&, const uint8_t* d, size_t n) {
        firmware_->upgradeRequest(d, n);
    };
    if (!o.commandLog.empty()) {
        log_ = std::fopen(o.commandLog.c_str(), "a");
        if (log_ == nullptr) std::fprintf(stderr, "camsim: cannot write %s\n", o.commandLog.c_str());
    }
    // An empty path means no file and no message.
    auto openFor = [](const std::string& path, const char* mode) -> FILE* {
        if (path.empty()) return nullptr;
        FILE* f = std::fopen(path.c_str(), mode);
        if (f == nullptr) std::fprintf(stderr, "camsim: cannot write %s\n", path.c_str());
        return f;
    };
    talkOut_ = openFor(o.talkOut, "ab");
    talkLog_ = openFor(o.talkLog, "a");
    // Sends the payload back unchanged.
    handlers_[kTestEcho] = [](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        ravSendIOCtrl(c.avIndex, kTestEchoReply, reinterpret_cast<const char*>(d), static_cast<int32_t>(n));
    };
    // Each of the three words missing from a short record takes its default (1, 4000, 5).
    handlers_[kTestSendFrames] = [](ChannelContext&, Media& m, const uint8_t* d, size_t n) {
        m.startVideo(u32At(d, n, 0, 1), u32At(d, n, 4, 4000), u32At(d, n, 8, 5));
    };
    handlers_[kTestSendAudio] = [](ChannelContext&, Media& m, const uint8_t* d, size_t n) {
        m.startAudio(u32At(d, n, 0, 1), u32At(d, n, 4, 320), u32At(d, n, 8, 5));
    };
    // Each message carries its index; sending stops at the first failure.
    handlers_[kTestSendCommands] = [](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        uint32_t count = u32At(d, n, 0, 1);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t b[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16),
                            static_cast<uint8_t>(i >> 24)};
            if (ravSendIOCtrl(c.avIndex, kTestCommand, reinterpret_cast<const char*>(b), 4) != 0) break;
        }
    };
    // On the channel of an answered SD-card play request these run the clip.
    handlers_[kCamStart] = [this](ChannelContext& c, Media& m, const uint8_t*, size_t) {
        // mediaCommand returns false when playback does not take the command, and the live stream
        // is used instead.
        if (!playback_->mediaCommand(c, m, kCamStart)) m.startLive(true);
    };
    handlers_[kCamStop] = [this](ChannelContext& c, Media& m, const uint8_t*, size_t) {
        if (!playback_->mediaCommand(c, m, kCamStop)) m.stopLive(true);
    };
    handlers_[kCamAudioStart] = [this](ChannelContext& c, Media& m, const uint8_t*, size_t) {
        if (!playback_->mediaCommand(c, m, kCamAudioStart)) m.startLive(false);
    };
    handlers_[kCamAudioStop] = [this](ChannelContext& c, Media& m, const uint8_t*, size_t) {
        if (!playback_->mediaCommand(c, m, kCamAudioStop)) m.stopLive(false);
    };
    handlers_[kTestCloseSession] = [](ChannelContext& c, Media&, const uint8_t*, size_t) {
        NIMB_Session_Close(c.sid);
    };
    // The codec is copied from the options; a record shorter than 4 bytes names the context's own
    // channel.
    handlers_[kGetAudioOutFormatReq] = [codec = o.speakCodec](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        sendPair(c, kGetAudioOutFormatResp, u32At(d, n, 0, c.channel), codec);
    };
    handlers_[kTestSendAudioFormat] = [](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        sendPair(c, kGetAudioOutFormatResp, u32At(d, n, 0, 0), u32At(d, n, 4, 0));
    };
    // A camera-wide flag, kept across channels and sessions; a short record sets it.
    handlers_[kTestIgnoreTalkback] = [this](ChannelContext&, Media&, const uint8_t* d, size_t n) {
        ignoreTalkback_ = u32At(d, n, 0, 1) != 0;
    };
    handlers_[kTestStopChannel] = [](ChannelContext& c, Media&, const uint8_t*, size_t) {
        ravDevStopChannel(c.avIndex);
    };
    // The talk-back channel comes from the record, 0 when it is short.
    handlers_[kSpeakerStart] = [this](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        if (!ignoreTalkback_) talkback(c, u32At(d, n, 0, 0));
    };
    handlers_[kSpeakerStop] = [this](ChannelContext&, Media&, const uint8_t*, size_t) { endTalkback(); };
}

// The state's password once one is stored, otherwise the option's.
std::string Commands::viewPassword() const { return state_.text("password", defaultPassword_); }

uint16_t Commands::webPort() const { return firmware_ ? firmware_->webPort() : 0; }

void Commands::addCatalogueHandlers() {
    for (uint32_t type : catalogueRequestTypes()) {
        // Each handler captures its own type. A Wi-Fi reply with status 0 is sent first, then the
        // sessions' close is scheduled.
        handlers_[type] = [this, type](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
            for (const Reply& r : catalogueReplies(type, d, n, state_, defaultPassword_)) {
                sendReply(c.avIndex, r);
                if (r.type == 0x343 && readU32(r.record.data(), r.record.size(), 0) == 0) rejoinNetwork();
            }
        };
    }
    handlers_[kPlayRecordReq] = [this](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        for (const Reply& r : playback_->playRequest(c, d, n)) sendReply(c.avIndex, r);
    };
    handlers_[kTestSetState] = [this](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        const auto* text = reinterpret_cast<const char*>(d);
        // The text ends at the first NUL or the record's end; the reply counts the lines applied
        // and refused.
        auto [applied, refused] = state_.applyLines(std::string(text, strnlen(text, n)));
        sendPair(c, kTestSetStateReply, applied, refused);
    };
    handlers_[kTestSendMessage] = [](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        // The first u32 is the type to send and the rest its payload; shorter records are ignored.
        if (n < 4) return;
        ravSendIOCtrl(c.avIndex, readU32(d, n, 0), reinterpret_cast<const char*>(d + 4), static_cast<int32_t>(n - 4));
    };
    handlers_[kTestPushEvent] = [this](ChannelContext& c, Media&, const uint8_t* d, size_t n) {
        TimeDay t;
        // A time at offset 8 needs 16 bytes; otherwise the current UTC time is used.
        if (auto given = readTimeDay(d, n, 8)) {
            t = *given;
        } else {
            const std::time_t now = std::time(nullptr);
            std::tm tm{};
            gmtime_r(&now, &tm);
            t.year = static_cast<uint16_t>(tm.tm_year + 1900);
            t.month = static_cast<uint8_t>(tm.tm_mon + 1);
            t.day = static_cast<uint8_t>(tm.tm_mday);
            t.weekday = static_cast<uint8_t>(tm.tm_wday);
            t.hour = static_cast<uint8_t>(tm.tm_hour);
            t.minute = static_cast<uint8_t>(tm.tm_min);
            t.second = static_cast<uint8_t>(tm.tm_sec);
        }
        RecordWriter w;
        writeTimeDay(w, t);
        // 8 + 4 + 4 + 4 + 4 = 24 bytes: time, 0, the word at 4, the word at 0, padding. It goes
        // through sendReply, so a fault on kCameraEvent applies.
        w.u32(0).u32(readU32(d, n, 4)).u32(readU32(d, n, 0)).zeros(4);
        sendReply(c.avIndex, {kCameraEvent, w.take()});
    };
}

// The first "fault.N" entry whose N parses to this type, N truncated to 32 bits; empty when none.
std::string Commands::faultFor(uint32_t type) const {
    for (auto& [code, fault] : state_.withPrefix("fault.")) {
        long long t = 0;
        if (parseNumber(code, t) && static_cast<uint32_t>(t) == type) return fault;
    }
    return {};
}

void Commands::sendReply(int32_t avIndex, const Reply& r) {
    const std::string fault = faultFor(r.type);
    // "name:N" gives N; fallback without it or with a bad N.
    auto arg = [&](const std::string& name, long long fallback) {
        long long v = fallback;
        if (fault.size() > name.size() + 1 && fault[name.size()] == ':' && parseNumber(fault.substr(name.size() + 1), v))
            return v;
        return fallback;
    };
    Reply out = r;
    if (!fault.empty()) {
        char head[32];
        std::snprintf(head, sizeof head, "fault %x ", r.type);
        log(head + fault);
    }
    // "silent" sends nothing; fault text that matches none of the cases below (such as "stop")
    // sends the reply unchanged.
    if (fault == "silent") return;
    if (fault.rfind("short", 0) == 0) {
        // Default keeps half the record; a 56-byte record with "short" sends 28 bytes, and N is
        // clamped to the record size.
        const long long keep = std::clamp<long long>(arg("short", static_cast<long long>(r.record.size() / 2)), 0,
                                                     static_cast<long long>(r.record.size()));
        out.record.resize(static_cast<size_t>(keep));
    } else if (fault.rfind("long", 0) == 0) {
        const long long extra = std::clamp<long long>(arg("long", 64), 0, 1024);
        // Pads with 0xA5, 64 bytes by default, never past 1024 bytes in all.
        out.record.resize(std::min<size_t>(1024, r.record.size() + static_cast<size_t>(extra)), 0xA5);
    } else if (fault.rfind("type:", 0) == 0) {
        out.type = static_cast<uint32_t>(arg("type", r.type));
    } else if (fault.rfind("delay:", 0) == 0) {
        // The held reply is the original record; DelayedWork drops it if its channel ends first,
        // and waits at most 600000 ms.
        auto send = [avIndex, r = std::move(out)] {
            ravSendIOCtrl(avIndex, r.type, reinterpret_cast<const char*>(r.record.data()),
                          static_cast<int32_t>(r.record.size()));
        };
        delayed_->add(avIndex, std::move(send), std::chrono::milliseconds(std::clamp<long long>(arg("delay", 0), 0, 600000)));
        return;
    }
    ravSendIOCtrl(avIndex, out.type, reinterpret_cast<const char*>(out.record.data()),
                  static_cast<int32_t>(out.record.size()));
}

Commands::~Commands() {
    // playback_ and delayed_ go next, the latter after the firmware that may schedule work on it.
    // endTalkback joins the talk thread before the files it writes are closed.
    firmware_.reset();  // its fetch may still schedule a restart
    playback_.reset();
    delayed_.reset();
    endTalkback();
    if (log_ != nullptr) std::fclose(log_);
    if (talkOut_ != nullptr) std::fclose(talkOut_);
    if (talkLog_ != nullptr) std::fclose(talkLog_);
}

void Commands::channelStarted(ChannelContext& ctx) {
    {
        std::lock_guard<std::mutex> lk(sessionsMutex_);
        // Counts started channels per session; the sessions to close are taken from these keys.
        ++sessions_[ctx.sid];
    }
    log("channel start " + std::to_string(ctx.sid) + " " + std::to_string(ctx.channel));
    // Asks the client for quality reports when a period is set.
    if (qualityPeriod_ != 0) sendPair(ctx, kQualityReportReq, 0, static_cast<uint32_t>(qualityPeriod_));
}

void Commands::channelEnded(ChannelContext& ctx) {
    log("channel end " + std::to_string(ctx.sid) + " " + std::to_string(ctx.channel));
    // Playback and pending delayed replies are cleared before the count drops; a session leaves
    // the map when its count reaches zero.
    playback_->channelEnded(ctx);
    delayed_->channelEnded(ctx.avIndex);
    std::lock_guard<std::mutex> lk(sessionsMutex_);
    if (--sessions_[ctx.sid] <= 0) sessions_.erase(ctx.sid);
}

void Commands::rejoinNetwork() {
    // wifi_rejoin_ms defaults to 1000 and is held to 0..600000; 0 disables the close.
    const long long ms = std::clamp<long long>(state_.number("wifi_rejoin_ms", 1000), 0, 600000);
    if (ms == 0) return;
    std::vector<int32_t> sids;
    {
        std::lock_guard<std::mutex> lk(sessionsMutex_);
        // The sessions are taken now, so a session started before the close runs is not closed.
        for (auto& [sid, channels] : sessions_) sids.push_back(sid);
    }
    delayed_->add(-1, [this, sids] {
        log("wifi rejoin");
        for (int32_t sid : sids) NIMB_Session_Close(sid);
    }, std::chrono::milliseconds(ms));
}

// Unlike rejoinNetwork, ms is used as given and the reason is logged when the close runs.
void Commands::closeSessionsAfter(long long ms, const std::string& why) {
    std::vector<int32_t> sids;
    {
        std::lock_guard<std::mutex> lk(sessionsMutex_);
        for (auto& [sid, channels] : sessions_) sids.push_back(sid);
    }
    delayed_->add(-1, [this, sids, why] {
        log(why);
        for (int32_t sid : sids) NIMB_Session_Close(sid);
    }, std::chrono::milliseconds(ms));
}

// Each line carries milliseconds since t0_ and is flushed at once; lines are dropped while there
// is no log file.
void Commands::log(const std::string& line) {
    std::lock_guard<std::mutex> lk(logMutex_);
    if (log_ == nullptr) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_).count();
    std::fprintf(log_, "%lld %s\n", static_cast<long long>(ms), line.c_str());
    std::fflush(log_);
}

// Every message is logged before handling. The "stop" fault is matched against the request type,
// while sendReply's faults match reply types; types with no handler are logged and ignored.
void Commands::dispatch(ChannelContext& ctx, Media& media, uint32_t type, const uint8_t* data, size_t len) {
    char head[64];
    std::snprintf(head, sizeof head, "%u %x ", ctx.channel, type);
    log(head + hex(data, len));
    if (faultFor(type) == "stop") {
        // As a camera that drops the channel on this request: the client's
        // next send on it fails.
        std::snprintf(head, sizeof head, "fault %x stop", type);
        log(head);
        ravDevStopChannel(ctx.avIndex);
        return;
    }
    auto it = handlers_.find(type);
    if (it != handlers_.end()) it->second(ctx, media, data, len);
}

void Commands::talkback(ChannelContext& ctx, uint32_t channel) {
    // Channels above 31 are ignored. The previous run is ended first, outside talkMutex_, since
    // endTalkback takes that lock and joins.
    if (channel > 31) return;
    endTalkback();
    std::lock_guard<std::mutex> lk(talkMutex_);
    auto run = std::make_shared<std::atomic<bool>>(true);
    talkRunning_ = run;
    int32_t sid = ctx.sid;
    talkThread_ = std::thread([this, run, sid, channel] {
        int32_t idx = -1;
        // Retries the join every 500 ms while the run is wanted; any error but a timeout ends the
        // thread with no channel to stop.
        while (*run && idx < 0) {
            idx = ravDevJoinServChannel(sid, static_cast<uint8_t>(channel), 500);
            if (idx < 0 && idx != RAV_ER_TIMEOUT) return;
        }
        std::vector<char> buf(5120);
        TalkDecoder decoder;
        while (*run) {
            uint8_t info[16];
            uint32_t no = 0;
            int32_t n = ravRecvAudioData(idx, buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<char*>(info),
                                         16, &no);
            // No frame yet: polls every 5 ms. An incomplete frame is still logged and heard with
            // no data; any other error ends the run and stops the channel.
            if (n == RAV_ER_DATA_NOREADY) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (n < 0 && n != RAV_ER_INCOMPLETE_FRAME) break;
            char line[96];
            std::snprintf(line, sizeof line, "audio %u %u %d codec=%u flags=%u", channel, no, n,
                          info[0] | (info[1] << 8), info[2]);
            log(line);
            hear(decoder, channel, no, reinterpret_cast<const uint8_t*>(buf.data()), n < 0 ? 0 : static_cast<size_t>(n),
                 info);
        }
        ravDevStopChannel(idx);
    });
}

void Commands::hear(TalkDecoder& decoder, uint32_t channel, uint32_t no, const uint8_t* data, size_t len,
                    const uint8_t* info) {
    // Both lag operands are 32-bit, so the difference wraps and is shown signed; a stamp a little
    // ahead of now shows a small negative lag.
    tagAVFrameInfo fi;
    hbReadAVFrameInfo(info, &fi);
    // The client's time stamp is its tick at sending: the same monotonic
    // milliseconds as here, so their difference is the frame's lag.
    const auto now = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    std::vector<int16_t> pcm;
    // A codec that cannot be decoded writes no audio but is still logged with pcm=0.
    if (!decoder.decode(fi.codec_id, data, len, pcm)) pcm.clear();
    std::lock_guard<std::mutex> lk(talkOutMutex_);
    if (talkOut_ != nullptr) {
        std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), talkOut_);
        std::fflush(talkOut_);
    }
    if (talkLog_ != nullptr) {
        std::fprintf(talkLog_, "%u %u %zu codec=%u flags=%u ts=%u lag=%d pcm=%zu\n", channel, no, len, fi.codec_id,
                     fi.flags, fi.timestamp, static_cast<int32_t>(now - fi.timestamp), pcm.size() * sizeof(int16_t));
        std::fflush(talkLog_);
    }
}

void Commands::endTalkback() {
    // The thread is moved out under the lock and joined after it; the run flag stops the thread
    // after its current receive, poll or join attempt, which can take up to 500 ms.
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(talkMutex_);
        if (talkRunning_) *talkRunning_ = false;
        t.swap(talkThread_);
    }
    if (t.joinable()) t.join();
}

}  // namespace camsim
