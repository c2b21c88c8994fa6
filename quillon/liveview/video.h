// CVideo, the program's stream sink: it takes one stream's frames as the
// media library delivers them (payload plus the 16-byte frame-information
// record), decodes each by its codec id and shows it on its video surface or
// plays it through the process's wave-out player.
//
// Video: H.264 through Pivrel, MPEG-4 through the library's decoder wrapper,
// Motion JPEG through an in-memory picture. A decoded frame is converted once,
// straight from the decoder's planes, into a pooled 32-bit image of the size
// the surface shows it at (never more pixels than the picture has) and handed
// to the surface, which paints every one on the GUI thread over its area, in
// order; while the GUI is a few pictures behind the media thread waits for
// it (briefly, as drawing on this thread would hold it up), so a decoded
// picture is not lost unpainted and latency stays within those few.
// The full-size picture is converted only when a caller asks for it
// (GetFullFrame, for snapshots).
//
// H.264 frames played on a thread other than the GUI's are converted on the
// sink's own conversion thread, while the media thread decodes the next
// frame (Pivrel keeps a picture valid through the next decode), on that
// thread alone so that it takes little from the decode: the decodes no longer
// wait for the conversions between them. The next video frame waits
// for that picture's conversion and handover, so pictures stay in order and
// a GUI that is behind still holds the media thread up. Snapshots,
// ClearOutput and the destructor wait for a conversion in flight, and a
// surface destroyed with its parent waits for the handover. On the GUI
// thread itself (tests, benchmarks) each picture is converted before AVPlay
// returns, as nothing is painted meanwhile anyway.
//
// Threads: Init, SetVideoRect and the destructor run on the GUI thread;
// AVPlay on the media library's threads, video and audio of one stream
// possibly at the same time (video members are touched only by video
// frames, audio members only by audio frames). What other threads read (the
// shown frame for snapshots, the sizes for the tile) is published under a
// lock or in atomics, so a reader never sees a torn frame.
#pragma once

#include "halbrisk/audio_codecs.h"
#include "halbrisk/video_decoder.h"
#include "liveview/conversion_thread.h"
#include "liveview/frame_pool.h"
#include "liveview/picture.h"
#include "pivrel.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "halbrisk/frame_info.h"  // codec ids of the frame-information record

class CStaticEx;
class QThread;
class QWidget;


class CVideo {
public:
    // The largest picture the decoders take.
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;
    // Motion-JPEG frames above this many bytes are dropped (the size of a
    // 32-bit picture of the largest size).
    static constexpr int kFrameBufSize = kMaxWidth * kMaxHeight * 4;  // 8,294,400
    // Live audio arrives in frames of at most this many bytes; larger ones
    // are dropped. The PCM buffer holds the decoded output of the largest
    // (G.726 at 16 kbit/s gives 8 bytes of PCM per byte).
    static constexpr int kMaxAudioFrame = 5120;
    static constexpr int kPcmBufSize = kMaxAudioFrame * 8;

    // What a snapshot saves: the picture as shown, or for Motion JPEG also
    // the last JPEG as received. Images are shared, never written again.
    struct ShownFrame {
        uint16_t codecId = MEDIA_CODEC_VIDEO_H264;
        QImage image;     // null before the first picture
        QByteArray jpeg;  // Motion JPEG only
    };

    CVideo();
    virtual ~CVideo();

    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    // Keeps the parent and the rectangle (in the parent's coordinates),
    // creates the surface as a child of the parent there and shows it,
    // creates the H.264 decoder and the buffers. Before Init, AVPlay does
    // nothing. GUI thread.
    void Init(int nX, int nY, int nW, int nH, QWidget* hParent);
    // Moves the surface and shows it. GUI thread.
    void SetVideoRect(int nX, int nY, int nW, int nH);

    // Decodes and presents one frame. The data and the record belong to the
    // caller and are used only during the call.
    void AVPlay(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize);

    // Forgets what was shown (an ended or stopped playback): no current
    // picture or size, no frame for a snapshot, the surface erased. Call
    // while no frame is being played into this sink. GUI thread.
    void ClearOutput();
    // Sample rate in Hz of a frame-information sample-rate index.
    static double GetSampleRate(uint8_t flag);

    // Keeps the last non-zero picture width and height.
    void SetFrame(unsigned nW, unsigned nH);

    // The current picture size (0 x 0 before the first picture and after an
    // H.264 decoder error) and the last non-zero size seen, each read as one
    // consistent pair. The tile may set the current size (it copies the last
    // size into it for its aspect computation).
    void GetCurrentSize(unsigned& nW, unsigned& nH) const;
    void SetCurrentSize(unsigned nW, unsigned nH);
    void GetLastSize(unsigned& nW, unsigned& nH) const;

    // The largest size, in device pixels, pictures are converted to for the
    // surface: the size the tile shows the video at. 0 x 0 (the default)
    // follows the surface's own size; a picture is never enlarged, and
    // before the surface has a size pictures are converted at their own.
    // Any thread; takes effect from the next frame.
    void SetDisplaySize(unsigned nW, unsigned nH);

    // The codec id of the last video frame (H.264 until the first).
    uint16_t CodecId() const { return m_nCodecId.load(); }
    // The frame as shown, taken as one consistent whole: its image has at
    // most the size the surface shows. It waits for a picture being
    // converted at that moment.
    ShownFrame GetShownFrame() const;
    // The same with the image converted at the picture's full decoded size
    // from the decoder's last picture (what a snapshot saves); the shown
    // image when the decoder no longer holds that picture. Any thread; it
    // waits for a frame being decoded at that moment.
    ShownFrame GetFullFrame() const;

    // This sink has opened the wave-out player. Owners clear it after they
    // close the player, so that the next audio frame opens it again.
    std::atomic<bool> m_bAudioOpened{false};

    CStaticEx* Surface() const { return m_pVideoSurface; }

    // Decoded pictures that were never painted: left unconverted because the
    // surface still held every image, or replaced on the surface before
    // their paint (for tests and benchmarks).
    uint64_t PicturesDropped() const;

protected:
    QWidget* m_pParent = nullptr;
    CStaticEx* m_pVideoSurface = nullptr;
    // Tells whether the parent has already destroyed the surface with itself.
    QPointer<QWidget> m_surfaceAlive;
    QRect m_rcVideo;

private:
    // A decoded H.264 picture to convert for the surface, and the pool image
    // it goes into.
    struct Conversion {
        OUT_FRAME picture{};
        QSize shown;
        std::shared_ptr<QImage> image;
        std::shared_ptr<const QImage> toSurface;  // converted, not yet handed over
    };

    // False when the call ends here (a decoder error, no frame buffer).
    // A picture decoded to show is m_lastPicture, with m_decodedH264 set.
    bool PlayH264(const uint8_t* data, int size);
    // Under m_csVideo: the job for m_lastPicture with its pool image;
    // false when every image is still held (counted as dropped).
    bool TakeH264Image(Conversion& job);
    // Converts a job's picture and makes it the shown frame; the image for
    // the surface is left in the job. Any thread: the job is the caller's.
    // Beside a decode, on the calling thread alone.
    void ConvertH264(Conversion& job, bool besideDecode);
    // The conversion thread's steps.
    void ConvertQueued();
    void HandQueuedOver();
    // The surface goes with its parent: no picture is handed to it after.
    void SurfaceGoing();
    void PlayMpeg4(const uint8_t* data, int size, uint8_t flags);
    void PlayMjpeg(const uint8_t* data, int size);
    // Under m_csVideo: decodes one video frame; a picture for the surface
    // is left in m_toSurface, an H.264 picture to convert in m_lastPicture.
    void PlayVideo(uint16_t codec, const uint8_t* data, int size, uint8_t flags);
    void PlayAudio(uint16_t codec, const uint8_t* data, int size, uint8_t flags);
    // Queues decoded PCM, opening the player first at 8 kHz 16-bit mono.
    void QueuePcm8k(const void* pcm, int bytes);
    void OpenAudio(double rate, unsigned bits, unsigned channels);
    // The size a picture of w x h is converted to for the surface.
    QSize ShownSizeFor(int w, int h) const;
    // The display-size limit (set or the surface's), empty when none.
    QSize DisplayLimit() const;
    // Makes image the shown frame (a null image: none).
    void Publish(const std::shared_ptr<const QImage>& image, uint16_t codec, const QByteArray* jpeg);
    QImage ConvertFullPicture(const ShownFrame& shown) const;

    static uint64_t Pack(unsigned w, unsigned h) { return (uint64_t(w) << 32) | h; }

    // Video members: touched only by video frames, under m_csVideo, which a
    // full-size conversion takes too.
    mutable std::mutex m_csVideo;
    std::unique_ptr<CPicture> m_pMjpegPicture;
    PIVREL_HANDLE m_hH264Dec = nullptr;
    std::atomic<uint16_t> m_nCodecId{MEDIA_CODEC_VIDEO_H264};
    OUT_FRAME m_stOutFrame{};
    OUT_FRAME m_lastPicture{};  // the H.264 planes the decoder hands out now; zero when none
    std::atomic<int> m_nFrameSize{0};  // bytes of the shown image (Motion JPEG: of the JPEG)
    tagFrameDecodeParam m_stDecodeParam{};
    hFFDec m_hFFDec = nullptr;
    int m_bWaitKeyFrame = 0;
    liveview::FramePool m_pool;
    std::atomic<uint64_t> m_nPoolDrops{0};
    std::shared_ptr<const QImage> m_toSurface;  // decoded, not yet handed to the surface
    bool m_decodedH264 = false;                  // m_lastPicture is to be shown
    // One video frame at a time, from its decode to its picture's hand-off
    // to the conversion thread; only AVPlay takes it.
    std::mutex m_csFrames;
    bool m_bDecodedSinceQueued = false;  // a decode came after the conversion last started
    QThread* m_pSurfaceThread = nullptr;  // the GUI thread, as of Init
    std::atomic<bool> m_bSurfaceGone{false};
    Conversion m_queued;  // the conversion thread's job

    // Audio members: touched only by audio frames.
    int16_t* m_pPcmBuf = nullptr;
    void* m_pG726State = nullptr;
    bool m_bG726Created = false;
    hSpeexDec m_hSpeexDec = nullptr;

    // Read by other threads.
    std::atomic<uint64_t> m_curSize{0};   // m_stOutFrame's width and height as published
    std::atomic<uint64_t> m_lastSize{0};  // m_nLastWidth, m_nLastHeight
    std::atomic<uint64_t> m_displaySize{0};
    mutable std::mutex m_csShown;
    ShownFrame m_shown;

    // Last, so that it ends before the members its steps use.
    mutable liveview::ConversionThread m_conversions{[this] { ConvertQueued(); }, [this] { HandQueuedOver(); }};
};
