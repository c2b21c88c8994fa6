/*
 * Checks how CSysSettings loads and saves the single sys_info row (db_id 1) of cameraDB.db inside
 * the private home that TempHome builds for each test. Each test shapes the row or the table with
 * Exec on a connection of its own, lets a CSysSettings read and write it, then checks the fields,
 * LastReadState, the thread's UI language and, through StoredValue, what the file now holds. Reads
 * force a fixed profile over some stored columns and switch the calling thread's language when a
 * row was found, not when none was. Saves re-read the row when the last read failed or never
 * happened, and never insert one. The locking cases lower the shared connection's busy timeout and
 * hold an exclusive transaction on a second connection.
 */
#include "temp_home.h"

#include "core/stored_password.h"
#include "core/sys_settings.h"
#include "platform/sys/protect.h"

#include <QFile>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using platform::StringTable;

namespace {

// Returns an empty array when the file cannot be opened, so two snapshots of a missing file
// compare equal.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

using SettingsTest = TempHome;

// A plain TEST without the TempHome fixture: no home folder or database exists, so every checked
// value comes from construction alone.
TEST(SettingsConstruction, StartsWithDefaultsAndProfileWithoutSwitchingLanguage) {
    // The process's object was constructed before main and nothing has read
    // a row into it.
    EXPECT_EQ(g_objSysSettings.ctrl_bit, 0x29);
    // Set first, so the check below can tell whether constructing switched the thread's language.
    StringTable::SetThreadUILanguage(platform::kLangEnglish);
    CSysSettings s;
    EXPECT_EQ(StringTable::ThreadUILanguage(), platform::kLangEnglish) << "construction does not switch";
    EXPECT_EQ(s.ctrl_bit, 0x29);
    EXPECT_EQ(s.reconn_time, 2);
    EXPECT_EQ(s.reconn_times, 5);
    EXPECT_EQ(s.sound_duration, 10);
    EXPECT_EQ(s.web_port, 25);
    EXPECT_EQ(s.RecFileTime, 30);
    EXPECT_EQ(s.FreeSpacePercent, 10);
    EXPECT_EQ(s.Language, 3);
    EXPECT_EQ(s.TopMost, 0);
    EXPECT_EQ(s.ShowList, 1);
    EXPECT_EQ(s.reserve1, 0);
    EXPECT_EQ(s.m_bFreeSpaceLow, 0);
    EXPECT_EQ(s.m_bMailSending, 0);
    EXPECT_EQ(s.m_bCmdLineDev, 0);
    EXPECT_EQ(s.mail_subject, "Alarm:[DevName]");
    EXPECT_EQ(s.mail_body, "Alarm from [DevName]([UID])\r\nEvent: [Event]");
    EXPECT_TRUE(s.snap_rec_file_path.isEmpty());
    EXPECT_TRUE(s.m_csCmdUID.isEmpty());
    EXPECT_TRUE(s.m_stLoginTime.isValid());
    EXPECT_EQ(s.IsEnableSendEmail(), 0);
    EXPECT_EQ(s.IsConnAllCamsWhenStart(), 1);
    // NotRead is the state before any ReadSysSettingsFromDB call; the tests below also reach
    // RowRead, NoRow and Failed.
    EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::NotRead);
}

TEST_F(SettingsTest, ProfileOnReadTable) {
    struct Case {
        const char* ctrlBit;
        const char* language;
        const char* recFileTime;
        const char* freeSpace;
        int wantCtrlBit;
    };
    // Each expected ctrl_bit equals (stored | 0x28) & 0xAD in the low nine bits: 0x1D6 & 0xAD =
    // 0x84, and 0x84 | 0x28 = 0xAC. Language, RecFileTime and FreeSpacePercent read as 3, 30 and
    // 10 whatever was stored.
    const Case cases[] = {
        {"511", "0", "30", "10", 0xAD},   // 0x1FF: every profile bit forced
        {"0", "3", "30", "10", 0x28},     // nothing set: connect-all and hidden status bar
        {"470", "1", "5", "20", 0xAC},    // 0x1D6, another language and other limits
        {"41", "2", "60", "0", 0x29},     // the defaults stay as they are
        {" +129x", "9", "", "", 0xA9},    // 0x81 written as text with junk after it
    };
    for (const Case& c : cases) {
        // Labels each failure with the stored text, so the failing case can be found.
        SCOPED_TRACE(c.ctrlBit);
        Exec(QStringLiteral("update sys_info set ctrl_bit=?, Language=?, RecFileTime=?, FreeSpacePercent=?"),
             {QString::fromUtf8(c.ctrlBit), QString::fromUtf8(c.language), QString::fromUtf8(c.recFileTime),
              QString::fromUtf8(c.freeSpace)});
        // English before every read, so the Japanese expected afterwards can only have come from
        // the read.
        StringTable::SetThreadUILanguage(platform::kLangEnglish);
        CSysSettings s;
        s.ReadSysSettingsFromDB();
        EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::RowRead);
        EXPECT_EQ(s.ctrl_bit, c.wantCtrlBit);
        EXPECT_EQ(s.Language, 3);
        EXPECT_EQ(s.RecFileTime, 30);
        EXPECT_EQ(s.FreeSpacePercent, 10);
        EXPECT_EQ(StringTable::ThreadUILanguage(), platform::kLangJapanese);
    }
}

TEST_F(SettingsTest, ProfileOnSaveIsStoredAndKeptInMemory) {
    CSysSettings s;
    s.ReadSysSettingsFromDB();
    s.ctrl_bit = 0x1D6;
    s.RecFileTime = 5;
    s.FreeSpacePercent = 50;
    s.Language = 0;
    s.TopMost = 1;
    s.ShowList = 0;
    s.reserve1 = 1;
    StringTable::SetThreadUILanguage(platform::kLangEnglish);
    // The profile is applied on save as well: 0x1D6 is stored and kept as 0xAC (172), the forced
    // limits and Language replace the edits, while TopMost, ShowList and reserve1 are stored as
    // set.
    s.WriteSysSettingsToDB();
    EXPECT_EQ(s.ctrl_bit, 0xAC);
    EXPECT_EQ(StringTable::ThreadUILanguage(), platform::kLangJapanese);
    EXPECT_EQ(StoredValue("ctrl_bit"), "172");
    EXPECT_EQ(StoredValue("RecFileTime"), "30");
    EXPECT_EQ(StoredValue("FreeSpacePercent"), "10");
    EXPECT_EQ(StoredValue("Language"), "3");
    EXPECT_EQ(StoredValue("TopMost"), "1");
    EXPECT_EQ(StoredValue("ShowList"), "0");
    EXPECT_EQ(StoredValue("reserve1"), "1");
}

TEST_F(SettingsTest, NoRowKeepsResetValuesAndSaveChangesNothing) {
    Exec(QStringLiteral("delete from sys_info"));
    // Snapshot of the whole database file, to prove below that the save writes nothing at all
    // rather than merely inserting no row.
    const QByteArray before = FileBytes(CameraDbPath());
    StringTable::SetThreadUILanguage(platform::kLangEnglish);
    CSysSettings s;
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::NoRow);
    EXPECT_EQ(StringTable::ThreadUILanguage(), platform::kLangEnglish) << "no row, no switch";
    EXPECT_EQ(s.ctrl_bit, 0x29);
    EXPECT_TRUE(s.snap_rec_file_path.isEmpty());
    // An edit, so the save has something it could write.
    s.SetText(&CSysSettings::mail_host, QStringLiteral("smtp.example"));
    s.WriteSysSettingsToDB();
    EXPECT_EQ(StoredValue("ctrl_bit"), "<no row>") << "a save never inserts";
    EXPECT_EQ(FileBytes(CameraDbPath()), before);
}

TEST_F(SettingsTest, EmptyValuesAndIntegerParsing) {
    // A documents folder named by the user's XDG user dirs.
    std::filesystem::create_directories(root_ + "/config");
    // user-dirs.dirs under XDG_CONFIG_HOME; $HOME expands to root_, since the fixture points HOME
    // there.
    std::ofstream(root_ + "/config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // Empty strings, NULLs, leading blanks, trailing junk and an out-of-range number, spread over
    // the columns.
    Exec(QStringLiteral("update sys_info set RecFileTime='', FreeSpacePercent='', Language=NULL, TopMost='', "
                        "ShowList='', snap_rec_file_path='', web_port='  -12abc', sound_duration='abc', "
                        "reconn_time=NULL, reconn_times='99999999999', reserve1='\t7 '"));
    CSysSettings s;
    // Presets the read must overwrite: an empty TopMost reads as 0 and an empty ShowList as 1, so
    // both fields change.
    s.TopMost = 5;
    s.ShowList = 0;
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.TopMost, 0);
    EXPECT_EQ(s.ShowList, 1);
    EXPECT_EQ(s.RecFileTime, 30);
    EXPECT_EQ(s.FreeSpacePercent, 10);
    EXPECT_EQ(s.Language, 3);
    // '  -12abc' parses as -12, 'abc' and NULL as 0, '99999999999' saturates at INT32_MAX and a
    // tab before 7 is skipped, as in the StoredTextToInt cases of text_test.cpp.
    EXPECT_EQ(s.web_port, -12);
    EXPECT_EQ(s.sound_duration, 0);
    EXPECT_EQ(s.reconn_time, 0);
    EXPECT_EQ(s.reconn_times, INT32_MAX);
    EXPECT_EQ(s.reserve1, 7);
    // An empty output path reads as the documents folder from user-dirs.dirs with a fixed
    // subfolder appended, worked out without creating anything on disk.
    EXPECT_EQ(s.Text(&CSysSettings::snap_rec_file_path), QString::fromStdString(root_) + "/Dokumente/ホロミ");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/Dokumente")) << "the read creates no folder";
}

TEST_F(SettingsTest, PartialRowKeepsWhatWasReadAndStillAppliesTheProfile) {
    // An older layout without the last five columns.
    Exec(QStringLiteral("drop table sys_info"));
    // Recreated with sixteen columns ending at reserve1, so TopMost, ShowList, RecFileTime,
    // FreeSpacePercent and Language are absent.
    Exec(QStringLiteral("create table sys_info (db_id integer primary key, ctrl_bit integer, reconn_time "
                        "integer, reconn_times integer, sound_file_path text, sound_duration integer, "
                        "snap_rec_file_path text, web_site text, web_port integer, mail_subject text, mail_body "
                        "text, mail_host text, mail_to text, mail_account text, mail_passwd text, reserve1 "
                        "integer)"));
    Exec(QStringLiteral("insert into sys_info values (1, 511, 3, 4, 'a.wav', 6, '/out', 'me@x', 587, 's', 'b', "
                        "'mail.host', 'to@x', 'acc', 'pw', 1)"));
    StringTable::SetThreadUILanguage(platform::kLangEnglish);
    CSysSettings s;
    // Preset, so the checks can show that a missing column leaves the field as it was instead of
    // resetting it.
    s.TopMost = 7;
    s.ShowList = 0;
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::RowRead);
    EXPECT_EQ(s.mail_host, "mail.host");
    EXPECT_EQ(s.mail_passwd, "pw");
    EXPECT_EQ(s.reserve1, 1);
    EXPECT_EQ(s.web_port, 587);
    EXPECT_EQ(s.TopMost, 7) << "columns after the missing one keep their values";
    EXPECT_EQ(s.ShowList, 0);
    EXPECT_EQ(s.ctrl_bit, 0xAD) << "the row was found, so the profile applies";
    EXPECT_EQ(s.Language, 3);
    EXPECT_EQ(StringTable::ThreadUILanguage(), platform::kLangJapanese);
}

TEST_F(SettingsTest, TextsWithQuotesAndSqlRoundTripThroughEveryColumn) {
    // Quotes, a semicolon, an SQL comment, a bind marker, a printf directive and a backslash: text
    // that would change any statement assembled by pasting it in.
    const QString nasty = QStringLiteral("O'Brien \"q\"; drop table sys_info; -- ホロミ ?1 %s \\ '");
    QString CSysSettings::*texts[] = {&CSysSettings::sound_file_path, &CSysSettings::snap_rec_file_path,
                                      &CSysSettings::web_site,        &CSysSettings::mail_subject,
                                      &CSysSettings::mail_body,       &CSysSettings::mail_host,
                                      &CSysSettings::mail_to,         &CSysSettings::mail_account,
                                      &CSysSettings::mail_passwd};
    {
        CSysSettings s;
        s.ReadSysSettingsFromDB();
        int i = 0;
        // Each column gets a different suffix, so a value landing in the wrong column fails the
        // round trip.
        for (auto m : texts) s.SetText(m, nasty + QString::number(i++));
        s.WriteSysSettingsToDB();
    }
    CSysSettings back;
    back.ReadSysSettingsFromDB();
    int i = 0;
    for (auto m : texts) EXPECT_EQ(back.Text(m), nasty + QString::number(i++));

    CppSQLite3DB db;
    db.open(CameraDbPath());
    // The embedded statements were stored only as text: all three tables still exist, sys_info
    // keeps its single row and user_info the one account the install created.
    for (const char* t : {"sys_info", "device_info", "user_info"}) EXPECT_TRUE(db.tableExists(t)) << t;
    EXPECT_EQ(db.execQuery("select count(*) from sys_info").fieldValue(0), "1");
    EXPECT_EQ(db.execQuery("select count(*) from user_info").fieldValue(0), "1");
}

TEST_F(SettingsTest, MailPasswordIsStoredProtected) {
    const QString password = QStringLiteral("s3cr3t-パスワード");
    CSysSettings s;
    s.ReadSysSettingsFromDB();
    s.SetText(&CSysSettings::mail_passwd, password);
    s.WriteSysSettingsToDB();

    const QString stored = StoredValue("mail_passwd");
    // Sealed values carry the PD1: prefix; the next checks ensure that neither the clear text nor
    // its plain or URL-safe Base64 appears inside.
    EXPECT_TRUE(stored.startsWith("PD1:"));
    EXPECT_FALSE(stored.contains(password));
    EXPECT_FALSE(stored.contains(QString::fromLatin1(password.toUtf8().toBase64())));
    EXPECT_FALSE(stored.contains(QString::fromLatin1(password.toUtf8().toBase64(QByteArray::Base64UrlEncoding))));

    CSysSettings back;
    back.ReadSysSettingsFromDB();
    EXPECT_EQ(back.mail_passwd, password);

    // The key belongs to the user, outside the data folder, readable only by them.
    const std::string key = platform::protectKeyFile();
    // root_/config is the XDG_CONFIG_HOME set by the fixture, apart from the data folder under
    // XDG_DATA_HOME.
    EXPECT_EQ(key.rfind(root_ + "/config/", 0), 0u) << key;
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another user's key cannot open it: no password, never the sealed
    // text; a save keeps the sealed value for the key that opens it.
    setenv("XDG_CONFIG_HOME", (root_ + "/other-user").c_str(), 1);
    // This object looks for its key under root_/other-user, where the stored value was not sealed.
    CSysSettings stranger;
    stranger.ReadSysSettingsFromDB();
    EXPECT_TRUE(stranger.mail_passwd.isEmpty());
    stranger.SetText(&CSysSettings::mail_host, QStringLiteral("other.host"));
    // The save succeeds for the other columns while the sealed password column is left unchanged.
    EXPECT_TRUE(stranger.WriteSysSettingsToDB());
    EXPECT_EQ(StoredValue("mail_passwd"), stored);
}

TEST_F(SettingsTest, ClearStoredPasswordsReadAsTheirTextDamagedSealedOnesAsNone) {
    // A value without the PD1: prefix is read back as it stands.
    Exec(QStringLiteral("update sys_info set mail_passwd=?"), {QStringLiteral("plain-old")});
    CSysSettings s;
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.mail_passwd, "plain-old");
    s.WriteSysSettingsToDB();
    QString stored = StoredValue("mail_passwd");
    EXPECT_TRUE(stored.startsWith("PD1:"));
    EXPECT_FALSE(stored.contains("plain-old")) << "a clear value is protected at the next save";

    // One changed character: no longer authenticates.
    QString damaged = stored;
    // Replaces the third character from the end with A, or with B if it already was A, so the
    // value always differs in exactly one place.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == u'A' ? u'B' : u'A';
    // A changed seal, a body that is not Base64 and an empty body: each reads as an empty
    // password, through a settings read and through UnprotectStoredPassword alike.
    for (const QString& bad : {damaged, QStringLiteral("PD1:not base64!"), QStringLiteral("PD1:")}) {
        Exec(QStringLiteral("update sys_info set mail_passwd=?"), {bad});
        CSysSettings r;
        r.ReadSysSettingsFromDB();
        EXPECT_TRUE(r.mail_passwd.isEmpty()) << bad.toStdString();
        EXPECT_TRUE(UnprotectStoredPassword(bad).isEmpty());
    }
    // The undamaged stored value, prefix included, still unseals while the key is in place.
    EXPECT_EQ(platform::unprotectData(stored.toStdString()).value_or("?"), "plain-old");
}

TEST_F(SettingsTest, SaveAfterAFailedReadNeverWritesDefaults) {
    Exec(QStringLiteral("update sys_info set mail_host='stored.host', ShowList=0"));
    // The read below must give up after 100 ms instead of the default wait; the last line restores
    // the default because g_SQLite3DB is shared by every test.
    g_SQLite3DB.setBusyTimeout(100);
    CppSQLite3DB locker;
    locker.open(CameraDbPath());
    // An exclusive transaction on a second connection keeps the settings connection from reading
    // until the commit.
    locker.execDML(QStringLiteral("begin exclusive"));

    CSysSettings s;
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::Failed);
    // A failed read leaves the fields at their construction values, not the stored ones.
    EXPECT_TRUE(s.mail_host.isEmpty());
    EXPECT_EQ(s.ShowList, 1);

    // Still locked: the save reads again, fails again and writes nothing.
    s.WriteSysSettingsToDB();
    locker.execDML(QStringLiteral("commit"));
    EXPECT_EQ(StoredValue("mail_host"), "stored.host");
    EXPECT_EQ(StoredValue("ShowList"), "0");

    // Unlocked: the save reads the stored row first, then writes it back.
    locker.execDML(QStringLiteral("begin exclusive"));
    // Read while still locked, so the state is Failed again and the save below has to re-read once
    // the lock is gone.
    s.ReadSysSettingsFromDB();
    locker.execDML(QStringLiteral("commit"));
    locker.close();
    s.WriteSysSettingsToDB();
    EXPECT_EQ(s.mail_host, "stored.host");
    EXPECT_EQ(StoredValue("mail_host"), "stored.host");
    EXPECT_EQ(StoredValue("ShowList"), "0");
    g_SQLite3DB.setBusyTimeout(CppSQLite3DB::kDefaultBusyTimeoutMs);
}

TEST_F(SettingsTest, MissingFolderOrTableLeavesResetValues) {
    CSysSettings s;
    // A data folder that does not exist: the read fails and must not create it.
    g_csAppData = QString::fromStdString(root_) + "/nowhere/";
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::Failed);
    EXPECT_EQ(s.ctrl_bit, 0x29);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/nowhere"));

    // Back to the real folder, but without the sys_info table.
    g_csAppData = DefaultAppDataFolder();
    Exec(QStringLiteral("drop table sys_info"));
    s.ReadSysSettingsFromDB();
    EXPECT_EQ(s.LastReadState(), CSysSettings::ReadState::Failed);
    s.WriteSysSettingsToDB();  // re-reads, still nothing to read: no exception, nothing written
}

// Other threads (the disk-space guard, the alarm mail, the reconnects) read
// the settings while the GUI thread reads and saves the row: they see whole
// texts and never a value that the fixed profile overrides, even while a
// row that another program left with every flag set is read in.
TEST_F(SettingsTest, ReadersOnOtherThreadsWhileTheGuiThreadSaves) {
    CSysSettings s;
    s.ReadSysSettingsFromDB();
    const QString hostA = QStringLiteral("host-a.example.with.a.long.name.to.copy");
    const QString hostB = QStringLiteral("ホスト-b");
    s.SetText(&CSysSettings::mail_host, hostA);
    // hostA is stored before any reader starts.
    s.WriteSysSettingsToDB();  // every read below finds one of the two hosts
    std::atomic<bool> stop{false};
    std::atomic<int> badTexts{0}, badProfile{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value, so only the first reader also writes.
        readers.emplace_back([&, t] {
            while (!stop) {
                // Text returns a copy; a torn or mixed string would match neither host. The output
                // path is never empty because the read fills an empty stored path with the default
                // folder.
                QString h = s.Text(&CSysSettings::mail_host);
                if (h != hostA && h != hostB) ++badTexts;
                QString out = s.Text(&CSysSettings::snap_rec_file_path);
                if (out.isEmpty()) ++badTexts;
                const int32_t bits = s.ctrl_bit;
                // The forced bits must all be set, the cleared ones all clear and FreeSpacePercent
                // at the profile value, even while a row stored with 511 and 30 is being read in.
                if ((bits & CSysSettings::kProfileSetBits) != CSysSettings::kProfileSetBits ||
                    (bits & CSysSettings::kProfileClearBits) != 0 ||
                    s.FreeSpacePercent != CSysSettings::kProfileFreeSpacePercent)
                    ++badProfile;
                // A concurrent write to another field, alongside the GUI thread's reads and saves.
                if (t == 0) s.m_bFreeSpaceLow = s.m_bFreeSpaceLow ? 0 : 1;  // the disk-space guard
            }
        });
    }
    // Twenty rounds: i = 19 is odd, so the last save writes hostA, which the final check expects.
    for (int i = 0; i < 20; ++i) {
        // Every flag set, a 30 % limit and no output root, as another program may leave the row.
        Exec(QStringLiteral("update sys_info set ctrl_bit=?, FreeSpacePercent=?, snap_rec_file_path=''"),
             {QStringLiteral("511"), QStringLiteral("30")});
        s.ReadSysSettingsFromDB();
        s.SetText(&CSysSettings::mail_host, i % 2 ? hostA : hostB);
        s.WriteSysSettingsToDB();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(badTexts, 0);
    EXPECT_EQ(badProfile, 0) << "a reader saw the stored flags or limit before the profile";
    EXPECT_EQ(s.mail_host, hostA);
}

TEST_F(SettingsTest, UnusableKeyKeepsTheStoredPasswordAndSavesTheRest) {
    {
        CSysSettings s;
        s.ReadSysSettingsFromDB();
        s.SetText(&CSysSettings::mail_passwd, QStringLiteral("old-secret"));
        ASSERT_TRUE(s.WriteSysSettingsToDB());
    }
    const QString sealed = StoredValue("mail_passwd");
    ASSERT_TRUE(sealed.startsWith("PD1:"));

    // The key file is still there but no longer a key.
    const std::string key = platform::protectKeyFile();
    const std::string goodKey = FileBytes(QString::fromStdString(key)).toStdString();
    { std::ofstream(key, std::ios::trunc) << "junk"; }

    CSysSettings s;
    s.ReadSysSettingsFromDB();
    s.SetText(&CSysSettings::mail_host, QStringLiteral("new.host"));
    s.SetText(&CSysSettings::mail_passwd, QStringLiteral("new-secret"));
    // Sealing the new password fails, so the save reports false.
    EXPECT_FALSE(s.WriteSysSettingsToDB()) << "the password could not be stored";
    EXPECT_EQ(StoredValue("mail_host"), "new.host") << "every other column is saved";
    EXPECT_EQ(StoredValue("mail_passwd"), sealed) << "the stored password is kept as it is";

    // Untouched, the unreadable sealed value is kept, never sealed again.
    CSysSettings other;
    // This object never sets mail_passwd, so its save keeps the sealed text unchanged and
    // succeeds.
    other.ReadSysSettingsFromDB();
    other.SetText(&CSysSettings::mail_to, QStringLiteral("to@example.invalid"));
    EXPECT_TRUE(other.WriteSysSettingsToDB());
    EXPECT_EQ(StoredValue("mail_passwd"), sealed);

    // With the key back, the password is the one stored before.
    { std::ofstream(key, std::ios::trunc | std::ios::binary) << goodKey; }
    CSysSettings back;
    back.ReadSysSettingsFromDB();
    EXPECT_EQ(back.mail_passwd, "old-secret");
    EXPECT_EQ(back.mail_to, "to@example.invalid");
}

TEST_F(SettingsTest, SaveBeforeAnyReadKeepsTheStoredRowAndTheCallersEdits) {
    Exec(QStringLiteral("update sys_info set mail_host='stored.host', ShowList=0, TopMost=1, reconn_time=7, "
                        "mail_subject='stored subject'"));
    // LastReadState is NotRead, so the save reads the row first and then applies only the fields
    // assigned here.
    CSysSettings s;  // never read
    s.SetText(&CSysSettings::mail_to, QStringLiteral("x@example.invalid"));
    s.reconn_times = 9;
    // Set to the values they already hold (the defaults): still edits.
    s.ShowList = 1;
    s.SetText(&CSysSettings::mail_subject, s.Text(&CSysSettings::mail_subject));
    EXPECT_TRUE(s.WriteSysSettingsToDB());
    EXPECT_EQ(StoredValue("mail_host"), "stored.host");
    EXPECT_EQ(StoredValue("ShowList"), "1");
    EXPECT_EQ(StoredValue("mail_subject"), "Alarm:[DevName]");
    EXPECT_EQ(StoredValue("TopMost"), "1");
    EXPECT_EQ(StoredValue("reconn_time"), "7");
    EXPECT_EQ(StoredValue("mail_to"), "x@example.invalid");
    EXPECT_EQ(StoredValue("reconn_times"), "9");
    // The save's read also updated the object, so mail_host now holds the stored value.
    EXPECT_EQ(s.mail_host, "stored.host");
}

TEST_F(SettingsTest, EditsAfterAFailedReadSurviveTheSavesReRead) {
    Exec(QStringLiteral("update sys_info set mail_host='stored.host', ShowList=0"));
    g_SQLite3DB.setBusyTimeout(100);
    CppSQLite3DB locker;
    locker.open(CameraDbPath());
    locker.execDML(QStringLiteral("begin exclusive"));

    CSysSettings s;
    s.ReadSysSettingsFromDB();
    ASSERT_EQ(s.LastReadState(), CSysSettings::ReadState::Failed);
    s.SetText(&CSysSettings::mail_subject, QStringLiteral("edited subject"));
    // Edits made after the failed read.
    s.TopMost = 1;

    // Still locked: nothing is written, and the edits stay pending.
    EXPECT_FALSE(s.WriteSysSettingsToDB());
    locker.execDML(QStringLiteral("commit"));
    locker.close();
    // Unlocked now: the save reads the stored row and lays the pending edits over it.
    EXPECT_TRUE(s.WriteSysSettingsToDB());
    EXPECT_EQ(StoredValue("mail_subject"), "edited subject");
    EXPECT_EQ(StoredValue("TopMost"), "1");
    EXPECT_EQ(StoredValue("mail_host"), "stored.host") << "the rest comes from the stored row";
    EXPECT_EQ(StoredValue("ShowList"), "0");
    g_SQLite3DB.setBusyTimeout(CppSQLite3DB::kDefaultBusyTimeoutMs);
}
