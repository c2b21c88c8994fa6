// Snapshots of a tile fed with real encoded video: the PNG of the decoded
// picture at its full size, the JPEG exactly as the camera's encoder made it,
// the refusals, and names that try to leave the folder.
#include "tile_fixture.h"

#include "core/clock.h"
#include "core/output_folders.h"
#include "test_streams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>

using namespace tiletest;

namespace {

class SnapshotTest : public TileTest {
protected:
    void SetUp() override {
        TileTest::SetUp();
        setenv("TZ", "UTC", 1);
        quillon::ReloadTimeZone();
        using namespace std::chrono;
        const quillon::Instant t = sys_days{year{2015} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
        quillon::SetInstantSource([t] { return t; });
    }
    void TearDown() override {
        TileTest::TearDown();
        quillon::SetInstantSource({});
        unsetenv("TZ");
        quillon::ReloadTimeZone();
    }
    // Tile 0 of camera `name` shown on the wall, fed with the whole stream.
    CVideoWnd& Fed(const testmedia::Stream& stream, const QString& name = QStringLiteral("Door")) {
        Make(1000, 700);
        CraftedSlot(0, DEVSTATE_CONNECTED, name);
        CVideoWnd& t = Tile(0);
        t.SetRect(0, 0, 804, 340);
        t.ShowSreeen();  // as the camera list does before it connects
        Settle();
        const uint16_t codec = stream.options.codec == testmedia::Codec::MJPEG   ? MEDIA_CODEC_VIDEO_MJPEG
                               : stream.options.codec == testmedia::Codec::MPEG4 ? MEDIA_CODEC_VIDEO_MPEG4
                                                                                 : MEDIA_CODEC_VIDEO_H264;
        for (const testmedia::Packet& p : stream.packets) {
            std::array<uint8_t, 16> info{};
            info[0] = static_cast<uint8_t>(codec & 0xFF);
            info[1] = static_cast<uint8_t>(codec >> 8);
            info[2] = p.key ? 1 : 0;
            t.AVPlay(reinterpret_cast<const char*>(p.data.data()), static_cast<int>(p.data.size()), info.data(), 16);
        }
        return t;
    }
    QString SnapshotFolderPath() const { return SnapshotFolder(world_->outputRoot()); }
    QStringList FilesIn(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

TEST_F(SnapshotTest, APngOfTheDecodedPictureAtItsFullSize) {
    const testmedia::Stream stream = testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, 320, 240, 12));
    ASSERT_TRUE(stream.ok()) << stream.error;
    CVideoWnd& t = Fed(stream);
    EXPECT_EQ(t.Snapshot(), CVideoWnd::kSnapshotNoPicture) << "before the first statistics report";
    EXPECT_FALSE(QFileInfo::exists(SnapshotFolderPath()));

    t.SetStatus(0, nullptr, 4, u"", 1);
    ASSERT_TRUE(t.PictureShown());
    QString path;
    ASSERT_EQ(t.Snapshot(&path), CVideoWnd::kSnapshotSaved);
    EXPECT_EQ(path, SnapshotFolderPath() + QStringLiteral("/Door_2015-03-04_05-06-07.png"));
    EXPECT_EQ(FilesIn(SnapshotFolderPath()), QStringList{QStringLiteral("Door_2015-03-04_05-06-07.png")})
        << "no temporary or extension-less file is left";

    QImage png(path, "PNG");
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(320, 240));
    // The colours are the decoded picture's (PNG keeps them exactly).
    const QImage full = t.GetFullFrame().image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(full.size(), QSize(320, 240));
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), full);
    // ... and those of the last frame as plain libavcodec decodes it.
    const auto ref = testmedia::decodeReference(stream);
    ASSERT_FALSE(ref.empty());
    const testmedia::Picture& last = ref.back();
    const QRgb centre = png.pixel(160, 120);
    const int luma = last.y[120 * last.width + 160];
    EXPECT_NEAR(qGray(centre), (luma - 16) * 255 / 219, 24);

    // A second snapshot in the same second replaces the file whole.
    ASSERT_EQ(t.Snapshot(&path), CVideoWnd::kSnapshotSaved);
    EXPECT_EQ(FilesIn(SnapshotFolderPath()).size(), 1);

    // An error report: no picture until the next statistics report.
    t.SetStatus(1, nullptr, -20013, u"Offline (-20013)", 1);
    EXPECT_EQ(t.Snapshot(), CVideoWnd::kSnapshotNoPicture);
}

TEST_F(SnapshotTest, AJpegByteEqualToTheLastFrameTheCameraSent) {
    const testmedia::Stream stream = testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::MJPEG, 320, 240, 5));
    ASSERT_TRUE(stream.ok()) << stream.error;
    CVideoWnd& t = Fed(stream);
    t.SetStatus(0, nullptr, 4, u"", 1);
    ASSERT_TRUE(t.PictureShown());
    QString path;
    ASSERT_EQ(t.Snapshot(&path), CVideoWnd::kSnapshotSaved);
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Door_2015-03-04_05-06-07.jpg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    const std::vector<uint8_t>& sent = stream.packets.back().data;
    EXPECT_EQ(saved, QByteArray(reinterpret_cast<const char*>(sent.data()), static_cast<qsizetype>(sent.size())));
    EXPECT_NE(stream.packets.front().data, sent) << "the frames differ, so the last one was taken";
}

TEST_F(SnapshotTest, RefusedFoldersAndNamesThatTryToLeaveTheFolder) {
    const testmedia::Stream stream = testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::MPEG4, 320, 240, 5));
    ASSERT_TRUE(stream.ok()) << stream.error;
    CVideoWnd& t = Fed(stream, QStringLiteral("../up/玄関"));
    t.SetStatus(0, nullptr, 4, u"", 1);
    ASSERT_TRUE(t.PictureShown());

    // The snapshot folder's place is taken by a regular file: nothing can be
    // written (a read-only folder would not stop the root user the tests may
    // run as).
    ASSERT_TRUE(QDir().mkpath(world_->outputRoot()));
    {
        QFile blocker(SnapshotFolderPath());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    EXPECT_EQ(t.Snapshot(), CVideoWnd::kSnapshotNotWritten);
    ASSERT_TRUE(QFile::remove(SnapshotFolderPath()));

    // A name with separators and dots stays one file in the folder.
    QString path;
    ASSERT_EQ(t.Snapshot(&path), CVideoWnd::kSnapshotSaved);
    EXPECT_EQ(QFileInfo(path).absolutePath(), SnapshotFolderPath());
    const QStringList files = FilesIn(SnapshotFolderPath());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("_up_玄関_2015-03-04_05-06-07.png"))) << files[0].toStdString();
    EXPECT_FALSE(files[0].startsWith(u'.'));
    EXPECT_FALSE(QFileInfo::exists(world_->outputRoot() + QStringLiteral("/up")));
    EXPECT_EQ(QImage(path, "PNG").size(), QSize(320, 240));
}

}  // namespace
