// Real encoded streams through CVideo::AVPlay onto an offscreen surface.
#include "sink_fixture.h"
#include "test_streams.h"

#include "widgets/StaticEx.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

using namespace sinktest;
using testmedia::Codec;

namespace {

uint16_t IdOf(Codec c) {
    switch (c) {
    case Codec::H264: return MEDIA_CODEC_VIDEO_H264;
    case Codec::MPEG4: return MEDIA_CODEC_VIDEO_MPEG4;
    case Codec::MJPEG: return MEDIA_CODEC_VIDEO_MJPEG;
    }
    return 0;
}
const char* NameOf(Codec c) { return c == Codec::H264 ? "H264" : c == Codec::MPEG4 ? "MPEG4" : "MJPEG"; }

testmedia::Stream Encode(Codec codec, int w, int h, int frames) {
    testmedia::StreamOptions o;
    o.codec = codec;
    o.width = w;
    o.height = h;
    o.frames = frames;
    o.gop = 30;
    auto s = testmedia::encodeTestStream(o);
    EXPECT_TRUE(s.ok()) << s.error;
    return s;
}

void Feed(CVideo& v, Codec codec, const testmedia::Packet& p) { Play(v, IdOf(codec), p.data, p.key ? 1 : 0); }

// The last picture of the stream as FFmpeg decodes it: top-down RGB.
QImage Reference(const testmedia::Stream& s) {
    auto pictures = testmedia::decodeReference(s);
    if (pictures.empty()) return {};
    const auto& last = pictures.back();
    const auto rgb = testmedia::toRgb24(last, false);
    QImage image(rgb.data(), last.width, last.height, last.width * 3, QImage::Format_RGB888);
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage Grab(CVideo& v) {
    QApplication::processEvents();
    return v.Surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Largest difference of a colour channel's average over a grid of cells, the
// cells taken at the same relative place in both images (they may differ
// in size: the surface scales the picture over its area).
int CellDifference(const QImage& a, const QImage& b, int cols = 8, int rows = 6) {
    if (a.isNull() || b.isNull()) return 999;
    auto average = [](const QImage& img, int c, int r, int cols, int rows) {
        // The inner half of the cell, so that scaling at its edges does not count.
        const int x0 = img.width() * (4 * c + 1) / (4 * cols), x1 = img.width() * (4 * c + 3) / (4 * cols);
        const int y0 = img.height() * (4 * r + 1) / (4 * rows), y1 = img.height() * (4 * r + 3) / (4 * rows);
        long sum[3] = {0, 0, 0}, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const QRgb p = img.pixel(x, y);
                sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), ++n;
            }
        return std::array<long, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
    };
    int worst = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const auto x = average(a, c, r, cols, rows), y = average(b, c, r, cols, rows);
            for (int k = 0; k < 3; ++k) worst = std::max(worst, static_cast<int>(std::labs(x[k] - y[k])));
        }
    return worst;
}

constexpr int kTolerance = 12;

struct ShowCase {
    Codec codec;
    int surfaceW, surfaceH;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << NameOf(c.codec) << " on " << c.surfaceW << "x" << c.surfaceH; }

class ShowsTheStream : public ::testing::TestWithParam<ShowCase> {};

}  // namespace

TEST_P(ShowsTheStream, SurfaceShowsThePictureOfTheLastFrame) {
    const auto c = GetParam();
    const auto stream = Encode(c.codec, 320, 240, 6);
    ASSERT_FALSE(stream.packets.empty());
    ShownSink sink(c.surfaceW, c.surfaceH);
    unsigned w = 9, h = 9;
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    for (const auto& p : stream.packets) Feed(sink.video, c.codec, p);

    const QImage ref = Reference(stream);
    const QImage shown = Grab(sink.video);
    EXPECT_EQ(shown.size(), QSize(c.surfaceW, c.surfaceH));
    EXPECT_LE(CellDifference(shown, ref), kTolerance) << NameOf(c.codec);
    // A picture upside down or with red and blue swapped is far off.
    EXPECT_GT(CellDifference(shown, ref.mirrored(false, true)), 3 * kTolerance);

    EXPECT_EQ(sink.video.CodecId(), IdOf(c.codec));
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    sink.video.GetLastSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);

    // The picture is converted at the size shown, never larger than it is;
    // a snapshot asks for the full picture.
    const auto frame = sink.video.GetShownFrame();
    EXPECT_EQ(frame.codecId, IdOf(c.codec));
    EXPECT_EQ(frame.image.size(), QSize(std::min(320, c.surfaceW), std::min(240, c.surfaceH)));
    EXPECT_LE(CellDifference(frame.image, ref), kTolerance);
    const auto full = sink.video.GetFullFrame();
    EXPECT_EQ(full.codecId, IdOf(c.codec));
    EXPECT_EQ(full.image.size(), QSize(320, 240));
    EXPECT_LE(CellDifference(full.image, ref), kTolerance);
    if (c.codec == Codec::MJPEG) {
        const auto& last = stream.packets.back().data;
        EXPECT_EQ(frame.jpeg, QByteArray(reinterpret_cast<const char*>(last.data()), static_cast<int>(last.size())));
        EXPECT_EQ(full.jpeg, frame.jpeg);
    } else {
        EXPECT_TRUE(frame.jpeg.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ShowsTheStream,
                         ::testing::Values(ShowCase{Codec::H264, 320, 240}, ShowCase{Codec::H264, 160, 120},
                                           ShowCase{Codec::MPEG4, 320, 240}, ShowCase{Codec::MPEG4, 160, 120},
                                           ShowCase{Codec::MJPEG, 320, 240}, ShowCase{Codec::MJPEG, 160, 120},
                                           ShowCase{Codec::MJPEG, 480, 360}),
                         [](const auto& info) {
                             return std::string(NameOf(info.param.codec)) + "_" +
                                    std::to_string(info.param.surfaceW);
                         });

TEST(VideoSinkTest, NothingHappensBeforeInit) {
    const auto stream = Encode(Codec::H264, 320, 240, 1);
    CVideo v;
    Feed(v, Codec::H264, stream.packets[0]);
    Play(v, MEDIA_CODEC_AUDIO_G711U, std::vector<uint8_t>(160, 0x55));
    unsigned w = 1, h = 1;
    v.GetCurrentSize(w, h);
    EXPECT_EQ(w + h, 0u);
    EXPECT_FALSE(v.m_bAudioOpened);
    EXPECT_TRUE(v.GetShownFrame().image.isNull());
}

TEST(VideoSinkTest, Mpeg4KeyFrameThatOpensTheDecoderIsShown) {
    const auto stream = Encode(Codec::MPEG4, 320, 240, 1);
    ShownSink sink(320, 240);
    // A frame too short to hold the size fields opens nothing and reads
    // nothing past its end.
    Play(sink.video, MEDIA_CODEC_VIDEO_MPEG4, std::vector<uint8_t>(stream.packets[0].data.begin(),
                                                                   stream.packets[0].data.begin() + 20), 1);
    Feed(sink.video, Codec::MPEG4, stream.packets[0]);
    unsigned w = 0, h = 0;
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_LE(CellDifference(Grab(sink.video), Reference(stream)), kTolerance);
}

TEST(VideoSinkTest, OversizedH264PictureIsRefusedAndTheLastPictureStays) {
    const auto normal = Encode(Codec::H264, 320, 240, 2);
    const auto huge = Encode(Codec::H264, 2560, 1440, 1);
    ShownSink sink(320, 240);
    for (const auto& p : normal.packets) Feed(sink.video, Codec::H264, p);
    const QImage before = Grab(sink.video);
    Feed(sink.video, Codec::H264, huge.packets[0]);
    unsigned w = 1, h = 1;
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w + h, 0u);  // a decoder error
    sink.video.GetLastSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_LE(CellDifference(Grab(sink.video), before), 1);
    EXPECT_EQ(sink.video.GetShownFrame().image.size(), QSize(320, 240));
}

TEST(VideoSinkTest, OversizedMjpegFrameIsDropped) {
    const auto first = Encode(Codec::MJPEG, 320, 240, 1);
    const auto second = Encode(Codec::MJPEG, 640, 480, 1);
    ShownSink sink(320, 240);
    Feed(sink.video, Codec::MJPEG, first.packets[0]);
    // A valid JPEG padded past the frame buffer: a reader would take it.
    auto padded = second.packets[0].data;
    padded.resize(CVideo::kFrameBufSize + 1, 0);
    Play(sink.video, MEDIA_CODEC_VIDEO_MJPEG, padded);
    unsigned w = 0, h = 0;
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(sink.video.GetShownFrame().jpeg.size(), static_cast<int>(first.packets[0].data.size()));
    // At the limit itself it is taken.
    padded.resize(CVideo::kFrameBufSize);
    Play(sink.video, MEDIA_CODEC_VIDEO_MJPEG, padded);
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w, 640u);
}

TEST(VideoSinkTest, TruncatedAndCorruptFramesNeverCrashAndTheStreamRecovers) {
    std::mt19937 random(7);
    for (Codec codec : {Codec::H264, Codec::MPEG4, Codec::MJPEG}) {
        SCOPED_TRACE(NameOf(codec));
        const auto stream = Encode(codec, 320, 240, 4);
        ShownSink sink(320, 240);
        for (const auto& p : stream.packets) {
            for (size_t cut : {size_t{1}, size_t{26}, p.data.size() / 2, p.data.size() - 1}) {
                if (cut == 0 || cut >= p.data.size()) continue;
                std::vector<uint8_t> part(p.data.begin(), p.data.begin() + static_cast<long>(cut));
                Play(sink.video, IdOf(codec), part, p.key ? 1 : 0);
            }
            auto garbage = p.data;
            for (size_t i = garbage.size() / 3; i < garbage.size(); i += 7) garbage[i] = static_cast<uint8_t>(random());
            Play(sink.video, IdOf(codec), garbage, p.key ? 1 : 0);
        }
        // The key frame brings the picture back.
        for (const auto& p : stream.packets) Feed(sink.video, codec, p);
        EXPECT_LE(CellDifference(Grab(sink.video), Reference(stream)), kTolerance);
    }
}

TEST(VideoSinkTest, PictureSizeChangeFollowsTheStream) {
    const auto small = Encode(Codec::H264, 320, 240, 1);
    const auto large = Encode(Codec::H264, 640, 480, 1);
    ShownSink sink(320, 240);
    Feed(sink.video, Codec::H264, small.packets[0]);
    const auto held = sink.video.GetShownFrame();  // a snapshot holding the first picture
    Feed(sink.video, Codec::H264, large.packets[0]);
    unsigned w = 0, h = 0;
    sink.video.GetCurrentSize(w, h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(held.image.size(), QSize(320, 240));
    EXPECT_LE(CellDifference(held.image, Reference(small)), kTolerance);  // never overwritten
    EXPECT_LE(CellDifference(Grab(sink.video), Reference(large)), kTolerance);
}

TEST(VideoSinkTest, PicturesFollowTheSizeTheTileShows) {
    const auto stream = Encode(Codec::H264, 640, 480, 5);
    const QImage ref = Reference(stream);  // the picture of the last frame
    ShownSink sink(320, 240);
    auto shownAfter = [&](const testmedia::Packet& p) {
        Feed(sink.video, Codec::H264, p);
        return sink.video.GetShownFrame().image.size();
    };
    EXPECT_EQ(shownAfter(stream.packets[0]), QSize(320, 240));  // the surface's size
    sink.video.SetDisplaySize(120, 90);
    EXPECT_EQ(shownAfter(stream.packets[1]), QSize(120, 90));
    sink.video.SetDisplaySize(0, 0);
    sink.video.SetVideoRect(0, 0, 200, 150);
    QApplication::processEvents();
    EXPECT_EQ(shownAfter(stream.packets[2]), QSize(200, 150));
    sink.video.SetDisplaySize(4000, 4000);  // larger than the picture: its own size
    EXPECT_EQ(shownAfter(stream.packets[3]), QSize(640, 480));
    sink.video.SetDisplaySize(64, 48);
    Feed(sink.video, Codec::H264, stream.packets[4]);
    const auto full = sink.video.GetFullFrame();
    EXPECT_EQ(full.image.size(), QSize(640, 480));
    EXPECT_LE(CellDifference(full.image, ref), kTolerance);
    EXPECT_LE(CellDifference(sink.video.GetShownFrame().image, ref), kTolerance);
    unsigned w = 0, h = 0;
    sink.video.GetCurrentSize(w, h);  // the picture's size, whatever it is shown at
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
}

TEST(VideoSinkTest, FullFrameAfterADecoderErrorIsTheShownPicture) {
    const auto normal = Encode(Codec::H264, 320, 240, 2);
    const auto huge = Encode(Codec::H264, 2560, 1440, 1);
    ShownSink sink(160, 120);
    for (const auto& p : normal.packets) Feed(sink.video, Codec::H264, p);
    Feed(sink.video, Codec::H264, huge.packets[0]);  // the decoder no longer holds a picture
    EXPECT_EQ(sink.video.GetFullFrame().image.size(), QSize(160, 120));
}

TEST(VideoSinkTest, EveryPictureDecodedOnALibraryThreadIsPaintedInTurn) {
    // Frames come one after another, as fast as the thread can decode them:
    // every picture still reaches the screen, the oldest first.
    const auto stream = Encode(Codec::H264, 320, 240, 60);
    ShownSink sink(160, 120);
    CStaticEx* surface = sink.video.Surface();
    surface->SetMaxWait(std::chrono::seconds(30));  // a starved GUI thread is not a lost picture
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sink.parent));

    // Counts the whole-surface paints that showed a new picture.
    struct PaintWatch : QObject {
        CStaticEx* surface = nullptr;
        const QImage* last = nullptr;
        int pictures = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::Paint || !static_cast<QPaintEvent*>(e)->region().contains(surface->rect()))
                return false;
            auto pic = surface->picture();
            if (pic && pic.get() != last) {
                last = pic.get();
                ++pictures;
            }
            return false;
        }
    } watch;
    watch.surface = surface;
    surface->installEventFilter(&watch);

    std::atomic<bool> done{false};
    std::thread library([&] {
        for (const auto& p : stream.packets) Feed(sink.video, Codec::H264, p);
        done = true;
    });
    const bool finished = QTest::qWaitFor(
        [&] { return done && watch.pictures == static_cast<int>(stream.packets.size()); }, 30000);
    library.join();
    surface->removeEventFilter(&watch);
    EXPECT_TRUE(finished);
    EXPECT_EQ(watch.pictures, static_cast<int>(stream.packets.size()));
    EXPECT_EQ(sink.video.PicturesDropped(), 0u);
}

namespace {

// Plays a whole stream on a thread of its own, as the media library does,
// and returns once the last AVPlay has returned.
void PlayOnLibraryThread(CVideo& v, const testmedia::Stream& s) {
    std::thread library([&] {
        for (const auto& p : s.packets) Feed(v, Codec::H264, p);
    });
    library.join();
}

}  // namespace

// On a library thread a picture is converted while the next one decodes.
// What a caller sees once the last AVPlay has returned is still that last
// picture, byte for byte what the GUI thread's own conversion gives: the
// shown frame and the full frame wait for a conversion in flight, and the
// surface gets the picture too.
TEST(VideoSinkTest, PicturesConvertedBesideTheNextDecodeAreTheSame) {
    const auto stream = Encode(Codec::H264, 640, 480, 8);
    for (const QSize surface : {QSize(640, 480), QSize(160, 120)}) {
        SCOPED_TRACE(surface.width());
        ShownSink here(surface.width(), surface.height());
        for (const auto& p : stream.packets) Feed(here.video, Codec::H264, p);
        const auto expected = here.video.GetShownFrame();
        const auto expectedFull = here.video.GetFullFrame();
        ASSERT_FALSE(expected.image.isNull());
        for (int run = 0; run < 3; ++run) {
            ShownSink there(surface.width(), surface.height());
            // The GUI thread paints nothing meanwhile: pictures replace each
            // other rather than wait.
            there.video.Surface()->SetMaxWait(std::chrono::milliseconds(0));
            PlayOnLibraryThread(there.video, stream);
            const auto shown = there.video.GetShownFrame();
            EXPECT_TRUE(shown.image == expected.image) << "run " << run;
            EXPECT_TRUE(there.video.GetFullFrame().image == expectedFull.image) << "run " << run;
            CStaticEx* s = there.video.Surface();
            EXPECT_TRUE(QTest::qWaitFor([&] {
                const auto pic = s->picture();
                return pic && *pic == expected.image;
            })) << "the surface never got the last picture, run " << run;
        }
    }
}

// A playback that ends right after its last frame leaves nothing behind: a
// picture still being converted or handed over when ClearOutput is called
// does not reappear after it.
TEST(VideoSinkTest, ClearOutputRightAfterTheLastFrameLeavesNoPicture) {
    // The fourth picture's handover waits for a paint (see below).
    const auto stream = Encode(Codec::H264, 640, 480, 4);
    for (int run = 0; run < 5; ++run) {
        ShownSink sink(320, 240);
        // Long enough that a handover waiting for this thread's paint would
        // show as a hang.
        sink.video.Surface()->SetMaxWait(std::chrono::seconds(30));
        PlayOnLibraryThread(sink.video, stream);
        const auto started = std::chrono::steady_clock::now();
        sink.video.ClearOutput();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "run " << run;
        QApplication::processEvents();
        EXPECT_EQ(sink.video.Surface()->picture(), nullptr) << "run " << run;
        EXPECT_TRUE(sink.video.GetShownFrame().image.isNull()) << "run " << run;
        unsigned w = 1, h = 1;
        sink.video.GetCurrentSize(w, h);
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(h, 0u);
    }
}

// The sink, or its surface with the parent window, may go right after the
// last frame while its picture is still on the way, even with the surface
// full and the GUI thread not painting: nothing is handed to a destroyed
// surface and nothing hangs.
TEST(VideoSinkTest, SinkOrSurfaceGoesWhileAPictureIsOnItsWay) {
    // One picture on screen and two waiting fill the surface: the fourth's
    // handover waits for a paint.
    const auto stream = Encode(Codec::H264, 640, 480, 4);
    for (const bool parentFirst : {false, true}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(parentFirst ? "parent first" : "sink first");
            auto parent = std::make_unique<QWidget>();
            parent->resize(320, 240);
            auto video = std::make_unique<CVideo>();
            video->Init(0, 0, 320, 240, parent.get());
            parent->show();
            video->Surface()->SetMaxWait(std::chrono::seconds(30));
            PlayOnLibraryThread(*video, stream);
            const auto started = std::chrono::steady_clock::now();
            if (parentFirst) parent.reset();
            video.reset();
            parent.reset();
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "run " << run;
        }
    }
}
