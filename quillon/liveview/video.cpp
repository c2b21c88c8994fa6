#include "liveview/video.h"

#include "widgets/StaticEx.h"
#include "liveview/wave_out_player.h"

#include <QThread>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Frame-information record: codec id (u16 LE) at 0, flags at 2.
uint16_t CodecOf(const void* info) {
    const auto* p = static_cast<const uint8_t*>(info);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint8_t FlagsOf(const void* info) { return static_cast<const uint8_t*>(info)[2]; }

bool IsAudioCodec(uint16_t codec) { return codec >= 0x80 && codec <= 0xFF; }

constexpr int kMpeg4CodecId = FF_CODEC_ID_MPEG4;
// Where the cameras put the video object layer's width and height fields.
constexpr int kMpeg4SizeEnd = 27;
constexpr int kSpeexModeNarrowband = 0;
constexpr int kG726Rate16k = 0;
constexpr int kG726Linear = 2;

}  // namespace

CVideo::CVideo() = default;

CVideo::~CVideo() {
    // A handover waiting for a paint that this thread will not do goes on.
    if (m_surfaceAlive) m_pVideoSurface->dropPicture();
    m_conversions.Stop();
    if (m_surfaceAlive) {
        m_pVideoSurface->SetBeforeDestroy(nullptr);
        delete m_pVideoSurface;
    }
    m_pVideoSurface = nullptr;
    apiH264ReleaseObj(&m_hH264Dec);
    m_pMjpegPicture.reset();
    delete[] m_pPcmBuf;
    m_pPcmBuf = nullptr;
    if (m_pG726State) g726_state_destroy(&m_pG726State);
    if (m_hSpeexDec) speexDecDeinit(&m_hSpeexDec);
    if (m_hFFDec) ffUninitDecoder(&m_hFFDec);
    m_bAudioOpened = false;
    WIN_Audio_close();
}

void CVideo::Init(int nX, int nY, int nW, int nH, QWidget* hParent) {
    m_pParent = hParent;
    m_rcVideo = QRect(nX, nY, nW, nH);
    if (!m_pVideoSurface) {
        m_pVideoSurface = new CStaticEx(platform::ui::RGB(0, 0, 0), nullptr, hParent);
        m_pVideoSurface->setObjectName(QStringLiteral("video"));
        m_pVideoSurface->SetBeforeDestroy([this] { SurfaceGoing(); });
        m_surfaceAlive = m_pVideoSurface;
        m_pSurfaceThread = QThread::currentThread();
    }
    SetVideoRect(nX, nY, nW, nH);
    std::lock_guard<std::mutex> lock(m_csVideo);
    if (!m_hH264Dec) m_hH264Dec = apiH264CreateObj(kMaxWidth, kMaxHeight, ROTATION_NONE);
    if (!m_pPcmBuf) m_pPcmBuf = new (std::nothrow) int16_t[kPcmBufSize / 2]();
    m_stOutFrame = OUT_FRAME{};
    m_lastPicture = OUT_FRAME{};
    // Pictures go straight from the decoder into the pool images; the
    // wrapper's own buffer is not used.
    m_stDecodeParam = tagFrameDecodeParam{};
    m_bWaitKeyFrame = 0;
    m_bAudioOpened = false;
}

void CVideo::SetVideoRect(int nX, int nY, int nW, int nH) {
    m_rcVideo = QRect(nX, nY, nW, nH);
    if (m_pVideoSurface && m_surfaceAlive) {
        m_pVideoSurface->setGeometry(m_rcVideo);
        m_pVideoSurface->show();
    }
}

double CVideo::GetSampleRate(uint8_t flag) {
    switch (flag) {
    case 1: return 11025;
    case 2: return 12000;
    case 3: return 16000;
    case 4: return 22050;
    case 5: return 24000;
    case 6: return 32000;
    case 7: return 44100;
    case 8: return 48000;
    default: return 8000;
    }
}

void CVideo::SetFrame(unsigned nW, unsigned nH) {
    const uint64_t last = m_lastSize.load();
    unsigned w = static_cast<unsigned>(last >> 32), h = static_cast<unsigned>(last);
    if (nW != 0) w = nW;
    if (nH != 0) h = nH;
    m_lastSize.store(Pack(w, h));
}

void CVideo::GetCurrentSize(unsigned& nW, unsigned& nH) const {
    const uint64_t v = m_curSize.load();
    nW = static_cast<unsigned>(v >> 32);
    nH = static_cast<unsigned>(v);
}

void CVideo::SetCurrentSize(unsigned nW, unsigned nH) { m_curSize.store(Pack(nW, nH)); }

void CVideo::ClearOutput() {
    m_conversions.WaitConverted();
    {
        std::lock_guard<std::mutex> lock(m_csVideo);
        m_stOutFrame = OUT_FRAME{};
    }
    m_curSize.store(0);
    {
        std::lock_guard<std::mutex> lock(m_csShown);
        m_shown = ShownFrame{};
    }
    const bool surface = m_pVideoSurface && m_surfaceAlive;
    // The last picture may still be on its way to the surface, perhaps
    // waiting for a paint that this thread would do: make room for it, let
    // it arrive, then drop it with the rest.
    if (surface) m_pVideoSurface->dropPicture();
    m_conversions.WaitIdle();
    if (surface) {
        // Without erasing, the surface would keep the last picture on screen.
        m_pVideoSurface->m_bEraseBkgnd = 1;
        m_pVideoSurface->dropPicture();
        m_pVideoSurface->update();
    }
}

void CVideo::GetLastSize(unsigned& nW, unsigned& nH) const {
    const uint64_t v = m_lastSize.load();
    nW = static_cast<unsigned>(v >> 32);
    nH = static_cast<unsigned>(v);
}

void CVideo::SetDisplaySize(unsigned nW, unsigned nH) { m_displaySize.store(Pack(nW, nH)); }

QSize CVideo::DisplayLimit() const {
    const uint64_t v = m_displaySize.load();
    QSize limit(static_cast<int>(std::min<uint64_t>(v >> 32, INT_MAX)),
                static_cast<int>(std::min<uint64_t>(v & 0xFFFFFFFFu, INT_MAX)));
    // The surface is published to from this thread as well; its owner stops
    // the frames before it goes.
    if (limit.isEmpty() && m_pVideoSurface) limit = m_pVideoSurface->shownSize();
    return limit.isEmpty() ? QSize() : limit;
}

QSize CVideo::ShownSizeFor(int w, int h) const {
    const QSize limit = DisplayLimit();
    if (limit.isEmpty()) return QSize(w, h);
    return QSize(std::min(w, limit.width()), std::min(h, limit.height()));
}

uint64_t CVideo::PicturesDropped() const {
    uint64_t n = m_nPoolDrops.load();
    if (m_pVideoSurface && m_surfaceAlive) n += m_pVideoSurface->m_nPicturesReplaced.load();
    return n;
}

CVideo::ShownFrame CVideo::GetShownFrame() const {
    m_conversions.WaitConverted();
    std::lock_guard<std::mutex> lock(m_csShown);
    return m_shown;
}

CVideo::ShownFrame CVideo::GetFullFrame() const {
    // No new conversion starts while this holds the lock.
    std::lock_guard<std::mutex> video(m_csVideo);
    ShownFrame frame = GetShownFrame();
    if (frame.image.isNull()) return frame;
    QImage full = ConvertFullPicture(frame);
    if (!full.isNull()) frame.image = std::move(full);
    return frame;
}

// Under m_csVideo: the decoders' last picture stays put meanwhile.
QImage CVideo::ConvertFullPicture(const ShownFrame& shown) const {
    switch (shown.codecId) {
    case MEDIA_CODEC_VIDEO_H264: {
        const OUT_FRAME& p = m_lastPicture;
        if (p.uWidth == 0 || p.uHeight == 0) return QImage();
        QImage full = liveview::MakeConversionImage(static_cast<int>(p.uWidth), static_cast<int>(p.uHeight));
        if (full.isNull() || !YUV420toRGB32(p.pY, p.pU, p.pV, p.uWidth, p.uHeight, full.bits(),
                                            static_cast<uint32_t>(full.bytesPerLine()), p.uWidth, p.uHeight))
            return QImage();
        return full;
    }
    case MEDIA_CODEC_VIDEO_MPEG4: {
        if (!m_hFFDec || !m_stDecodeParam.gotPicture) return QImage();
        const int w = m_stDecodeParam.srcWidth, h = m_stDecodeParam.srcHeight;
        QImage full = liveview::MakeConversionImage(w, h);
        if (full.isNull() ||
            ffFrameScalingRGB32(m_hFFDec, 1, full.bits(), static_cast<int>(full.bytesPerLine()), w, h) <= 0)
            return QImage();
        return full;
    }
    case MEDIA_CODEC_VIDEO_MJPEG: {
        QImage full = QImage::fromData(shown.jpeg, "JPEG");
        return full.isNull() ? QImage() : full.convertToFormat(QImage::Format_RGB32);
    }
    default: return QImage();
    }
}

void CVideo::AVPlay(const char* pData, int nSize, const void* pFrmInfo, int /*nFrmInfoSize*/) {
    // Without the H.264 decoder (before Init, or when it could not be made)
    // the sink is silent, audio included.
    if (pData == nullptr || pFrmInfo == nullptr || nSize <= 0 || m_hH264Dec == nullptr) return;
    const uint16_t codec = CodecOf(pFrmInfo);
    const uint8_t flags = FlagsOf(pFrmInfo);
    const auto* data = reinterpret_cast<const uint8_t*>(pData);

    if (IsAudioCodec(codec)) {
        PlayAudio(codec, data, nSize, flags);
        return;
    }
    std::lock_guard<std::mutex> frames(m_csFrames);
    const bool overlap = codec == MEDIA_CODEC_VIDEO_H264 && m_pVideoSurface != nullptr &&
                         QThread::currentThread() != m_pSurfaceThread;
    // Anything else is shown from this thread, after the picture before.
    if (!overlap) m_conversions.WaitIdle();
    // Pivrel keeps a picture through one more decode only: a picture still
    // to convert from before the last decode (which showed nothing) goes
    // first.
    else if (m_bDecodedSinceQueued) m_conversions.WaitConverted();
    bool decodedH264 = false;
    {
        std::lock_guard<std::mutex> lock(m_csVideo);
        PlayVideo(codec, data, nSize, flags);
        m_bDecodedSinceQueued = true;
        decodedH264 = std::exchange(m_decodedH264, false);
    }
    if (decodedH264) {
        // Outside the lock: the picture before may be waiting for the GUI's
        // paint, and the GUI thread takes the lock for a snapshot. It was
        // converted while this one decoded.
        if (overlap) m_conversions.WaitIdle();
        std::lock_guard<std::mutex> lock(m_csVideo);
        Conversion job;
        if (TakeH264Image(job)) {
            if (overlap) {
                m_queued = std::move(job);
                if (m_conversions.Start()) {
                    m_bDecodedSinceQueued = false;
                    return;
                }
                job = std::exchange(m_queued, Conversion{});  // no thread: converted here
            }
            ConvertH264(job, false);
            m_toSurface = std::move(job.toSurface);
        }
    }
    // Outside the lock: the surface may hold this thread until the GUI has
    // painted, and the GUI thread takes the lock for a snapshot.
    if (m_toSurface && m_pVideoSurface) m_pVideoSurface->publishFrame(std::move(m_toSurface));
    m_toSurface.reset();
}

void CVideo::PlayVideo(uint16_t codec, const uint8_t* data, int nSize, uint8_t flags) {
    switch (codec) {
    case MEDIA_CODEC_VIDEO_H264:
        m_nCodecId = codec;
        if (!PlayH264(data, nSize)) return;
        break;
    case MEDIA_CODEC_VIDEO_MPEG4:
        m_nCodecId = codec;
        PlayMpeg4(data, nSize, flags);
        break;
    case MEDIA_CODEC_VIDEO_MJPEG:
        m_nCodecId = codec;
        PlayMjpeg(data, nSize);
        break;
    default:
        break;  // not decoded; the sizes are still kept below
    }
    // The current size becomes the last one seen, so it stays put across
    // frames that show nothing.
    SetFrame(m_stOutFrame.uWidth, m_stOutFrame.uHeight);
    unsigned w = 0, h = 0;
    GetLastSize(w, h);
    m_stOutFrame.uWidth = w;
    m_stOutFrame.uHeight = h;
    SetCurrentSize(w, h);
}

bool CVideo::PlayH264(const uint8_t* data, int size) {
    m_stOutFrame = OUT_FRAME{};
    m_lastPicture = OUT_FRAME{};
    if (apiH264Decode(m_hH264Dec, data, size, &m_stOutFrame) < 0) {
        // A decoder error leaves the current size at 0 x 0; the surface keeps
        // the last picture.
        m_stOutFrame = OUT_FRAME{};
        SetCurrentSize(0, 0);
        return false;
    }
    const uint32_t w = m_stOutFrame.uWidth, h = m_stOutFrame.uHeight;
    // Parameter sets alone give no picture; Pivrel refuses pictures over
    // its maxima.
    if (w == 0 || h == 0) return true;
    m_lastPicture = m_stOutFrame;
    m_decodedH264 = true;
    return true;
}

bool CVideo::TakeH264Image(Conversion& job) {
    job.picture = m_lastPicture;
    job.shown = ShownSizeFor(static_cast<int>(job.picture.uWidth), static_cast<int>(job.picture.uHeight));
    job.image = m_pool.acquire(job.shown.width(), job.shown.height());
    // Every pool image still held (the GUI is behind): this frame is not shown.
    if (!job.image) {
        ++m_nPoolDrops;
        return false;
    }
    return true;
}

void CVideo::ConvertH264(Conversion& job, bool besideDecode) {
    const OUT_FRAME& p = job.picture;
    std::shared_ptr<QImage> image = std::move(job.image);
    // Helper threads beside the decode would slow it by more than they save.
    const auto convert = besideDecode ? YUV420toRGB32OneThread : YUV420toRGB32;
    if (!convert(p.pY, p.pU, p.pV, p.uWidth, p.uHeight, image->bits(), static_cast<uint32_t>(image->bytesPerLine()),
                 static_cast<uint32_t>(job.shown.width()), static_cast<uint32_t>(job.shown.height())))
        return;
    m_nFrameSize = job.shown.width() * job.shown.height() * 4;
    Publish(image, MEDIA_CODEC_VIDEO_H264, nullptr);
    job.toSurface = std::move(image);
}

void CVideo::ConvertQueued() { ConvertH264(m_queued, true); }

void CVideo::HandQueuedOver() {
    std::shared_ptr<const QImage> image = std::move(m_queued.toSurface);
    m_queued = Conversion{};
    if (image && !m_bSurfaceGone) m_pVideoSurface->publishFrame(std::move(image));
}

void CVideo::SurfaceGoing() {
    m_bSurfaceGone = true;
    // A handover may be waiting for a paint that this thread will not do.
    m_pVideoSurface->dropPicture();
    m_conversions.WaitIdle();
}

void CVideo::PlayMpeg4(const uint8_t* data, int size, uint8_t flags) {
    if (m_hFFDec == nullptr) {
        if (size < kMpeg4SizeEnd) return;
        const int width = ((data[23] & 0x0F) << 9) | (data[24] << 1) | (data[25] >> 7);
        const int height = ((data[25] & 0x3F) << 7) | (data[26] >> 1);
        int err = 0;
        m_hFFDec = ffInitDecoderMP4(kMpeg4CodecId, 0, &err, width, height);
        if (m_hFFDec == nullptr) return;  // tried again with the next frame
        m_bWaitKeyFrame = 0;
        // The frame that opened the decoder is decoded as well.
    } else if (m_bWaitKeyFrame) {
        if (flags != 1) return;
        m_bWaitKeyFrame = 0;
    }
    const int used = ffFrameDecode(m_hFFDec, data, size, &m_stDecodeParam);
    if (used <= 0 || !m_stDecodeParam.gotPicture) {
        m_stDecodeParam.gotPicture = 0;
        m_bWaitKeyFrame = 1;
        return;
    }
    const int w = m_stDecodeParam.srcWidth, h = m_stDecodeParam.srcHeight;
    if (w <= 0 || h <= 0 || w > kMaxWidth || h > kMaxHeight) return;
    const QSize shown = ShownSizeFor(w, h);
    std::shared_ptr<QImage> image = m_pool.acquire(shown.width(), shown.height());
    if (!image) {
        ++m_nPoolDrops;
        return;
    }
    if (ffFrameScalingRGB32(m_hFFDec, used, image->bits(), static_cast<int>(image->bytesPerLine()), shown.width(),
                            shown.height()) <= 0)
        return;
    m_stOutFrame.uWidth = static_cast<uint32_t>(w);
    m_stOutFrame.uHeight = static_cast<uint32_t>(h);
    m_nFrameSize = shown.width() * shown.height() * 4;
    Publish(image, MEDIA_CODEC_VIDEO_MPEG4, nullptr);
    m_toSurface = std::move(image);
}

void CVideo::PlayMjpeg(const uint8_t* data, int size) {
    // A snapshot saves the JPEG as received; frames above the limit are
    // dropped.
    if (size > kFrameBufSize) return;
    if (!m_pMjpegPicture) m_pMjpegPicture = std::make_unique<CPicture>();
    if (!m_pMjpegPicture->PushData(data, size, DisplayLimit())) return;  // the surface keeps its picture
    m_nFrameSize = size;
    m_stOutFrame.uWidth = static_cast<uint32_t>(m_pMjpegPicture->Width());
    m_stOutFrame.uHeight = static_cast<uint32_t>(m_pMjpegPicture->Height());
    const QByteArray jpeg = QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
    m_toSurface = m_pMjpegPicture->Picture();
    Publish(m_toSurface, MEDIA_CODEC_VIDEO_MJPEG, &jpeg);
}

void CVideo::Publish(const std::shared_ptr<const QImage>& image, uint16_t codec, const QByteArray* jpeg) {
    {
        std::lock_guard<std::mutex> lock(m_csShown);
        m_shown.codecId = codec;
        m_shown.image = image ? *image : QImage();
        if (jpeg) {
            // Copied into the kept array, which reuses its memory unless a
            // snapshot still holds the previous one.
            m_shown.jpeg.resize(jpeg->size());
            std::memcpy(m_shown.jpeg.data(), jpeg->constData(), static_cast<size_t>(jpeg->size()));
        } else {
            m_shown.jpeg.clear();
        }
    }
}

void CVideo::OpenAudio(double rate, unsigned bits, unsigned channels) {
    if (m_bAudioOpened) return;
    // The result is not looked at: a player that did not open refuses the
    // blocks until the owner closes it and the sink opens it again.
    Set_WIN_Params(nullptr, rate, bits, channels);
    m_bAudioOpened = true;
}

void CVideo::QueuePcm8k(const void* pcm, int bytes) {
    if (bytes <= 0) return;
    OpenAudio(8000.0, 16, 1);
    WIN_Play_Samples(pcm, static_cast<unsigned>(bytes));
}

void CVideo::PlayAudio(uint16_t codec, const uint8_t* data, int size, uint8_t flags) {
    if (size > kMaxAudioFrame) return;
    if (m_pPcmBuf == nullptr && codec != MEDIA_CODEC_AUDIO_PCM) return;
    switch (codec) {
    case MEDIA_CODEC_AUDIO_PCM:
        OpenAudio(GetSampleRate(static_cast<uint8_t>(flags >> 2)), (flags & 2) ? 16 : 8, (flags & 1) ? 2 : 1);
        WIN_Play_Samples(data, static_cast<unsigned>(size));
        break;
    case MEDIA_CODEC_AUDIO_ADPCM:
        adpcmDecode(data, size, m_pPcmBuf);
        QueuePcm8k(m_pPcmBuf, 4 * size);
        break;
    case MEDIA_CODEC_AUDIO_G711U:
    case MEDIA_CODEC_AUDIO_G711A:
        QueuePcm8k(m_pPcmBuf, G711_Decode(m_pPcmBuf, data, size, codec == MEDIA_CODEC_AUDIO_G711U ? 1 : 0));
        break;
    case MEDIA_CODEC_AUDIO_G726: {
        if (!m_bG726Created) m_bG726Created = g726_state_create(kG726Rate16k, kG726Linear, &m_pG726State) == 1;
        if (m_pG726State == nullptr) break;
        int out = 0;
        g726_decode(m_pG726State, data, static_cast<unsigned>(size), m_pPcmBuf, &out);
        if (out > 0 && out <= kPcmBufSize) QueuePcm8k(m_pPcmBuf, out);
        break;
    }
    case MEDIA_CODEC_AUDIO_SPEEX: {
        if (m_hSpeexDec == nullptr) {
            int rate = 44100, err = 0;
            m_hSpeexDec = speexDecInit(kSpeexModeNarrowband, &rate, &err);
            if (m_hSpeexDec == nullptr) break;  // tried again with the next frame
        }
        QueuePcm8k(m_pPcmBuf, speexDecode(m_hSpeexDec, data, size, m_pPcmBuf));
        break;
    }
    default:
        break;  // MP3 and unknown ids are not decoded
    }
}
