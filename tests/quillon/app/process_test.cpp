// The program as a process: real `quillon` binaries in temporary homes,
// offscreen. One copy per machine, restarts after a close and after a kill,
// the title in both languages, a missing data folder, and the exit status of
// a start that fails.
#include "app_resources.h"
#include "build_scale.h"
#include "platform_fixture.h"
#include "program_process.h"
#include "core/app_folders.h"
#include "core/db_schema.h"
#include "core/sqlite_db.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using quillon::test::Copy;

namespace {

// Fixture for each test: a temporary home with its own data, config and runtime folders, a config
// file naming an instance of its own, and two held UDP ports. Every copy started through start()
// stays owned by copies_ until TearDown.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder, or returns
        // null on failure, which stops the setup.
        char tmpl[] = "/tmp/quillon-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        // These variables are set in this test process before any copy is started, so each start()
        // in the test sees the same environment unless a test changes it first.
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        ASSERT_TRUE(fs::create_directory(home_ + "/run"));
        // The runtime folder is limited to its owner, as the XDG base directory rules require of
        // XDG_RUNTIME_DIR.
        fs::permissions(home_ + "/run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QUILLON_AUDIO_BACKEND", "null", 1);
        setenv("QUILLON_TRACE_STARTUP", "1", 1);
        // English with no overriding LC_ALL or LC_MESSAGES is the system language the title test
        // expects ("Quillon") when no settings row is left.
        setenv("LANG", "en_US.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("QUILLON_RES", quillon::test::AppResources().c_str(), 1);
        // serial is static, so each SetUp in this process takes the next number; with the pid,
        // each test gets its own name, e.g. "quillon-proc-test-4242-0", then "-1".
        static int serial = 0;
        instance_ = "quillon-proc-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        writeConfig(instance_);
    }
    // The copies are released before their home folder is removed; the error_code form of
    // remove_all does not throw when the removal fails.
    void TearDown() override {
        copies_.clear();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // Writes home_/quillon.ini and points QUILLON_CONFIG at it. A later call overwrites the file,
    // which is how a test tries other instance names. Only master1 is set, to the port that never
    // answers, and the LAN search goes to the loopback broadcast address on the held port.
    void writeConfig(const std::string& instance) {
        const std::string path = home_ + "/quillon.ini";
        // A fatal assertion here returns from writeConfig only; the calling SetUp or test goes on.
        ASSERT_NE(master_.port(), 0);
        ASSERT_NE(lan_.port(), 0);
        std::ofstream(path) << "[app]\ninstance_name=" << instance << "\n"
                            << "[platform]\nmaster1=" << master_.endpoint() << "\nmaster2=\nmaster3=\nmaster4=\n"
                            << "lan_search_address=127.255.255.255\nlan_search_port=" << lan_.port() << "\n";
        setenv("QUILLON_CONFIG", path.c_str(), 1);
    }
    // The databases of the installation step, with their settings row.
    void install() {
        // Creates the databases under DefaultAppDataFolder with the account admin / secret; a
        // failure stops the test.
        InstallResult r = InstallDatabases(DefaultAppDataFolder(), QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(r.ok);
    }
    // Each copy gets home_ and its index in copies_ (0 for the first). The returned reference
    // stays valid as the vector grows, because moving a unique_ptr does not move the Copy it owns.
    Copy& start() {
        copies_.push_back(std::make_unique<Copy>(home_, int(copies_.size())));
        EXPECT_TRUE(copies_.back()->start());
        return *copies_.back();
    }
    // Started copies show their window within this (sanitizer builds start slowly).
    static constexpr int kStartMs = 30000;

    // Ports this test holds: a master that never answers, and a LAN
    // search port where no camera does.
    const quillon::test::HeldUdpPort master_;
    const quillon::test::HeldUdpPort lan_;
    std::string home_;
    std::string instance_;
    // Every copy started in the current test, in start order.
    std::vector<std::unique_ptr<Copy>> copies_;
};

}  // namespace

TEST_F(Program, ASecondCopyEndsSilentlyAndTheFirstRunsOn) {
    install();
    Copy& a = start();
    // With the settings row that install() writes, the title comes in Japanese.
    ASSERT_EQ(a.waitForLine("window shown: ", kStartMs), "ホロミ (1.0.0.6)") << a.err();

    // The second copy ends before the toolkit starts, in well under 2 s in a
    // release build; a sanitizer build takes several times as long.
    Copy& b = start();
    // The exit must come within scaledMs(10000) and also take less than that many seconds, e.g.
    // under 10.0 s for a value of 10000.
    const int endMs = quillon::test::scaledMs(10000);
    EXPECT_EQ(b.waitExit(endMs), 0);
    EXPECT_LT(b.secondsToExit(), endMs / 1000.0);
    EXPECT_EQ(b.out().find("window shown"), std::string::npos) << b.out();
    // An empty stderr is what ending silently means here.
    EXPECT_EQ(b.err(), "");
    EXPECT_TRUE(a.running());

    EXPECT_EQ(a.stop(SIGTERM), 0) << a.err();
    // The copy has already ended, so no wait is needed; the last thread count must be the main
    // thread alone.
    EXPECT_EQ(a.waitForLine("threads at exit: ", 0), "1 quillon") << "no thread is left when main returns";
}

TEST_F(Program, ANewCopyStartsAfterACloseAndAfterAKill) {
    install();
    Copy& a = start();
    ASSERT_NE(a.waitForLine("window shown: ", kStartMs), "");
    ASSERT_EQ(a.stop(SIGTERM), 0);

    Copy& b = start();
    ASSERT_NE(b.waitForLine("window shown: ", kStartMs), "") << b.err();
    // A kill gives -1 from stop, unlike the 0 of a handled signal; c showing its window proves a
    // copy that could not clean up leaves no lock that blocks the next.
    EXPECT_EQ(b.stop(SIGKILL), -1);

    Copy& c = start();
    EXPECT_NE(c.waitForLine("window shown: ", kStartMs), "") << c.err();
    for (int sig : {SIGINT}) EXPECT_EQ(c.stop(sig), 0);
}

TEST_F(Program, OfEightStartedAtOnceOneRuns) {
    install();
    std::vector<Copy*> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(&start());
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    int ended = 0;
    // ended is recounted from zero each pass, so a copy is never counted twice; the loop stops at
    // seven ended or at the deadline.
    while (Clock::now() < deadline) {
        ended = 0;
        for (Copy* c : eight) ended += c->poll() ? 1 : 0;
        if (ended >= 7) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Exactly seven: if all eight ended in one pass, ended is 8 and this fails.
    ASSERT_EQ(ended, 7);
    Copy* runner = nullptr;
    for (Copy* c : eight) {
        if (c->running()) {
            runner = c;
        } else {
            // Each copy that lost the race exited with status 0 and never showed a window.
            EXPECT_EQ(c->waitExit(0), 0);
            EXPECT_EQ(c->out().find("window shown"), std::string::npos);
        }
    }
    ASSERT_NE(runner, nullptr);
    EXPECT_NE(runner->waitForLine("window shown: ", kStartMs), "") << runner->err();
    EXPECT_EQ(runner->stop(SIGHUP), 0);
}

TEST_F(Program, TitleInTheSettingsLanguageAndAMissingDataFolderIsNotMade) {
    // Without a settings row the system's language holds.
    install();
    {
        CppSQLite3DB db;
        db.open(CameraDbPath(DefaultAppDataFolder()));
        // Deleting every row of sys_info removes the settings, so the title falls back to the
        // system language set in SetUp.
        db.execDML(QStringLiteral("delete from sys_info"));
        db.close();
    }
    Copy& a = start();
    EXPECT_EQ(a.waitForLine("window shown: ", kStartMs), "Quillon (1.0.0.6)") << a.err();
    EXPECT_EQ(a.stop(SIGTERM), 0);

    // No data folder at all: nothing is created, the defaults hold.
    const std::string data = DefaultAppDataFolder().toStdString();
    // The whole data folder goes; the second copy must start with defaults and not make it again.
    fs::remove_all(data);
    Copy& b = start();
    EXPECT_EQ(b.waitForLine("window shown: ", kStartMs), "Quillon (1.0.0.6)") << b.err();
    EXPECT_EQ(b.stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(Program, AFailedStartEndsWithStatusOneAndOneLine) {
    install();
    // Resources without the panel make the start fail. rfind(prefix, 0) == 0 is a starts-with test
    // on the single stderr line.
    setenv("QUILLON_RES", quillon::test::AppResourcesWithoutPanel().c_str(), 1);
    Copy& a = start();
    EXPECT_EQ(a.waitExit(kStartMs), 1);
    const std::string err = a.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("quillon: cannot start: ", 0), 0u) << err;
    EXPECT_EQ(a.out().find("window shown"), std::string::npos);

    // The lock is free again: the next start (with the panel) runs.
    setenv("QUILLON_RES", quillon::test::AppResources().c_str(), 1);
    // Right after a failed start, the next copy gets the lock and runs.
    Copy& b = start();
    EXPECT_NE(b.waitForLine("window shown: ", kStartMs), "") << b.err();
    EXPECT_EQ(b.stop(SIGTERM), 0);
}

// The X platform with no display to open: no display named, or one where no
// server listens. The offscreen runs of the other tests start as before.
TEST_F(Program, WithoutADisplayStatusOneAndOneLine) {
    install();
    struct Case {
        const char* platform;  // nullptr: the program's own choice
        const char* display;   // nullptr: not set
    } cases[] = {{nullptr, nullptr}, {"xcb", nullptr}, {nullptr, ":8765"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "default") + " / " + (c.display ? c.display : "unset"));
        if (c.platform) setenv("QT_QPA_PLATFORM", c.platform, 1); else unsetenv("QT_QPA_PLATFORM");
        if (c.display) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
        // Unset in every case, so no Wayland display is named either.
        unsetenv("WAYLAND_DISPLAY");
        Copy& a = start();
        EXPECT_EQ(a.waitExit(kStartMs), 1) << a.err();
        const std::string err = a.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("quillon: cannot start: no display to open (", 0), 0u) << err;
    }
    // Back to offscreen, which must start exactly as in the other tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Copy& b = start();
    EXPECT_NE(b.waitForLine("window shown: ", kStartMs), "") << b.err();
    EXPECT_EQ(b.stop(SIGTERM), 0);
}

TEST_F(Program, OnlyALockHeldByAnotherCopyEndsSilentlyAnUnusableNameEndsWithStatusOne) {
    install();
    // An empty name and a 91-character name are both refused with status 1 and one line naming the
    // config key.
    for (const std::string& name : {std::string(), std::string(91, 'x')}) {
        SCOPED_TRACE(name.size());
        writeConfig(name);
        Copy& a = start();
        EXPECT_EQ(a.waitExit(kStartMs), 1);
        EXPECT_EQ(a.out().find("window shown"), std::string::npos);
        const std::string err = a.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("[app] instance_name"), std::string::npos) << err;
    }
    // The longest usable name runs.
    writeConfig(instance_.substr(0, 20) + std::string(70, 'y'));
    Copy& b = start();
    EXPECT_NE(b.waitForLine("window shown: ", kStartMs), "") << b.err();
    EXPECT_EQ(b.stop(SIGTERM), 0);
}

namespace {

// Every byte of the installation's cameraDB.db ("<missing>" without one).
std::string CameraDbBytes() {
    const std::string path = CameraDbPath(DefaultAppDataFolder()).toStdString();
    // "<missing>" lets a before/after comparison also catch a file that the start creates.
    return fs::exists(path) ? quillon::test::ReadFile(path) : std::string("<missing>");
}

void ExecCameraDb(const QString& sql) {
    CppSQLite3DB db;
    db.open(CameraDbPath(DefaultAppDataFolder()));
    db.execDML(sql);
}

// The values are spliced into the SQL by QString::arg; gridOrder goes in unquoted, so callers pass
// a number or a quoted literal such as "'abc'".
void AddCamera(const QString& name, const QString& uid, const QString& gridOrder) {
    ExecCameraDb(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, view_pwd, GridOrder) "
                                "values ('%1', '%2', 'admin', 'pw', %3)")
                     .arg(name, uid, gridOrder));
}

}  // namespace

TEST_F(Program, ACameraDatabaseThatCannotBeReadIsSaidOnceAndLeftAsItIs) {
    const std::string db = CameraDbPath(DefaultAppDataFolder()).toStdString();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string notice;  // the start's notice, with %s for the path
    };
    const std::string setup = " quillon-setup creates the databases";
    const std::string runsOn = "; Quillon runs on without cameras.";
    // Each case damages the database in its own way before the start and gives the notice that
    // start must print once.
    const Case cases[] = {
        {"missing", [&] { fs::remove(db); }, "The camera database %s does not exist." + setup + runsOn},
        {"empty", [&] { std::ofstream(db, std::ios::trunc); },
         "The camera database %s lacks its tables." + setup + " (--force replaces this file)" + runsOn},
        // The settings row is read: the texts are Japanese.
        {"device_info dropped", [&] { ExecCameraDb(QStringLiteral("drop table device_info")); },
         "カメラのデータベース %s にテーブルがありません。データベースは quillon-setup で作成します（--force "
         "でこのファイルを置き換えます）。Quillon はカメラなしで動作を続けます。"},
        {"truncated",
         [&] {
             const std::string bytes = quillon::test::ReadFile(db);
             std::ofstream(db, std::ios::trunc | std::ios::binary) << bytes.substr(0, 100);
         },
         "The camera database %s is damaged or is not a database." + setup + " (--force replaces this file)" + runsOn},
        {"random",
         [&] {
             // Bytes from a fixed generator seeded with 12345, so every run writes the same 64
             // KiB.
             std::string bytes(64 * 1024, '\0');
             unsigned v = 12345;
             for (char& c : bytes) c = static_cast<char>((v = v * 1103515245u + 12345u) >> 16);
             std::ofstream(db, std::ios::trunc | std::ios::binary) << bytes;
         },
         "The camera database %s is damaged or is not a database." + setup + " (--force replaces this file)" + runsOn},
        {"two cameras on one slot",
         [&] {
             // Older and Newer share slot 2; of the six rows, the expected notice names only Newer
             // and Letters as not loaded.
             AddCamera("Older", "OLDERXXXXXXXXXXXXXXX", "2");
             AddCamera("Newer", "NEWERXXXXXXXXXXXXXXX", "2");
             AddCamera("Beyond", "BEYONDXXXXXXXXXXXXXX", "16");
             AddCamera("Below", "BELOWXXXXXXXXXXXXXXX", "-1");
             AddCamera("Zero", "ZEROXXXXXXXXXXXXXXXX", "0");
             AddCamera("Letters", "LETTERSXXXXXXXXXXXXX", "'abc'");
         },
         "次のカメラは、一覧の同じ位置に別のカメラがあるため読み込まれていません: Newer, Letters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins from a fresh installation.
        fs::remove_all(DefaultAppDataFolder().toStdString());
        install();
        c.make();
        // Taken after the damage, so the comparison after the stop shows the start wrote nothing.
        const std::string before = CameraDbBytes();
        Copy& a = start();
        EXPECT_NE(a.waitForLine("window shown: ", kStartMs), "") << a.err();
        std::string expected = c.notice;
        // Only the first %s is replaced, by the database path.
        if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, db);
        EXPECT_EQ(a.waitForLine("notice: ", kStartMs), expected) << a.out();
        EXPECT_EQ(a.stop(SIGTERM), 0) << a.err();
        const std::string out = a.out();
        size_t notices = 0;
        // Searching again from at + 1 counts each notice line once; there must be exactly one.
        for (size_t at = out.find("quillon: notice: "); at != std::string::npos; at = out.find("quillon: notice: ", at + 1))
            ++notices;
        EXPECT_EQ(notices, 1u) << out;
        EXPECT_EQ(CameraDbBytes(), before) << "nothing is made or written";
    }
}

TEST_F(Program, ABusyCameraDatabaseCostsTheStartOneWaitAndIsSaid) {
    install();
    AddCamera("Front", "FRONTXXXXXXXXXXXXXXX", "0");
    // Seconds from this call until the window is shown.
    const auto timeToWindow = [&](Copy& c) {
        const auto t0 = Clock::now();
        EXPECT_NE(c.waitForLine("window shown: ", kStartMs), "") << c.err();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    Copy& free = start();
    const double freeSeconds = timeToWindow(free);
    // With the database free, no notice follows the shown window.
    EXPECT_EQ(free.waitForLine("notice: ", 0), "");
    ASSERT_EQ(free.stop(SIGTERM), 0);

    const std::string before = CameraDbBytes();
    CppSQLite3DB holder;
    holder.open(CameraDbPath(DefaultAppDataFolder()));
    // An exclusive transaction locks the database file against the copy until the rollback below.
    holder.execDML(QStringLiteral("begin exclusive"));
    Copy& busy = start();
    const auto t0 = Clock::now();
    const std::string notice = busy.waitForLine("notice: ", kStartMs);
    const double busySeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(notice, "The camera database is in use by another program and could not be read: the settings and "
                      "cameras were not loaded. Close the other program and start Quillon again.")
        << busy.out();
    EXPECT_NE(busy.waitForLine("window shown: ", 0), "");
    std::printf("window and notice: %.2f s without the lock, %.2f s with it\n", freeSeconds, busySeconds);
    // The lock may cost at most 5 s more than the free start, e.g. 1.2 s free allows up to 6.2 s.
    EXPECT_LT(busySeconds, freeSeconds + 5.0);
    EXPECT_EQ(busy.stop(SIGTERM), 0) << busy.err();
    holder.execDML(QStringLiteral("rollback"));
    holder.close();
    // The held lock is released first, and the bytes match: the busy start changed nothing.
    EXPECT_EQ(CameraDbBytes(), before);
}
