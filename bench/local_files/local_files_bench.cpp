// The local event list and the recording browser over large folders, each
// side by side with the plain way to do the same work:
//   - the event search of 100,000 rows (the range query, every row into the
//     list control and into the CSV work file) beside a bare sqlite3 query
//     that formats the same lines with strftime and writes them with fprintf;
//   - listing 10,000 recordings (the browser's search, filling its list, and
//     the folder scan alone) beside a bare readdir that fopens every ".bin".
// Reported per repetition as the ratio ours / plain (wall and CPU). Files go
// to a temporary home under /tmp that is removed at the end.
#include "bench_support.h"

#include "camera/DlgListEvent.h"
#include "camera/DlgVideoPlay.h"
#include "core/app_folders.h"
#include "core/db_schema.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "core/sys_settings.h"
#include "platform/sys/string_table.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"

#include <QApplication>
#include <QDir>

#include <dirent.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// BM_EventSearch expects the list to hold exactly this many rows. At one row every 5 s, the rows
// span 500,000 s (about 5.8 days) from kFirstEvent, so all of them fall inside the 2024 range that
// both searches use.
constexpr int kEventRows = 100000;
// FillRecordings gives each index its own name, since day, hour and minute together come from i
// for any i below 28 * 1440. So exactly this many ".bin" files exist, and both listing sides check
// for that count.
constexpr int kRecordings = 10000;
// 2024-01-15 00:00:00 UTC; rows one every 5 s from there.
constexpr int64_t kFirstEvent = 1705276800;

// Builds the temporary home that every benchmark works in; ok turns true only when the folder, the
// databases, the event rows and the recordings all succeed.
struct Home {
    std::string root;
    QString out;
    bool ok = false;
    Home() {
        char tmpl[] = "/tmp/quillon-bench-XXXXXX";
        // On failure root stays empty and ok stays false, so main stops before any benchmark runs.
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        // These are set before DefaultAppDataFolder and InstallDatabases are called below, so that
        // folders taken from HOME and XDG lie under root, which the destructor removes.
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        // A fixed zone, applied by tzset, makes the local times that localtime_r formats in
        // PlainEventSearch the same on every machine.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        platform::StringTable::instance().setFolder(QUILLON_SOURCE_DIR "/quillon/res/strings");
        platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        g_csAppData = DefaultAppDataFolder();
        if (!InstallDatabases(g_csAppData, QStringLiteral("admin"), QStringLiteral("secret")).ok) return;
        out = QString::fromStdString(root) + "/out";
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, out);
        // Short-circuit: the recordings are only made once the event rows went in.
        ok = FillEvents() && FillRecordings();
    }
    ~Home() {
        // Closes the global database before its files are deleted with the rest of root.
        g_SQLite3DB.close();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Uses its own connection to the event database and a single transaction; only the commit's
    // result decides the return value. The column order is name, UID, 0, event id, time. For
    // example, i = 5 gives names[1], "UID-1", id 4 (odd row) and kFirstEvent + 25.
    static bool FillEvents() {
        sqlite3* db = nullptr;
        if (sqlite3_open(EventDbPath().toUtf8().constData(), &db) != SQLITE_OK) return false;
        // Without one transaction, each of the 100,000 inserts would be committed on its own.
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "insert into Event values (?, ?, 0, ?, ?)", -1, &st, nullptr);
        const char* names[] = {"Front door", "玄関カメラ", "Yard, east", "Garage"};
        for (int i = 0; i < kEventRows; ++i) {
            sqlite3_bind_text(st, 1, names[i % 4], -1, SQLITE_STATIC);
            const std::string uid = "UID-" + std::to_string(i % 4);
            // TRANSIENT because uid dies at the end of each loop pass; the names are literals, so
            // STATIC is enough for them.
            sqlite3_bind_text(st, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
            // PlainEventSearch prints id 1 as "Motion Detect" and any other id as "Motion Detect
            // End".
            sqlite3_bind_int(st, 3, i % 2 ? 4 : 1);
            sqlite3_bind_int64(st, 4, kFirstEvent + 5 * int64_t(i));
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        const bool ok = sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    bool FillRecordings() const {
        const fs::path folder = RecordingFolder(out).toStdString();
        std::error_code ec;
        fs::create_directories(folder, ec);
        for (int i = 0; i < kRecordings; ++i) {
            // For example, i = 1500 gives cam4, day 2, hour 1, minute 0.
            char name[96];
            std::snprintf(name, sizeof name, "cam%d_2024-01-%02d-%02d-%02d_[1]_(20240101-000000).bin", i % 8,
                          1 + i / 1440 % 28, i / 60 % 24, i % 60);
            FILE* f = std::fopen((folder / name).c_str(), "wb");
            if (!f) return false;
            // One byte, so no recording file is empty.
            std::fputs("x", f);
            std::fclose(f);
        }
        return true;
    }
};

// Points at main's Home while the benchmarks run, and is null otherwise; each benchmark skips when
// it is null or not ok.
Home* g_home = nullptr;

// The plain event search: the same query and the same lines.
void PlainEventSearch(const std::string& dbPath, const std::string& outPath, int64_t from, int64_t to) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    FILE* out = std::fopen(outPath.c_str(), "wb");
    std::fputs("\xEF\xBB\xBFNo,Date/Time,Device Name,UID,Event,\r\n", out);
    sqlite3_stmt* st = nullptr;
    // "select *" relies on FillEvents' column order: 0 is the name, 1 the UID, 3 the event id and
    // 4 the time.
    sqlite3_prepare_v2(db, "select * from Event where DateTime >= ? and DateTime <= ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, from);
    sqlite3_bind_int64(st, 2, to);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const time_t when = sqlite3_column_int64(st, 4);
        std::tm tm{};
        localtime_r(&when, &tm);
        char date[32];
        std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &tm);
        const int id = sqlite3_column_int(st, 3);
        // Rows are numbered from 1. Each line, like the header, ends in CRLF.
        std::fprintf(out, "%d,%s,%s,%s,%s\r\n", ++n, date, sqlite3_column_text(st, 0), sqlite3_column_text(st, 1),
                     id == 1 ? "Motion Detect" : "Motion Detect End");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::fclose(out);
}

void BM_EventSearch(benchmark::State& state) {
    if (!g_home || !g_home->ok) return state.SkipWithError("no home");
    CDlgListEvent dlg(1);
    if (!dlg.Create(nullptr)) return state.SkipWithError("no dialog");
    using platform::ui::CDateTimeCtrl;
    // From 2024-01-01 to 2024-12-31 covers every row, so the dialog must list all kEventRows.
    const platform::LocalTime from{2024, 1, 1, 0, 0, 0}, to{2024, 12, 31, 23, 59, 59};
    dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_FROM_DATE)->SetTime(from);
    dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_FROM_TIME)->SetTime(from);
    dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_TO_DATE)->SetTime(to);
    dlg.DlgItem<CDateTimeCtrl>(CDlgListEvent::IDC_TO_TIME)->SetTime(to);
    auto* list = dlg.DlgItem<platform::ui::CListCtrl>(CDlgListEvent::IDC_LIST);
    const std::string db = EventDbPath().toStdString();
    const std::string plainOut = g_home->root + "/plain.csv";
    benchsupport::PairedPasses(
        state, kEventRows,
        [&] {
            dlg.SearchLocalEvent();
            if (list->GetItemCount() != kEventRows) state.SkipWithError("rows missing");
        },
        [&] { PlainEventSearch(db, plainOut, 0, kFirstEvent + 366 * 86400); });
    dlg.DestroyWindow();
}

// Counts entries ending in ".bin" in any letter case that can be opened. "." and ".." are shorter
// than four characters and are skipped. Returns 0 when the folder cannot be opened, which the
// caller then reports as missed files.
int PlainDirectoryScan(const std::string& folder) {
    int n = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        const size_t len = std::strlen(e->d_name);
        if (len < 4 || strcasecmp(e->d_name + len - 4, ".bin") != 0) continue;
        FILE* f = std::fopen((folder + "/" + e->d_name).c_str(), "rb");
        if (!f) continue;
        std::fclose(f);
        ++n;
    }
    closedir(dir);
    return n;
}

// With dialog set, the timed side is the browser's whole search and list fill; without it, the
// side is only CDlgVideoPlay::ListRecordings over the same folder. Either way the plain readdir
// scan is the reference.
void BM_ListRecordings(benchmark::State& state, bool dialog) {
    if (!g_home || !g_home->ok) return state.SkipWithError("no home");
    const QString folder = RecordingFolder(g_home->out);
    const std::string plainFolder = folder.toStdString();
    std::unique_ptr<CDlgVideoPlay> dlg;
    if (dialog) {
        dlg = std::make_unique<CDlgVideoPlay>();
        if (!dlg->Create(nullptr)) return state.SkipWithError("no dialog");
    }
    // Stays null without a dialog; it is only read inside the dlg branch.
    auto* list = dlg ? dlg->DlgItem<platform::ui::CListCtrl>(CDlgVideoPlay::IDC_LIST_RESULT) : nullptr;
    benchsupport::PairedPasses(
        state, kRecordings,
        [&] {
            int n = 0;
            if (dlg) {
                dlg->OnBnClickedSearch();
                n = list->GetItemCount();
            } else {
                n = int(CDlgVideoPlay::ListRecordings(folder).size());
            }
            if (n != kRecordings) state.SkipWithError("recordings missing");
        },
        [&] {
            if (PlainDirectoryScan(plainFolder) != kRecordings) state.SkipWithError("plain scan missed files");
        });
    if (dlg) dlg->DestroyWindow();
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless the caller chose a platform, so the dialogs can be created without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made before any benchmark is registered; it is destroyed at the end of main, after Shutdown,
    // taking root with it.
    Home home;
    if (!home.ok) {
        std::fprintf(stderr, "local_files_bench: the temporary home could not be made\n");
        return 1;
    }
    g_home = &home;
    // Iterations are pairs of passes per repetition, set per benchmark.
    benchmark::RegisterBenchmark("EventSearch/100000rows", BM_EventSearch)
        ->Repetitions(5)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ListRecordings/10000files/dialog", BM_ListRecordings, true)
        ->Repetitions(5)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ListRecordings/10000files/scan", BM_ListRecordings, false)
        ->Repetitions(5)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nOurs / plain, per repetition:\n");
    // These names must match the registered ones, since PrintFigure looks the figures up in the
    // reporter by name.
    for (const char* name : {"EventSearch/100000rows", "ListRecordings/10000files/dialog",
                             "ListRecordings/10000files/scan"}) {
        benchsupport::PrintFigure(reporter, name, "ratio", "wall ratio", 0);
        benchsupport::PrintFigure(reporter, name, "cpu_ratio", "cpu ratio", 0);
    }
    benchmark::Shutdown();
    // Cleared before home goes out of scope, so it never points at a destroyed Home.
    g_home = nullptr;
    return 0;
}
