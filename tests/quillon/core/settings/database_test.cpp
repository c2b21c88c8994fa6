/*
 * Exercises the SQLite wrapper and the database setup on the camera and event databases that
 * TempHome installs. The tests cover parameter binding, exceptions and their messages, bounded
 * busy waits, and installation with its refusal to overwrite. They also check the start-up check
 * of a camera database file, the setup program, and the login password digest. Opening never
 * creates a file unless kCreate is asked for.
 */
#include "temp_home.h"

#include "core/md5.h"
#include "core/sys_settings.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <iterator>

using DatabaseTest = TempHome;

TEST_F(DatabaseTest, EveryTableTakesQuotesAndSqlAsPlainValues) {
    // Quotes, a comment marker, SQL text and a non-ASCII character must come back exactly as
    // bound.
    const QString nasty = QStringLiteral("x'); delete from device_info; --\"ホ");
    CppSQLite3DB db;
    db.open(CameraDbPath());
    EXPECT_EQ(db.busyTimeout(), CppSQLite3DB::kDefaultBusyTimeoutMs);
    // Values go in only as parameters. int64 values read back as decimal text, and nullptr binds
    // NULL.
    db.execDML(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, view_pwd, GridOrder, "
                              "record_plan_w0, RecMode, Vender) values (?, ?, ?, ?, ?, ?, ?, ?)"),
               {nasty + "n", nasty + "u", QStringLiteral("admin"), nasty + "p", int64_t{3}, nasty + "w", nasty + "m",
                nullptr});
    db.execDML(QStringLiteral("update user_info set user_name=? where db_id=1"), {nasty});
    CppSQLite3Query q = db.execQuery(QStringLiteral("select * from device_info where dev_uid=?"), {nasty + "u"});
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldValue("dev_name"), nasty + "n");
    EXPECT_EQ(q.fieldValue("view_pwd"), nasty + "p");
    EXPECT_EQ(q.fieldValue("GridOrder"), "3");
    EXPECT_EQ(q.fieldValue("RecMode"), nasty + "m");
    // NULL reads as empty text, and only fieldIsNull tells it apart from an empty string.
    EXPECT_EQ(q.fieldValue("Vender"), "") << "NULL reads as empty text";
    EXPECT_TRUE(q.fieldIsNull("Vender"));
    q.nextRow();
    EXPECT_TRUE(q.eof());
    q.finalize();
    EXPECT_EQ(db.execQuery("select user_name from user_info where db_id=1").fieldValue("user_name"), nasty);
    db.close();

    CppSQLite3DB ev;
    ev.open(EventDbPath());
    // The event table takes five values, with the last read back as DateTime.
    ev.execDML(QStringLiteral("insert into Event values (?, ?, ?, ?, ?)"),
               {nasty, nasty, int64_t{0}, int64_t{1}, int64_t{1700000000}});
    CppSQLite3Query e = ev.execQuery(QStringLiteral("select * from Event"));
    EXPECT_EQ(e.fieldValue("DevUID"), nasty);
    EXPECT_EQ(e.fieldValue("DateTime"), "1700000000");
}

// A failure's message is SQLite's error text, then the code in brackets, then the detail, and
// what() returns the same text.
TEST_F(DatabaseTest, FailuresRaiseWithCodeAndFormattedMessage) {
    CppSQLite3DB db;
    db.open(CameraDbPath());
    try {
        db.execQuery(QStringLiteral("select * from nope"));
        FAIL() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), 1);
        EXPECT_EQ(e.errorMessage(), "SQL logic error[1]: no such table: nope");
        EXPECT_STREQ(e.what(), "SQL logic error[1]: no such table: nope");
    }
    CppSQLite3Query q = db.execQuery(QStringLiteral("select db_id from sys_info"));
    // An unknown column name throws, and so does reading any field once nextRow has passed the
    // last row.
    EXPECT_THROW(q.fieldValue("no_such_column"), CppSQLite3Exception);
    q.nextRow();
    EXPECT_THROW(q.fieldValue("db_id"), CppSQLite3Exception) << "past the last row";
    // Statements take values only as parameters, and exactly one statement.
    EXPECT_THROW(db.execDML(QStringLiteral("delete from Event; drop table sys_info")), CppSQLite3Exception);
    // A statement with a placeholder but no bound value throws. The check on sys_info shows the
    // drop in the two-statement string never ran.
    EXPECT_THROW(db.execDML(QStringLiteral("update sys_info set web_site=?"), {}), CppSQLite3Exception);
    EXPECT_TRUE(db.tableExists("sys_info"));
    db.close();
    EXPECT_THROW(db.execDML(QStringLiteral("select 1")), CppSQLite3Exception) << "closed";
    // A failed open leaves the object closed.
    EXPECT_THROW(db.open(QString::fromStdString(root_) + "/missing/folder/x.db"), CppSQLite3Exception);
    EXPECT_FALSE(db.isOpen());
}

TEST_F(DatabaseTest, InstallationMakesTheRowsAndRefusesToOverwrite) {
    CppSQLite3DB db;
    db.open(CameraDbPath());
    CppSQLite3Query u = db.execQuery(QStringLiteral("select * from user_info"));
    EXPECT_EQ(u.fieldValue("db_id"), "1");
    EXPECT_EQ(u.fieldValue("user_name"), "admin");
    // The installation stores the digest as 32 lowercase hex characters.
    EXPECT_EQ(u.fieldValue("user_pwd"), LoginPasswordDigest("secret"));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(u.fieldValue("user_pwd")).hasMatch());
    u.finalize();
    db.close();

    // Without force, an existing installation is kept and the error mentions "exists".
    InstallResult again = InstallDatabases(g_csAppData, "other", "pw");
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.error.contains("exists")) << again.error.toStdString();

    // With force, the name is replaced and the digest is taken of the password with its blanks
    // trimmed.
    InstallResult forced = InstallDatabases(g_csAppData, "other", " pw ", true);
    ASSERT_TRUE(forced.ok) << forced.error.toStdString();
    db.open(CameraDbPath());
    EXPECT_EQ(db.execQuery("select user_name from user_info").fieldValue(0), "other");
    EXPECT_EQ(db.execQuery("select user_pwd from user_info").fieldValue(0), LoginPasswordDigest("pw"))
        << "the login trims the password before digesting it";

    // An empty password and a 200-character password are both refused, even with force.
    EXPECT_FALSE(InstallDatabases(g_csAppData, "u", "", true).ok);
    EXPECT_FALSE(InstallDatabases(g_csAppData, "u", QString(200, u'x'), true).ok);
}

// Error code 14 comes with no file created. The settings read likewise leaves a removed
// cameraDB.db absent. Only OpenMode::kCreate makes the file.
TEST_F(DatabaseTest, NoOpenMakesADatabaseFileOnlyTheInstallationDoes) {
    const QString missing = QString::fromStdString(root_) + "/nothing.db";
    CppSQLite3DB db;
    try {
        db.open(missing);
        FAIL() << "opened a file that does not exist";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), 14);  // SQLITE_CANTOPEN
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    // The program's own reads of a missing cameraDB.db leave it missing.
    std::filesystem::remove(CameraDbPath().toStdString());
    g_objSysSettings.ReadSysSettingsFromDB();
    EXPECT_FALSE(QFileInfo::exists(CameraDbPath()));
    db.open(missing, CppSQLite3DB::OpenMode::kCreate);
    EXPECT_TRUE(QFileInfo::exists(missing));
}

TEST_F(DatabaseTest, ALockIsWaitedForAtMostTheBoundAndInARunOfOperationsOnce) {
    CppSQLite3DB holder;
    holder.open(CameraDbPath());
    // The exclusive transaction keeps the file locked for every read below until the rollback.
    holder.execDML(QStringLiteral("begin exclusive"));
    CppSQLite3DB db;
    db.setBusyTimeout(300);
    // Each read opens and queries, captures the busy code whether the open or the query failed,
    // closes so the next read starts fresh, and returns the elapsed milliseconds.
    const auto readTakes = [&] {
        QElapsedTimer t;
        t.start();
        int code = 0;
        try {
            db.open(CameraDbPath());
            db.execQuery(QStringLiteral("select count(*) from device_info"));
        } catch (const CppSQLite3Exception& e) {
            code = e.errorCode();
        }
        db.close();
        EXPECT_TRUE(IsDatabaseBusy(code)) << code;
        return t.elapsed();
    };
    // The wait and this timer read whole milliseconds of one clock at
    // different moments: a full wait can show as up to 2 ms short.
    constexpr qint64 kWaited = 300 - 2;
    EXPECT_GE(readTakes(), kWaited);
    EXPECT_TRUE(db.gaveUpWaiting());
    // In wait-once mode, after clearGaveUp the first blocked operation waits the full bound. Once
    // it has given up, the next ones fail in under 300 ms. Turning the mode off restores the full
    // wait.
    db.setWaitOnce(true);
    db.clearGaveUp();
    EXPECT_GE(readTakes(), kWaited) << "the first of the run waits";
    EXPECT_LT(readTakes(), 300) << "the others do not";
    EXPECT_LT(readTakes(), 300);
    db.setWaitOnce(false);
    EXPECT_GE(readTakes(), kWaited);
    holder.execDML(QStringLiteral("rollback"));
    db.open(CameraDbPath());
    // After the rollback the lock is gone and a read succeeds, finding the single installed user
    // row.
    EXPECT_EQ(db.execQuery(QStringLiteral("select count(*) from user_info")).fieldValue(0), "1");
}

TEST_F(DatabaseTest, TheStartTellsWhatIsWrongWithTheCameraDatabase) {
    CppSQLite3DB db;
    EXPECT_EQ(CheckCameraDb(db, CameraDbPath()), CameraDbState::kReady);
    {
        CppSQLite3DB holder;
        holder.open(CameraDbPath());
        holder.execDML(QStringLiteral("begin exclusive"));
        // The holder's block bounds the lock, so the short 100 ms timeout reports kBusy quickly,
        // and the lock is released before the file cases.
        db.setBusyTimeout(100);
        EXPECT_EQ(CheckCameraDb(db, CameraDbPath()), CameraDbState::kBusy);
    }
    const QString path = QString::fromStdString(root_) + "/kinds.db";
    // An empty file has no tables. A valid SQLite header followed by filler, or bytes with no
    // header, is not a database. The check must leave each file byte for byte as written.
    const std::pair<QByteArray, CameraDbState> files[] = {
        {QByteArray(), CameraDbState::kNoTables},
        {QByteArray("SQLite format 3\0", 16) + QByteArray(200, '\x7f'), CameraDbState::kNotDatabase},
        {QByteArray(4096, 'r'), CameraDbState::kNotDatabase},
    };
    for (const auto& [bytes, state] : files) {
        std::ofstream(path.toStdString(), std::ios::trunc | std::ios::binary) << bytes.toStdString();
        EXPECT_EQ(CheckCameraDb(db, path), state) << bytes.size();
        std::ifstream in(path.toStdString(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes.toStdString()) << "left as it was";
    }
    std::filesystem::remove(path.toStdString());
    // A missing path is reported as kMissing and not created by the check.
    EXPECT_EQ(CheckCameraDb(db, path), CameraDbState::kMissing);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(DatabaseTest, EmptyFileLeftByAnEarlyOpenDoesNotBlockTheInstallation) {
    const QString folder = QString::fromStdString(root_) + "/fresh/";
    std::filesystem::create_directories(root_ + "/fresh");
    // An empty cameraDB.db like the one an early open could leave must not count as an existing
    // installation.
    std::ofstream((root_ + "/fresh/cameraDB.db").c_str());
    ASSERT_TRUE(InstallDatabases(folder, "admin", "pw").ok);
    CppSQLite3DB db;
    db.open(CameraDbPath(folder));
    EXPECT_TRUE(db.tableExists("sys_info"));
}

TEST_F(DatabaseTest, SetupProgramPrintsTheGeneratedPasswordOnce) {
    QProcess p;
    // The setup program gets up to 30 s. It must exit 0 and print the generated password once
    // after "login password:".
    p.start(QUILLON_SETUP_PROGRAM, {"--data-dir", QString::fromStdString(root_) + "/setup"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QRegularExpressionMatch m = QRegularExpression("login password: (\\S+)").match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    CppSQLite3DB db;
    db.open(CameraDbPath(QString::fromStdString(root_) + "/setup"));
    CppSQLite3Query u = db.execQuery(QStringLiteral("select * from user_info where db_id=1"));
    EXPECT_EQ(u.fieldValue("user_name"), "admin");
    // The stored digest must match the printed password, which shows that the printed value is the
    // one installed.
    EXPECT_EQ(u.fieldValue("user_pwd"), LoginPasswordDigest(m.captured(1)));
    u.finalize();
    db.close();

    QProcess again;
    again.start(QUILLON_SETUP_PROGRAM,
                {"--data-dir", QString::fromStdString(root_) + "/setup", "--user", "ops", "--password", "pw"});
    ASSERT_TRUE(again.waitForFinished(30000));
    // A second run with new credentials but without --force must fail and keep the first
    // installation.
    EXPECT_NE(again.exitCode(), 0) << "existing databases are kept without --force";
}

// Digests worked out apart from this code, one input per padding band of
// the length modulo 64: all twelve letters (0-34), only some of them
// (35-45), none, as standard MD5 (46-55), and all of them in a second
// padding block (56-63).
TEST(LoginDigest, MatchesDigestsWorkedOutApartInEveryPaddingBand) {
    // Each input's expected digest is hard-coded. The standard flag records whether Qt's RFC 1321
    // MD5 of the same input gives that digest, and only the 46 to 55 character cases do.
    struct Case {
        std::string input;
        const char* digest;
        bool standard;  // equal to RFC 1321 MD5
    } cases[] = {
        {"", "f2f5c0122b8e88e71d7175e39c0f3da1", false},
        {"pw", "7b825f13736e5bf327f1c01f106a1b8a", false},
        {"abc", "491c766c39b6328e5c42be6071246905", false},
        {std::string(34, 'a'), "979709a2855fe5d1e7ca34bb46a00ed4", false},
        {std::string(40, 'b'), "de4ee17acd2459d23fad1af9244661a5", false},  // six of the letters
        {std::string(45, 'a'), "83fa60b98849ed0b0f41b522da874648", false},  // only the first
        {std::string(46, 'a'), "8c6ded4f0af86e0a7e301f8a716c4363", true},
        {std::string(50, 'a'), "6eb6a030bcce166534b95bc2ab45d9cf", true},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65", true},
        {std::string(60, 'c'), "491e96cdb3d3a7bbd95b0c7d6575172b", false},
        {std::string(67, 'x'), "bdd19db875bf963b06f7eb98fa1d7d11", false},
        {std::string(127, 'z'), "24173dc6ba4c7a578baa1f3f394d0378", false},  // the longest password
    };
    // One CMD5 object is reused for every input, so each call must give the digest of its own
    // input alone.
    CMD5 md5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        // MD5_Algorithm returns C text, compared by content.
        EXPECT_STREQ(md5.MD5_Algorithm(c.input.c_str()), c.digest);
        const QByteArray standard =
            QCryptographicHash::hash(QByteArray::fromStdString(c.input), QCryptographicHash::Md5).toHex();
        EXPECT_EQ(standard == c.digest, c.standard);
    }
    // The stored form digests the trimmed password.
    EXPECT_EQ(LoginPasswordDigest(QStringLiteral(" pw\t")), QStringLiteral("7b825f13736e5bf327f1c01f106a1b8a"));
}
