// The local recording browser and player: which files it lists, the camera
// and date filters, playback of real H.264 recordings through the library's
// player into the stream sink, seeking, damaged files and deletion.
#include "camera/DlgVideoPlay.h"
#include "core/open_for_writing.h"
#include "core/output_folders.h"
#include "core/sys_settings.h"
#include "gui_env.h"
#include "halbrisk/frame_info.h"
#include "liveview/video.h"
#include "modal_full_screen.h"
#include "widgets/StaticEx.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "temp_home.h"
#include "test_streams.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <filesystem>
#include <fstream>

using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

// Writes v little-endian into the four bytes starting at at; b must already be at least at + 4
// bytes long, since it indexes and does not grow.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A recording written by the test's own writer: a 92-byte version-2 header
// with its seek index, then records of frame information and payload.
void WriteRecording(const fs::path& path, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& frames,
                    const std::vector<bool>& keys) {
    // The header is version, first and last time stamp, then ten 8-byte index slots of time stamp
    // and file offset: 12 + 10 * 8 = 92 bytes, all zero until filled.
    std::vector<uint8_t> file(92, 0);
    PutU32(file, 0, 2);
    // With no frames, the first and last time stamps stay zero and the loop below adds nothing,
    // leaving a header-only file.
    if (!frames.empty()) {
        PutU32(file, 4, frames.front().first);
        PutU32(file, 8, frames.back().first);
    }
    uint32_t seen[10] = {};
    bool have[10] = {};
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t ts = frames[i].first;
        // Each slot covers 180000 ms from the first frame, and later frames all fall into slot 9;
        // with a first stamp of 1000, a frame at 361000 gives (361000 - 1000) / 180000 = 2. Stamps
        // must not be below the first one, or the unsigned difference wraps and lands in slot 9.
        const size_t window = std::min<size_t>((ts - frames.front().first) / 180000, 9);
        // Only the first key frame of a slot is indexed, at the offset where its record starts;
        // slots without a key frame keep zero.
        if (!have[window] && keys[i]) {
            have[window] = true;
            seen[window] = uint32_t(file.size());
            PutU32(file, 12 + 8 * window, ts);
            PutU32(file, 16 + 8 * window, seen[window]);
        }
        // Each record is a 16-byte frame information block (codec in byte 0, key flag in byte 2,
        // payload size at 8, time stamp at 12) followed directly by the payload.
        std::vector<uint8_t> info(16, 0);
        info[0] = MEDIA_CODEC_VIDEO_H264;
        info[2] = keys[i] ? AV_FRAME_FLAG_KEY : 0;
        PutU32(info, 8, uint32_t(frames[i].second.size()));
        PutU32(info, 12, ts);
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), frames[i].second.begin(), frames[i].second.end());
    }
    // The temporary stream writes the whole buffer and closes at the end of the statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
}

// seconds of 10 fps H.264 at 160 x 120.
void WriteH264Recording(const fs::path& path, int seconds) {
    // One frame more than seconds * 10, so that at 100 ms apart the stamps span exactly the given
    // seconds: 2 seconds gives 21 frames, 1000 to 3000 ms.
    const testmedia::Stream s = testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, 160, 120,
                                                                                      seconds * 10 + 1, 10));
    ASSERT_TRUE(s.ok()) << s.error;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
    std::vector<bool> keys;
    for (size_t i = 0; i < s.packets.size(); ++i) {
        // Stamps start at 1000 ms and step 100 ms, the 10 fps of the encoded stream.
        frames.emplace_back(uint32_t(1000 + 100 * i), s.packets[i].data);
        keys.push_back(s.packets[i].key);
    }
    WriteRecording(path, frames, keys);
}

// Sets both access and modification time to t, whole seconds; the result of utimensat is not
// checked.
void SetMtime(const fs::path& p, time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Polls done, running the event loop 20 ms between checks so the dialog's queued work goes on;
// false once the deadline has passed and done still fails.
bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QTest::qWait(20);
    }
    return true;
}

class LocalPlayer : public TempHome {
protected:
    // The application must exist before the fixture's home and settings are set up.
    void SetUp() override {
        gui_test::App();
        TempHome::SetUp();
        // Overrides the Tokyo zone set in main, so the mtimes in the date test fall on Berlin
        // days.
        setenv("TZ", "Europe/Berlin", 1);  // the date filter's days are local days
        tzset();
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        const QString out = QString::fromStdString(root_) + "/out";
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, out);
        // The dialog lists the recording folder derived from the configured output path, so the
        // tests write their files there.
        folder_ = RecordingFolder(out).toStdString();
        fs::create_directories(folder_);
    }
    // Settings and resource root are reset so the next test starts from defaults.
    void TearDown() override {
        g_objSysSettings.Reset();
        SetResourceRoot(QString());
        TempHome::TearDown();
    }
    fs::path folder_;
    std::vector<MessageBoxRequest> boxes_;
    // Every message box is recorded and answered IDOK, so a delete confirmation goes ahead and the
    // tests can read the texts shown.
    ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& r) {
        boxes_.push_back(r);
        return IDOK;
    }};
};

struct Open {
    CDlgVideoPlay dlg;
    Open() {
        // EXPECT rather than ASSERT, since a constructor cannot return early; the template error
        // explains a failed Create.
        EXPECT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError());
    }
    ~Open() { dlg.DestroyWindow(); }
    CListCtrl* results() { return dlg.DlgItem<CListCtrl>(CDlgVideoPlay::IDC_LIST_RESULT); }
    // Column 1 of each row holds the file name.
    std::vector<QString> Names() {
        std::vector<QString> out;
        for (int i = 0; i < results()->GetItemCount(); ++i) out.push_back(results()->GetItemText(i, 1));
        return out;
    }
    void Select(const QString& name) {
        for (int i = 0; i < results()->GetItemCount(); ++i) {
            if (results()->GetItemText(i, 1) == name) {
                // Clears every row's selection first; if a name matched twice, the last matching
                // row would stay selected.
                results()->SetItemState(-1, 0, LVIS_SELECTED);
                results()->SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
                results()->SetSelectionMark(i);
            }
        }
    }
    QString Time() const { return dlg.GetDlgItemText(CDlgVideoPlay::IDC_TIME); }
};

}  // namespace

TEST(LocalRecordings, WhichFilesBelongToWhichCamera) {
    struct Case {
        const char* file;
        const char* camera;
        bool belongs;
    } cases[] = {
        {"cam_2015-01-02-03-04_[1]_(20150102-030405).bin", "cam", true},
        {"cam_2015-01-02-03-04_[1]_(20150102-030405).bin", "Cam", false},
        {"cam_1_2015-01-02-03-04_[1]_(20150102-030405).bin", "cam", false},
        {"cam_1_2015-01-02-03-04_[1]_(20150102-030405).bin", "cam_1", true},
        {"cam_event_20150102-030405.bin", "cam", true},
        {"cam_eventx.bin", "cam", false},
        {"玄関_2024-03-01-09-00_[1]_(20240301-090000).bin", "玄関", true},
        {"a_b_2024-03-01-09-00_[1]_(20240301-090000).bin", "a/b", true},
        {"cam_20x5-01.bin", "cam", false},
    };
    // The cases expect a case-sensitive match of the camera name, a '/' in the name to match '_'
    // in the file, and a longer camera prefix not to count as the shorter camera.
    for (const Case& c : cases)
        EXPECT_EQ(CDlgVideoPlay::BelongsToCamera(QString::fromUtf8(c.file), QString::fromUtf8(c.camera)), c.belongs)
            << c.file << " / " << c.camera;
}

TEST_F(LocalPlayer, ListsRegularRecordingsOnlyAndFiltersByDate) {
    // Only regular files ending in .bin in any letter case should be listed; .binS, other
    // extensions, a FIFO, a dangling link and a directory are not.
    for (const char* name : {"b_2024-01-01.bin", "a_2024-01-01.BIN", "a_2024-01-01.binS", "notes.txt", "c.bin"})
        std::ofstream(folder_ / name) << "x";
    ASSERT_EQ(mkfifo((folder_ / "fifo.bin").c_str(), 0600), 0);
    fs::create_symlink(folder_ / "missing.bin", folder_ / "dangling.bin");
    fs::create_directories(folder_ / "d.bin");
    // The list comes back sorted by name.
    EXPECT_EQ(CDlgVideoPlay::ListRecordings(QString::fromStdString(folder_.string())),
              (QStringList{"a_2024-01-01.BIN", "b_2024-01-01.bin", "c.bin"}));

    // By date: the whole To day, to 23:59:59 local time.
    SetMtime(folder_ / "a_2024-01-01.BIN", 1704149999);  // 2024-01-01 23:59:59 in Berlin
    SetMtime(folder_ / "b_2024-01-01.bin", 1704150000);  // 2024-01-02 00:00:00
    SetMtime(folder_ / "c.bin", 1704063600);             // 2024-01-01 00:00:00
    Open o;
    // Before any search, the all-dates filter lists every file.
    EXPECT_EQ(o.Names().size(), 3u);
    // Both radio buttons are set by hand, since calls made straight on the dialog do not go
    // through a button group.
    o.dlg.CheckDlgButton(CDlgVideoPlay::IDC_RADIO_DATE_SOME, 1);
    o.dlg.CheckDlgButton(CDlgVideoPlay::IDC_RADIO_DATE_ALL, 0);
    for (int id : {CDlgVideoPlay::IDC_DATE_FROM, CDlgVideoPlay::IDC_DATE_TO})
        o.dlg.DlgItem<CDateTimeCtrl>(id)->SetTime({2024, 1, 1, 0, 0, 0});
    // From and To are the same day, so a at 23:59:59 and c at 00:00:00 pass and b at the next
    // midnight does not.
    o.dlg.OnBnClickedSearch();
    EXPECT_EQ(o.Names(), (std::vector<QString>{"a_2024-01-01.BIN", "c.bin"}));
}

TEST_F(LocalPlayer, PlaysToTheEndAndTheNextPlayStartsAgain) {
    WriteH264Recording(folder_ / "cam_2024-01-01-00-00_[1]_(20240101-000000).bin", 2);
    Open o;
    ASSERT_EQ(o.Names().size(), 1u);
    // Play disables its own button until the run ends.
    o.dlg.OnBnClickedBtnPlay();
    EXPECT_FALSE(o.dlg.IsDlgItemEnabled(CDlgVideoPlay::IDC_BTN_PLAY));
    ASSERT_TRUE(WaitFor([&] { return o.dlg.IsDlgItemEnabled(CDlgVideoPlay::IDC_BTN_PLAY); }, 15000));
    EXPECT_EQ(o.Time(), "00:00:02 / 00:00:02");
    // The bar counts whole seconds: 2000 ms of stamps gives a maximum of 2.
    EXPECT_EQ(o.dlg.Slider()->maximum(), 2);
    EXPECT_FALSE(o.dlg.Video()->GetShownFrame().image.isNull()) << "pictures reached the sink";

    // A second Play after the end starts again from the beginning, so the time shows 0 or 1
    // seconds, depending on how soon it is read.
    o.dlg.OnBnClickedBtnPlay();
    ASSERT_TRUE(WaitFor([&] { return o.Time().startsWith("00:00:00 /") || o.Time().startsWith("00:00:01 /"); }, 5000))
        << qPrintable(o.Time());
    o.dlg.OnBnClickedBtnStop();
    EXPECT_TRUE(o.dlg.Video()->GetShownFrame().image.isNull()) << "Stop clears the sink";
    EXPECT_TRUE(o.dlg.IsDlgItemEnabled(CDlgVideoPlay::IDC_BTN_PLAY));
    EXPECT_FALSE(o.dlg.IsDlgItemEnabled(CDlgVideoPlay::IDC_BTN_STOP));
}

TEST_F(LocalPlayer, SeekingMapsTheBarToMillisecondsAndWaitsForAFrame) {
    struct Case {
        double f;
        int min, max, want;
    } places[] = {{0.0, 0, 100, 0}, {1.0, 0, 100, 100}, {0.5, 0, 100, 50}, {0.5, 0, 0, 0}, {0.25, 0, 1799, 450}};
    // The fraction of the range is rounded: 0.25 of 0..1799 is 449.75, giving 450, and an empty
    // range gives its minimum.
    for (const Case& c : places) EXPECT_EQ(CNiceSliderCtrl::PositionFor(c.f, c.min, c.max), c.want) << c.f;

    // 1,799,500 ms: a bar of 0..1799 seconds; position 900 is 900,000 ms.
    const testmedia::Stream s =
        testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, 160, 120, 2, 1));
    ASSERT_TRUE(s.ok());
    // Two key frames 1799500 ms apart make a long recording without encoding half an hour of
    // video.
    WriteRecording(folder_ / "long.bin", {{0, s.packets[0].data}, {1799500, s.packets[1].data}}, {true, true});
    Open o;
    o.dlg.OnBnClickedBtnPlay();
    EXPECT_EQ(o.dlg.TotalMs(), 1799500u);
    // 1799500 ms truncates to 1799 whole seconds.
    EXPECT_EQ(o.dlg.Slider()->maximum(), 1799);
    // Enabled by hand so the seek acts before the first frame has arrived.
    o.dlg.Slider()->m_bSeekEnabled = true;
    // Position 900 of a bar of 1799 seconds is 900 * 1000 = 900000 ms.
    o.dlg.OnHScroll(TB_THUMBPOSITION, 900);
    EXPECT_EQ(o.dlg.ElapsedMs(), 900000u);
    EXPECT_FALSE(o.dlg.Slider()->m_bSeekEnabled) << "until the next frame";
    o.dlg.OnHScroll(TB_THUMBTRACK, 100);  // a drag before that frame is ignored
    EXPECT_EQ(o.dlg.ElapsedMs(), 900000u);
    o.dlg.OnBnClickedBtnStop();
}

TEST_F(LocalPlayer, DamagedRecordingsEndCleanly) {
    const testmedia::Stream s =
        testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, 160, 120, 20, 10));
    ASSERT_TRUE(s.ok());
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
    std::vector<bool> keys;
    for (size_t i = 0; i < s.packets.size(); ++i) {
        frames.emplace_back(uint32_t(100 * i), s.packets[i].data);
        keys.push_back(s.packets[i].key);
    }
    WriteRecording(folder_ / "cut.bin", frames, keys);
    // Halving the size cuts a record or its payload in the middle.
    fs::resize_file(folder_ / "cut.bin", fs::file_size(folder_ / "cut.bin") / 2);
    std::ofstream(folder_ / "empty.bin");
    {
        // A version-2 header with an empty index and no records.
        std::vector<uint8_t> header(92, 0);
        PutU32(header, 0, 2);
        std::ofstream(folder_ / "header-only.bin", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 92);
    }
    Open o;
    // Each of the three damaged files must end with Play enabled again, without a crash or a hang.
    for (const QString& name : o.Names()) {
        SCOPED_TRACE(name.toStdString());
        o.Select(name);
        o.dlg.OnBnClickedBtnPlay();
        EXPECT_TRUE(WaitFor([&] { return o.dlg.IsDlgItemEnabled(CDlgVideoPlay::IDC_BTN_PLAY); }, 6000))
            << "Play comes back";
        o.dlg.OnBnClickedBtnStop();
    }
}

TEST_F(LocalPlayer, DeleteKeepsWhatIsRecordingAndTheAudioCompanion) {
    // a.binS is an audio companion that is not listed but must survive the deletion of a.bin.
    for (const char* name : {"a.bin", "a.binS", "b.bin", "live.bin"}) std::ofstream(folder_ / name) << "x";
    WriteH264Recording(folder_ / "playing.bin", 3);
    const QString live = QString::fromStdString((folder_ / "live.bin").string());
    // Marks live.bin as being written, so the delete must leave it and its row.
    RegisterOpenForWriting(live);
    Open o;
    o.Select("playing.bin");
    o.dlg.OnBnClickedBtnPlay();
    // Row -1 selects all rows, the playing one included.
    o.results()->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    o.dlg.OnBnClickedDelete();
    // Only the confirmation box: every file but the one in writing was removed without an error.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(o.Names(), std::vector<QString>{"live.bin"});
    EXPECT_TRUE(fs::exists(folder_ / "a.binS"));
    EXPECT_TRUE(fs::exists(folder_ / "live.bin"));
    EXPECT_FALSE(fs::exists(folder_ / "playing.bin"));
    EXPECT_TRUE(o.dlg.PlayingPath().isEmpty()) << "the file playing was stopped first";
    // Unregistered so no later test sees the file as being written.
    UnregisterOpenForWriting(live);
}

TEST_F(LocalPlayer, ARecordingThatCannotBeRemovedKeepsItsRowAndIsNamed) {
    for (const char* name : {"gone.bin", "stuck.bin"}) std::ofstream(folder_ / name) << "x";
    Open o;
    ASSERT_EQ(o.Names().size(), 2u);
    // Listed as a file, then replaced by a folder with content: no one can
    // unlink it, root included.
    fs::remove(folder_ / "stuck.bin");
    fs::create_directories(folder_ / "stuck.bin" / "inside");
    o.results()->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    o.dlg.OnBnClickedDelete();
    ASSERT_EQ(boxes_.size(), 2u);
    // The second box names the file and gives the system's error text.
    EXPECT_EQ(boxes_[1].text, QStringLiteral("The recording stuck.bin could not be deleted: Is a directory"));
    EXPECT_EQ(o.Names(), std::vector<QString>{"stuck.bin"});
    EXPECT_FALSE(fs::exists(folder_ / "gone.bin"));
}

// Pauses, seeks, plays and switches of file at random moments, then a close
// while playing. Each file's frames carry time stamps of their own band, so
// the watch can tell which run a frame came from: once an operation has
// returned, only its own run may deliver (a seek: nothing before its
// position), after a pause or stop nothing, and after the close nothing.
TEST_F(LocalPlayer, AStormOfPausesSeeksAndPlaysNeverShowsAStoppedRun) {
    // Band A stamps run 1000 to 5900 ms, far below band B's 50000000; with a width of 10000000 a
    // frame of one file can never pass the other file's rule.
    constexpr uint32_t kBandA = 1000, kBandB = 50000000, kBandWidth = 10000000;
    const testmedia::Stream s =
        testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, 160, 120, 50, 10));
    ASSERT_TRUE(s.ok()) << s.error;
    for (auto [name, band] : {std::pair{"cam_a.bin", kBandA}, std::pair{"cam_b.bin", kBandB}}) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
        std::vector<bool> keys;
        for (size_t i = 0; i < s.packets.size(); ++i) {
            frames.emplace_back(band + uint32_t(100 * i), s.packets[i].data);
            keys.push_back(s.packets[i].key);
        }
        WriteRecording(folder_ / name, frames, keys);
    }

    // What may arrive now: nothing, anything (an operation is under way), or
    // frames of one band from a time stamp on.
    enum class Allow { Nothing, Anything, Band };
    struct Rule {
        Allow allow = Allow::Nothing;
        uint32_t band = 0;
        uint32_t from = 0;
    };
    // rule and faults are shared between the watch and the test body, so each read and write of
    // them takes m.
    std::mutex m;
    Rule rule;
    std::vector<std::string> faults;
    std::atomic<int> frames{0};
    // Sets the rule under the lock, a whole rule at a time.
    auto set = [&](Rule r) {
        std::lock_guard<std::mutex> lock(m);
        rule = r;
    };
    {
        Open o;
        ASSERT_EQ(o.Names().size(), 2u);
        o.dlg.m_frameWatch = [&](const uint8_t* info, int size) {
            if (!info || size < 16) return;
            // Reads the stamp little-endian from bytes 12 to 15 of the frame information, as
            // WriteRecording stored it.
            const uint32_t ts = uint32_t(info[12]) | uint32_t(info[13]) << 8 | uint32_t(info[14]) << 16 |
                                uint32_t(info[15]) << 24;
            ++frames;
            std::lock_guard<std::mutex> lock(m);
            // Under Band, frames must be of the current file and not before the seek position:
            // with band B from 50000000, an A frame at 5900 fails the lower bound.
            const bool ok = rule.allow == Allow::Anything ||
                            (rule.allow == Allow::Band && ts >= rule.from && ts < rule.band + kBandWidth);
            // At most ten faults are kept, enough to show what went wrong.
            if (!ok && faults.size() < 10)
                faults.push_back("frame " + std::to_string(ts) + " under rule " +
                                 std::to_string(int(rule.allow)) + "/" + std::to_string(rule.from));
        };
        uint32_t band = kBandA;
        o.Select("cam_a.bin");
        set({Allow::Anything});
        o.dlg.OnBnClickedBtnPlay();
        set({Allow::Band, band, band});

        // A fixed seed makes the storm the same on each run.
        std::mt19937 random(20241215);
        for (int i = 0; i < 200; ++i) {
            QTest::qWait(int(random() % 25));
            // Out of ten: 0 to 2 pause, 3 to 5 seek, 6 to 8 play, 9 switch to the other file.
            const unsigned op = random() % 10;
            // Kept so an ignored seek can restore the rule that held before it.
            Rule previous;
            {
                std::lock_guard<std::mutex> lock(m);
                previous = rule;
            }
            set({Allow::Anything});
            if (op < 3) {
                o.dlg.OnBnClickedBtnPause();
                set({Allow::Nothing});
            } else if (op < 6) {
                const int maximum = o.dlg.Slider()->maximum();
                // Any position from 0 to the bar's maximum, both ends included.
                const int position = int(random() % unsigned(maximum + 1));
                // Read before the seek, since the seek itself turns seeking off until the next
                // frame.
                const bool acts = o.dlg.Slider()->m_bSeekEnabled.load();
                // The lower bound is the total divided by the bar's maximum times the position, in
                // integer ms, as in the seek test: 1799500 / 1799 * 900 = 900000.
                const uint32_t ms = maximum > 0 ? o.dlg.TotalMs() / uint32_t(maximum) * uint32_t(position) : 0;
                o.dlg.OnHScroll(TB_THUMBTRACK, position);
                // A seek before the next frame is ignored: the run goes on as it was.
                set(acts ? Rule{Allow::Band, band, band + ms} : previous);
            } else if (op < 9) {
                o.dlg.OnBnClickedBtnPlay();
                set({Allow::Band, band, band});
            } else {
                // The band flips first so Select picks the file that matches it.
                band = band == kBandA ? kBandB : kBandA;
                o.dlg.OnBnClickedBtnStop();
                o.Select(band == kBandA ? "cam_a.bin" : "cam_b.bin");
                o.dlg.OnBnClickedBtnPlay();
                set({Allow::Band, band, band});
            }
        }
        // Close mid-play.
        o.dlg.OnBnClickedBtnPlay();
        set({Allow::Band, band, band});
        // Only frames after this point prove that the last Play delivers.
        const int before = frames.load();
        ASSERT_TRUE(WaitFor([&] { return frames.load() > before; }, 10000)) << "the last play delivers";
        set({Allow::Anything});
        // Frames may still arrive while the window is being destroyed; once DestroyWindow returns,
        // none may.
        o.dlg.DestroyWindow();
        set({Allow::Nothing});
        // Half a second for any late frame to reach the watch; Open's destructor then calls
        // DestroyWindow again.
        QTest::qWait(500);
    }
    set({Allow::Nothing});
    // A last wait with nothing allowed, after the dialog is gone.
    QTest::qWait(300);
    EXPECT_GT(frames.load(), 20) << "the storm played pictures";
    std::lock_guard<std::mutex> lock(m);
    // The streamed message is only evaluated when the check fails, so front() is read only when
    // faults is not empty.
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(LocalPlayer, FullScreenInPlaceInTheModalDialogAndTheMainWindowTakesInputAfterIt) {
    WriteH264Recording(folder_ / "cam_2024-01-01-00-00_[1]_(20240101-000000).bin", 2);
    modal_full_screen::MainWindow main;
    main.show();
    // Parented to the main window, as the program opens it, so the modal loop runs over it.
    CDlgVideoPlay d(&main);
    auto all = [&](std::initializer_list<int> ids, bool visible) {
        for (int id : ids)
            if (d.IsDlgItemVisible(id) != visible) return false;
        return true;
    };
    // The play controls must be shown in both layouts.
    const auto playButtons = {int(CDlgVideoPlay::IDC_BTN_PLAY), int(CDlgVideoPlay::IDC_BTN_PAUSE),
                              int(CDlgVideoPlay::IDC_BTN_STOP), int(CDlgVideoPlay::IDC_TIME)};
    // These belong to the windowed layout only and must be hidden in full screen.
    const auto windowedOnly = {int(CDlgVideoPlay::IDC_LIST_RESULT), int(CDlgVideoPlay::IDC_BTN_SEARCH),
                               int(CDlgVideoPlay::IDC_BTN_DELETE), int(CDlgVideoPlay::IDC_LIST_DEVICES), int(IDCANCEL)};
    auto pictureShown = [&] { return d.Video() && d.Video()->Surface() && d.Video()->Surface()->isVisible(); };
    modal_full_screen::Player p{
        [&] { return d.IsFullScreen(); },
        [&] { return d.VideoRect(); },
        [&] { return pictureShown() && all(playButtons, true) && all(windowedOnly, false); },
        [&] { return pictureShown() && all(playButtons, true) && all(windowedOnly, true); },
    };
    // The last Esc closes the dialog, so the modal loop returns IDCANCEL.
    EXPECT_EQ(modal_full_screen::Run(main, &d, p, [&] { return d.DoModal(); }), IDCANCEL);
}

TEST_F(LocalPlayer, Screenshot) {
    // The screenshot is taken with Japanese texts.
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    WriteH264Recording(folder_ / "cam_2024-01-01-00-00_[1]_(20240101-000000).bin", 2);
    Open o;
    o.dlg.OnBnClickedBtnPlay();
    ASSERT_TRUE(WaitFor([&] { return !o.dlg.Video()->GetShownFrame().image.isNull(); }, 10000));
    // A little more playing after the first frame, then Pause holds the picture still for the
    // grab.
    QTest::qWait(300);
    o.dlg.OnBnClickedBtnPause();
    const fs::path artifacts = fs::path(QUILLON_BINARY_DIR) / "artifacts";
    fs::create_directories(artifacts);
    // Saved under the build directory's artifacts folder.
    EXPECT_TRUE(o.dlg.grab().save(QString::fromStdString((artifacts / "local_player.png").string())));
    // Back to English for the tests that follow.
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}
