// The local event list on a real EventDB.db with rows written by the event
// log, on the program's clock, in Europe/Berlin (set for this program).
#include "camera/DlgListEvent.h"
#include "fit_check.h"
#include "core/app_folders.h"
#include "core/clock.h"
#include "core/local_instant.h"
#include "core/event_log.h"
#include "core/output_folders.h"
#include "core/sys_settings.h"
#include "gui_env.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

// Converts a UTC calendar time to Unix seconds through UtcTimeDayToUnix, with the fourth STimeDay
// field left at 0. secs starts at 0, so a call that leaves it unwritten yields 0. For example,
// Utc(2024, 1, 15, 8, 45) is 09:45 in Berlin in winter (UTC+1).
int64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) {
    STimeDay t{uint16_t(y), uint8_t(mo), uint8_t(d), 0, uint8_t(h), uint8_t(mi), uint8_t(s)};
    int64_t secs = 0;
    UtcTimeDayToUnix(t, &secs);
    return secs;
}

// Writes one event row through InsertEvent. gmtime_r splits the seconds back into UTC fields, the
// same fields Utc takes. tm_year counts from 1900 and tm_mon from 0, which is why 1900 and 1 are
// added.
void Log(const QString& name, const QString& uid, int eventId, int64_t utcSeconds) {
    const time_t t = utcSeconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    InsertEvent(name, uid, 0, eventId,
                STimeDay{uint16_t(tm.tm_year + 1900), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_mday), 0,
                         uint8_t(tm.tm_hour), uint8_t(tm.tm_min), uint8_t(tm.tm_sec)});
}

// An unreadable or missing file gives an empty array, so a missing file compares equal to an empty
// one.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a temporary home, Berlin time, English strings, an output path under root_/out
// and a clock fixed at 2024-01-15 08:45 UTC. Every message box is answered IDOK and recorded in
// boxes_.
class EventList : public TempHome {
protected:
    void SetUp() override {
        gui_test::App();
        TempHome::SetUp();
        // TZ is set before ReloadTimeZone so that the reload reads this zone and not the
        // machine's.
        setenv("TZ", "Europe/Berlin", 1);  // a zone with summer time
        quillon::ReloadTimeZone();
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, QString::fromStdString(root_) + "/out");
        SetClock(Utc(2024, 1, 15, 8, 45));  // 09:45 in Berlin
    }
    // Undoes the globals that SetUp changed (the instant source, the settings and the resource
    // root) before the temporary home is removed.
    void TearDown() override {
        quillon::SetInstantSource({});
        g_objSysSettings.Reset();
        SetResourceRoot(QString());
        TempHome::TearDown();
    }
    // The lambda captures the seconds by value, so every call returns the same instant until
    // SetClock is called again.
    static void SetClock(int64_t utcSeconds) {
        quillon::SetInstantSource([utcSeconds] { return quillon::Instant(std::chrono::seconds(utcSeconds)); });
    }

    // The requests in the order the dialog raised them. Tests read boxes_.size() to count reported
    // errors.
    std::vector<MessageBoxRequest> boxes_;
    ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& r) {
        boxes_.push_back(r);
        return IDOK;
    }};
};

// Create failing is only an EXPECT, with the template error printed, so the rest of the test still
// runs. The dialog is destroyed when the Open goes out of scope.
struct Open {
    CDlgListEvent dlg{1};
    Open() { EXPECT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError()); }
    ~Open() { dlg.DestroyWindow(); }
    CListCtrl* list() { return dlg.DlgItem<CListCtrl>(CDlgListEvent::IDC_LIST); }
    // Reads one column, top row first. Index 0 is the running number, 1 the local time, 2 the
    // device name, 3 the UID and 4 the event text, as in the exported header.
    std::vector<QString> Column(int sub) {
        std::vector<QString> out;
        for (int i = 0; i < list()->GetItemCount(); ++i) out.push_back(list()->GetItemText(i, sub));
        return out;
    }
    // Writes the same LocalTime to both the date control and the time control of each end.
    void SetRange(const platform::LocalTime& from, const platform::LocalTime& to) {
        dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_FROM_DATE)->SetTime(from);
        dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_FROM_TIME)->SetTime(from);
        dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_TO_DATE)->SetTime(to);
        dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_TO_TIME)->SetTime(to);
    }
    void AddCamera(const QString& name, const QString& uid) {
        dlg.DlgItem<CComboBox>(CDlgListEvent::IDC_COMBO_DEVICE)->AddString(name);
        dlg.DlgItem<CComboBox>(CDlgListEvent::IDC_COMBO_UID)->AddString(uid);
    }
};

}  // namespace

// Has no fixture, so tzset is called directly. The cases trace Berlin's two changes. On
// 2024-10-27, 02:30 occurs first in CEST (UTC+2), which is 00:30 UTC, then in CET (UTC+1), which
// is 01:30 UTC; `later` picks the second. On 2024-03-31, 02:30 does not exist, and both choices
// give 01:00 UTC, which is 03:00 CEST.
TEST(EventListTimes, RepeatedAndSkippedLocalTimes) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case {
        platform::LocalTime local;
        bool later;
        int64_t want;
    } cases[] = {
        {{2024, 1, 15, 9, 30, 0}, false, Utc(2024, 1, 15, 8, 30)},
        {{2024, 10, 27, 2, 30, 0}, false, Utc(2024, 10, 27, 0, 30)},  // shown twice: the earlier
        {{2024, 10, 27, 2, 30, 0}, true, Utc(2024, 10, 27, 1, 30)},   // ... or the later
        {{2024, 3, 31, 2, 30, 0}, false, Utc(2024, 3, 31, 1, 0)},     // skipped: from 03:00 on
        {{2024, 3, 31, 2, 30, 0}, true, Utc(2024, 3, 31, 1, 0)},
    };
    for (const Case& c : cases) {
        // value_or(-1) turns an empty result into -1, so a failed conversion shows up as a plain
        // mismatch.
        EXPECT_EQ(InstantOfLocal(c.local, c.later).value_or(-1), c.want)
            << c.local.month << "-" << c.local.day << " " << c.local.hour << (c.later ? " later" : " earlier");
    }
    // Month 13 has no instant, so the optional is empty.
    EXPECT_FALSE(InstantOfLocal({2024, 13, 1, 0, 0, 0}, false));
}

// The opening time is 09:45 local. 09:30 is listed, 10:00 lies after the range and yesterday's
// 23:59 lies before it. Moving To to 10:00 adds the 10:00 row, so To is inclusive. Rows are
// numbered from 1.
TEST_F(EventList, TheDefaultRangeEndsAtTheOpeningTime) {
    Log("cam", "UID1", 1, Utc(2024, 1, 15, 8, 30));  // 09:30
    Log("cam", "UID1", 1, Utc(2024, 1, 15, 9, 0));   // 10:00
    Log("cam", "UID1", 1, Utc(2024, 1, 14, 22, 59));  // yesterday 23:59
    Open o;
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(1), std::vector<QString>{"2024/01/15 09:30:00"});
    o.dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_TO_TIME)->SetTime({2024, 1, 15, 10, 0, 0});
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(1), (std::vector<QString>{"2024/01/15 09:30:00", "2024/01/15 10:00:00"}));
    EXPECT_EQ(o.Column(0), (std::vector<QString>{"1", "2"}));
    EXPECT_TRUE(o.dlg.IsDlgItemEnabled(CDlgListEvent::IDC_BTN_EXPORT));
}

// The third name is shaped like SQL, and the fourth row is a system event logged under
// SystemEventDevName. All rows are one second apart, so they list in insertion order.
TEST_F(EventList, FiltersBySelectedNameOrUidAndResetsTheOther) {
    const int64_t t = Utc(2024, 1, 15, 7, 0);
    Log("cam-a", "UIDA", 1, t);
    Log("cam-b", "UIDB", 2, t + 1);
    Log("x' OR '1'='1", "UIDX", 7, t + 2);
    Log(SystemEventDevName(), "10 %", 64, t + 3);
    Open o;
    o.AddCamera("cam-a", "UIDA");
    o.AddCamera("x' OR '1'='1", "UIDX");
    auto* devices = o.dlg.DlgItem<CComboBox>(CDlgListEvent::IDC_COMBO_DEVICE);
    auto* uids = o.dlg.DlgItem<CComboBox>(CDlgListEvent::IDC_COMBO_UID);

    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(2), (std::vector<QString>{"cam-a", "cam-b", "x' OR '1'='1", "SYSTEM"})) << "all rows";
    // Event ids 1, 2, 7 and 64 map to these texts; 7 has no name of its own and shows as Unknown.
    EXPECT_EQ(o.Column(4), (std::vector<QString>{"Motion Detect", "Video Lost Alarm", "Unknown",
                                                 "System Free Space is LOW"}));

    // Each SetCurSel is followed by a direct call of the change handler before searching.
    devices->SetCurSel(2);
    o.dlg.OnCbnSelchangeComboDevice();
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(2), std::vector<QString>{"x' OR '1'='1"}) << "the name is a value, not SQL";

    uids->SetCurSel(1);
    o.dlg.OnCbnSelchangeComboUid();
    EXPECT_EQ(devices->GetCurSel(), 0) << "one filter at a time";
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(3), std::vector<QString>{"UIDA"});
    devices->SetCurSel(1);
    o.dlg.OnCbnSelchangeComboDevice();
    EXPECT_EQ(uids->GetCurSel(), 0);
}

// The second half reuses the same open dialog with a new clock and range.
TEST_F(EventList, SummerTimeRowsAndRanges) {
    SetClock(Utc(2024, 10, 27, 12, 0));
    // 00:30 and 01:30 UTC both show as 02:30 local on the day summer time ends. 02:30 UTC is 03:30
    // local and must fall outside the range.
    Log("cam", "U", 1, Utc(2024, 10, 27, 0, 30));
    Log("cam", "U", 1, Utc(2024, 10, 27, 1, 30));
    Log("cam", "U", 1, Utc(2024, 10, 27, 2, 30));  // 03:30 local
    Open o;
    o.SetRange({2024, 10, 27, 2, 30, 0}, {2024, 10, 27, 2, 30, 0});
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(1), (std::vector<QString>{"2024/10/27 02:30:00", "2024/10/27 02:30:00"}))
        << "the repeated hour: from its first instant to its last";

    // 00:59 UTC is 01:59 CET and 01:00 UTC is 03:00 CEST. The From of 02:30 does not exist and
    // becomes 03:00, so only the second row is listed.
    SetClock(Utc(2024, 3, 31, 12, 0));
    Log("cam", "U", 1, Utc(2024, 3, 31, 0, 59));  // 01:59 local, just before the gap
    Log("cam", "U", 1, Utc(2024, 3, 31, 1, 0));   // 03:00 local
    o.SetRange({2024, 3, 31, 2, 30, 0}, {2024, 3, 31, 3, 0, 0});
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(1), std::vector<QString>{"2024/03/31 03:00:00"}) << "a skipped From moves forward";
}

// January is UTC+1, so 07:00:05 UTC lists as 08:00:05. The expected bytes are a UTF-8 byte order
// mark, a header ending in a comma, CR LF after every record, quotes around fields with a comma,
// quote or line break, doubled inner quotes, and a bare LF kept inside the quoted name.
TEST_F(EventList, TheWorkFileIsUtf8WithAMarkCrLfAndQuotedFields) {
    const int64_t t = Utc(2024, 1, 15, 7, 0, 5);
    Log("玄関カメラ", "UIDJ", 1, t);
    Log("a,b", "U\"Q", 4, t + 1);
    Log("two\nlines", "U2", 80, t + 2);
    Open o;
    o.dlg.SearchLocalEvent();
    const QByteArray want = QByteArray("\xEF\xBB\xBF") +
                            "No,Date/Time,Device Name,UID,Event,\r\n"
                            "1,2024/01/15 08:00:05," + QStringLiteral("玄関カメラ").toUtf8() + ",UIDJ,Motion Detect\r\n"
                            "2,2024/01/15 08:00:06,\"a,b\",\"U\"\"Q\",Motion Detect End\r\n"
                            "3,2024/01/15 08:00:07,\"two\nlines\",U2,User delete file\r\n";
    EXPECT_EQ(FileBytes(CDlgListEvent::WorkFilePath()), want);

    // From after To: the header alone.
    o.SetRange({2024, 1, 15, 10, 0, 0}, {2024, 1, 15, 9, 0, 0});
    // With From after To, the search still rewrites the work file, now holding the header alone.
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.list()->GetItemCount(), 0);
    EXPECT_EQ(FileBytes(CDlgListEvent::WorkFilePath()), QByteArray("\xEF\xBB\xBFNo,Date/Time,Device Name,UID,Event,\r\n"));
}

// `answer` is what the file dialog returns; nullopt stands for Cancel.
TEST_F(EventList, ExportReplacesTheTargetWholeAndKeepsTheWorkFileOnFailure) {
    Log("cam", "U", 1, Utc(2024, 1, 15, 7, 0));
    std::optional<QString> answer;
    QString seenName;
    ScopedFileDialogAnswerer files([&](const FileDialogRequest& r) {
        EXPECT_EQ(r.kind, FileDialogRequest::kSaveFile);
        seenName = r.defaultName;
        return answer;
    });
    Open o;
    o.dlg.SearchLocalEvent();
    const QByteArray work = FileBytes(CDlgListEvent::WorkFilePath());
    ASSERT_FALSE(work.isEmpty());

    // A cancel keeps the work file and leaves Export enabled.
    answer = std::nullopt;  // cancelled
    o.dlg.OnBnClickedExport();
    EXPECT_EQ(seenName, "EventList-20240115094500.csv");
    EXPECT_TRUE(QFile::exists(CDlgListEvent::WorkFilePath()));
    EXPECT_TRUE(o.dlg.IsDlgItemEnabled(CDlgListEvent::IDC_BTN_EXPORT));

    // A target whose folder is a regular file cannot be written.
    const QString blocker = QString::fromStdString(root_) + "/blocker";
    // A regular file named blocker makes blocker/list.csv unwritable.
    QFile(blocker).open(QIODevice::WriteOnly);
    answer = blocker + "/list.csv";
    o.dlg.OnBnClickedExport();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].text.startsWith(QStringLiteral("The list could not be exported: "))) << qPrintable(boxes_[0].text);
    // No % may be left in the text, meaning the reason was filled in.
    EXPECT_FALSE(boxes_[0].text.contains(u'%'));
    EXPECT_TRUE(QFile::exists(CDlgListEvent::WorkFilePath()));
    EXPECT_TRUE(o.dlg.IsDlgItemEnabled(CDlgListEvent::IDC_BTN_EXPORT));

    const QString target = QString::fromStdString(root_) + "/list.csv";
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export that is longer than the new one ..........................................");
    old.close();
    answer = target;
    o.dlg.OnBnClickedExport();
    // After a successful export the work file is gone and Export is disabled.
    EXPECT_EQ(FileBytes(target), work) << "replaced whole";
    EXPECT_FALSE(QFile::exists(CDlgListEvent::WorkFilePath()));
    EXPECT_FALSE(o.dlg.IsDlgItemEnabled(CDlgListEvent::IDC_BTN_EXPORT));

    // No work file any more: an error, nothing written.
    o.dlg.EnableDlgItem(CDlgListEvent::IDC_BTN_EXPORT, true);
    answer = QString::fromStdString(root_) + "/second.csv";
    o.dlg.OnBnClickedExport();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, QStringLiteral("The list could not be exported: No such file or directory"));
    EXPECT_FALSE(QFile::exists(*answer));
}

// The work file on a full disk: the search still lists every row, but
// Export names the system's reason and copies nothing.
TEST_F(EventList, AWorkFileThatCouldNotBeWrittenWholeIsNeverExported) {
    // 400 rows, one second apart, each with its own UID.
    for (int i = 0; i < 400; ++i) Log("cam", QStringLiteral("UID-%1").arg(i), 1, Utc(2024, 1, 15, 7, 0) + i);
    ScopedFileDialogAnswerer files([&](const FileDialogRequest&) {
        return std::optional<QString>(QString::fromStdString(root_) + "/list.csv");
    });
    Open o;
    // The output root is made first so that the work file path can be a link to /dev/full, where
    // every write fails with "No space left on device".
    ASSERT_TRUE(QDir().mkpath(OutputRoot()));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), CDlgListEvent::WorkFilePath()));
    o.dlg.SearchLocalEvent();
    // The list still holds all 400 rows, although the work file could not be written.
    EXPECT_EQ(o.list()->GetItemCount(), 400);
    o.dlg.OnBnClickedExport();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, QStringLiteral("The list could not be exported: No space left on device"));
    EXPECT_EQ(boxes_[0].type, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_) + "/list.csv"));
}

// Fields of RFC 4180 text: quoted fields may hold commas, doubled quotes
// and line breaks; a record ends at CR LF or LF outside quotes.
static std::vector<std::vector<QString>> ParseCsv(const QString& text) {
    std::vector<std::vector<QString>> rows(1);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') field += u'"', ++i;
            else if (c == u'"') quoted = false;
            else field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            rows.back().push_back(field), field.clear();
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            rows.back().push_back(field), field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    // Keeps a last field that has no line break after it.
    if (!field.isEmpty() || !rows.back().empty()) rows.back().push_back(field);
    if (rows.back().empty()) rows.pop_back();
    // A spreadsheet has no cells after a row's last value.
    for (auto& r : rows)
        while (!r.empty() && r.back().isEmpty()) r.pop_back();
    return rows;
}

// A spreadsheet reads the export: gnumeric's converter loads it headless and
// writes every cell back out as text, each quoted.
TEST_F(EventList, ASpreadsheetReadsEveryCellOfTheExport) {
    // The test is skipped rather than failed when the converter is not on PATH.
    const QString converter = QStandardPaths::findExecutable(QStringLiteral("ssconvert"));
    if (converter.isEmpty()) GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
    const int64_t t = Utc(2024, 1, 15, 7, 0, 5);
    // The rows hold full-width characters, a comma, quotes, a line break, a SQL-shaped UID, a
    // leading quote and a trailing space, each of which must come back unchanged.
    Log("玄関カメラ", "ＵＩＤ全角", 1, t);
    Log("a,b", "U\"Q", 4, t + 1);
    Log("two\nlines", "x' OR '1'='1", 80, t + 2);
    Log("\"quoted\"", "trailing ", 7, t + 3);
    const QString target = QString::fromStdString(root_) + "/events.csv";
    ScopedFileDialogAnswerer files([&](const FileDialogRequest&) { return std::optional<QString>(target); });
    Open o;
    o.dlg.SearchLocalEvent();
    o.dlg.OnBnClickedExport();
    ASSERT_TRUE(QFile::exists(target));

    const QString out = QString::fromStdString(root_) + "/events-read.txt";
    QProcess p;
    // The options ask for every cell quoted, a comma separator and LF line ends, which ParseCsv
    // reads.
    p.start(converter, {QStringLiteral("--export-type=Gnumeric_stf:stf_assistant"),
                        QStringLiteral("-O"), QStringLiteral("quoting-mode=always separator=, eol=unix format=automatic"),
                        target, out});
    // 60 s is the limit for the converter to finish.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const std::vector<std::vector<QString>> want = {
        {"No", "Date/Time", "Device Name", "UID", "Event"},
        {"1", "2024/01/15 08:00:05", "玄関カメラ", "ＵＩＤ全角", "Motion Detect"},
        {"2", "2024/01/15 08:00:06", "a,b", "U\"Q", "Motion Detect End"},
        {"3", "2024/01/15 08:00:07", "two\nlines", "x' OR '1'='1", "User delete file"},
        {"4", "2024/01/15 08:00:08", "\"quoted\"", "trailing ", "Unknown"},
    };
    EXPECT_EQ(ParseCsv(QString::fromUtf8(FileBytes(out))), want);
}

// Three writers log up to 200 rows each while the dialog searches ten times. stop may end them
// early, so written counts the rows actually inserted. The last search, run after join, must list
// exactly that many. Every row falls before the 09:45 opening time.
TEST_F(EventList, SearchesWhileThreeThreadsLogEvents) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; !stop && i < 200; ++i) {
                Log(QStringLiteral("cam%1").arg(w), "U", 1, Utc(2024, 1, 15, 7, 0) + i);
                ++written;
            }
        });
    }
    Open o;
    for (int i = 0; i < 10; ++i) o.dlg.SearchLocalEvent();
    stop = true;
    for (auto& t : writers) t.join();
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.list()->GetItemCount(), written.load());
}

// Japanese strings are shown, and fit_check::Report must return an empty report. The PNG is saved
// under the build's artifacts folder, and English is set back for later tests.
TEST_F(EventList, Screenshot) {
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    Log("玄関カメラ", "UIDJ", 1, Utc(2024, 1, 15, 7, 0));
    Log(SystemEventDevName(), "10 %", 64, Utc(2024, 1, 15, 7, 30));
    Open o;
    o.dlg.SearchLocalEvent();
    ASSERT_EQ(o.list()->GetItemCount(), 2);
    EXPECT_EQ(fit_check::Report(&o.dlg).toStdString(), "");
    const fs::path artifacts = fs::path(QUILLON_BINARY_DIR) / "artifacts";
    fs::create_directories(artifacts);
    EXPECT_TRUE(o.dlg.grab().save(QString::fromStdString((artifacts / "event_list.png").string())));
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}

// The search prepares the output root through the program's one rule: a
// root below an existing empty folder (a drive's mount point with the drive
// away) is not made, and the work file goes to the default output folder.
// The recording write error has its text.
TEST_F(EventList, TheSearchNeverMakesAMissingOutputRootAndNamesWriteErrors) {
    // An existing empty folder stands for a drive's mount point with the drive away. The
    // configured root lies below it.
    const QString mountPoint = QString::fromStdString(root_) + QStringLiteral("/mnt/usb");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, mountPoint + QStringLiteral("/out"));
    // The list shows this event id as "Recording write error".
    Log("cam", "UIDW", EVENT_ID_RECORD_WRITE_FAILED, Utc(2024, 1, 15, 8, 30));
    Open o;
    o.dlg.SearchLocalEvent();
    EXPECT_EQ(o.Column(4), std::vector<QString>{"Recording write error"});
    // The mount point must stay empty. The work file goes under DefaultOutputFolder instead, and
    // the configured path is left as it was.
    EXPECT_TRUE(QDir(mountPoint).isEmpty()) << "the missing root was made on the disk below";
    EXPECT_TRUE(CDlgListEvent::WorkFilePath().startsWith(DefaultOutputFolder()));
    EXPECT_TRUE(QFile::exists(CDlgListEvent::WorkFilePath()));
    EXPECT_EQ(g_objSysSettings.Text(&CSysSettings::snap_rec_file_path), mountPoint + QStringLiteral("/out"));
}
