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
    const QString nasty = QStringLiteral("x'); delete from device_info; --\"ホ");
    CppSQLite3DB db;
    db.open(CameraDbPath());
    EXPECT_EQ(db.busyTimeout(), CppSQLite3DB::kDefaultBusyTimeoutMs);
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
    EXPECT_EQ(q.fieldValue("Vender"), "") << "NULL reads as empty text";
    EXPECT_TRUE(q.fieldIsNull("Vender"));
    q.nextRow();
    EXPECT_TRUE(q.eof());
    q.finalize();
    EXPECT_EQ(db.execQuery("select user_name from user_info where db_id=1").fieldValue("user_name"), nasty);
    db.close();

    CppSQLite3DB ev;
    ev.open(EventDbPath());
    ev.execDML(QStringLiteral("insert into Event values (?, ?, ?, ?, ?)"),
               {nasty, nasty, int64_t{0}, int64_t{1}, int64_t{1700000000}});
    CppSQLite3Query e = ev.execQuery(QStringLiteral("select * from Event"));
    EXPECT_EQ(e.fieldValue("DevUID"), nasty);
    EXPECT_EQ(e.fieldValue("DateTime"), "1700000000");
}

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
    EXPECT_THROW(q.fieldValue("no_such_column"), CppSQLite3Exception);
    q.nextRow();
    EXPECT_THROW(q.fieldValue("db_id"), CppSQLite3Exception) << "past the last row";
    // Statements take values only as parameters, and exactly one statement.
    EXPECT_THROW(db.execDML(QStringLiteral("delete from Event; drop table sys_info")), CppSQLite3Exception);
    EXPECT_THROW(db.execDML(QStringLiteral("update sys_info set web_site=?"), {}), CppSQLite3Exception);
    EXPECT_TRUE(db.tableExists("sys_info"));
    db.close();
    EXPECT_THROW(db.execDML(QStringLiteral("select 1")), CppSQLite3Exception) << "closed";
    EXPECT_THROW(db.open(QString::fromStdString(root_) + "/missing/folder/x.db"), CppSQLite3Exception);
    EXPECT_FALSE(db.isOpen());
}

TEST_F(DatabaseTest, InstallationMakesTheRowsAndRefusesToOverwrite) {
    CppSQLite3DB db;
    db.open(CameraDbPath());
    CppSQLite3Query u = db.execQuery(QStringLiteral("select * from user_info"));
    EXPECT_EQ(u.fieldValue("db_id"), "1");
    EXPECT_EQ(u.fieldValue("user_name"), "admin");
    EXPECT_EQ(u.fieldValue("user_pwd"), LoginPasswordDigest("secret"));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(u.fieldValue("user_pwd")).hasMatch());
    u.finalize();
    db.close();

    InstallResult again = InstallDatabases(g_csAppData, "other", "pw");
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.error.contains("exists")) << again.error.toStdString();

    InstallResult forced = InstallDatabases(g_csAppData, "other", " pw ", true);
    ASSERT_TRUE(forced.ok) << forced.error.toStdString();
    db.open(CameraDbPath());
    EXPECT_EQ(db.execQuery("select user_name from user_info").fieldValue(0), "other");
    EXPECT_EQ(db.execQuery("select user_pwd from user_info").fieldValue(0), LoginPasswordDigest("pw"))
        << "the login trims the password before digesting it";

    EXPECT_FALSE(InstallDatabases(g_csAppData, "u", "", true).ok);
    EXPECT_FALSE(InstallDatabases(g_csAppData, "u", QString(200, u'x'), true).ok);
}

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
    holder.execDML(QStringLiteral("begin exclusive"));
    CppSQLite3DB db;
    db.setBusyTimeout(300);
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
    db.setWaitOnce(true);
    db.clearGaveUp();
    EXPECT_GE(readTakes(), kWaited) << "the first of the run waits";
    EXPECT_LT(readTakes(), 300) << "the others do not";
    EXPECT_LT(readTakes(), 300);
    db.setWaitOnce(false);
    EXPECT_GE(readTakes(), kWaited);
    holder.execDML(QStringLiteral("rollback"));
    db.open(CameraDbPath());
    EXPECT_EQ(db.execQuery(QStringLiteral("select count(*) from user_info")).fieldValue(0), "1");
}

TEST_F(DatabaseTest, TheStartTellsWhatIsWrongWithTheCameraDatabase) {
    CppSQLite3DB db;
    EXPECT_EQ(CheckCameraDb(db, CameraDbPath()), CameraDbState::kReady);
    {
        CppSQLite3DB holder;
        holder.open(CameraDbPath());
        holder.execDML(QStringLiteral("begin exclusive"));
        db.setBusyTimeout(100);
        EXPECT_EQ(CheckCameraDb(db, CameraDbPath()), CameraDbState::kBusy);
    }
    const QString path = QString::fromStdString(root_) + "/kinds.db";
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
    EXPECT_EQ(CheckCameraDb(db, path), CameraDbState::kMissing);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(DatabaseTest, EmptyFileLeftByAnEarlyOpenDoesNotBlockTheInstallation) {
    const QString folder = QString::fromStdString(root_) + "/fresh/";
    std::filesystem::create_directories(root_ + "/fresh");
    std::ofstream((root_ + "/fresh/cameraDB.db").c_str());
    ASSERT_TRUE(InstallDatabases(folder, "admin", "pw").ok);
    CppSQLite3DB db;
    db.open(CameraDbPath(folder));
    EXPECT_TRUE(db.tableExists("sys_info"));
}

TEST_F(DatabaseTest, SetupProgramPrintsTheGeneratedPasswordOnce) {
    QProcess p;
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
    EXPECT_EQ(u.fieldValue("user_pwd"), LoginPasswordDigest(m.captured(1)));
    u.finalize();
    db.close();

    QProcess again;
    again.start(QUILLON_SETUP_PROGRAM,
                {"--data-dir", QString::fromStdString(root_) + "/setup", "--user", "ops", "--password", "pw"});
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_NE(again.exitCode(), 0) << "existing databases are kept without --force";
}

TEST(LoginDigest, PaddingLettersTakePartOnlyForSomeLengths) {
    CMD5 md5;
    for (int len : {0, 3, 45, 46, 50, 55, 56, 63, 64, 110, 119, 120}) {
        SCOPED_TRACE(len);
        const std::string input(static_cast<size_t>(len), 'a');
        const QString standard =
            QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(input), QCryptographicHash::Md5).toHex());
        const QString ours = QString::fromLatin1(md5.MD5_Algorithm(input.c_str()));
        const int mod = len % 64;
        EXPECT_EQ(ours == standard, mod >= 46 && mod <= 55) << ours.toStdString();
        EXPECT_EQ(ours.size(), 32);
    }
}
