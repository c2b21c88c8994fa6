// The camera-list file: the rules for one line, where the cameras of a
// file go, the header of each language, and the export and import commands
// against the installation's cameraDB.db, the manager's real slots and (for
// the session that must not be left open) a simulated camera.
#include "devicelist_fixture.h"
#include "fifo_deadline.h"

#include "devicelist/camera_list_csv.h"
#include "devicelist/device_name_rules.h"
#include "liveview/dev_info.h"

#include <QDir>
#include <QRandomGenerator>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include <iconv.h>

using namespace dltest;
using namespace devicelist;

namespace {

const QString kUidA = Uid(QStringLiteral("AAAA"));
const QString kUidB = Uid(QStringLiteral("BBBB"));
const QString kUidC = Uid(QStringLiteral("CCCC"));

// Builds a file image: the header line (English by default), then each data line in UTF-8, with
// every line ended by CR LF.
QByteArray FileOf(const QStringList& dataLines, const QByteArray& header = "No.,Device Name,UID,Device Password,") {
    QByteArray out = header + "\r\n";
    for (const QString& l : dataLines) out += l.toUtf8() + "\r\n";
    return out;
}

// Converts UTF-8 text to CP932 with iconv into a buffer twice the input size plus 8 bytes. It
// returns only the bytes iconv wrote, measured from the start of the buffer to the output pointer.
QByteArray ToCp932(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::vector<char> out(static_cast<size_t>(utf8.size()) * 2 + 8);
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = static_cast<size_t>(utf8.size());
    char* o = out.data();
    size_t oLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    return QByteArray(out.data(), static_cast<qsizetype>(o - out.data()));
}

}  // namespace

// ------------------------------------------------------------ line rules

TEST(CameraListLine, TakesOrSkipsEachLineByItsFields) {
    struct Case {
        const char* what;
        QString line;
        std::optional<CsvCamera> expected;
    };
    const QString name24 = QString(24, u'n');
    const QString name64 = QString(64, u'n');
    // Trim and limits, traced: blanks around the password are dropped ("pw \t" gives "pw"), but a
    // blank in a fifth field is refused, while empty extra fields are not. Names of up to 64
    // characters are taken and 65 are refused. The password limit counts UTF-8 bytes: 7 kana of 3
    // bytes plus 2 letters make 23 and are taken, 8 kana make 24 and are refused. The slot comes
    // from the leading digits and must fall from 0 through 15.
    const Case cases[] = {
        {"plain", QStringLiteral("3,Front,%1,pw,").arg(kUidA), CsvCamera{3, QStringLiteral("Front"), kUidA, QStringLiteral("pw")}},
        {"no trailing comma, blanks around the password", QStringLiteral("0,Front,%1, pw \t").arg(kUidA),
         CsvCamera{0, QStringLiteral("Front"), kUidA, QStringLiteral("pw")}},
        {"empty further fields", QStringLiteral("15,Back,%1,pw,,,").arg(kUidA), CsvCamera{15, QStringLiteral("Back"), kUidA, QStringLiteral("pw")}},
        {"a comma in the password", QStringLiteral("15,Back,%1,pa,ss,").arg(kUidA), std::nullopt},
        {"a comma and a blank in the password", QStringLiteral("15,Back,%1,pw, ").arg(kUidA), std::nullopt},
        {"slot from the leading digits", QStringLiteral("4abc,Back,%1,pw,").arg(kUidA), CsvCamera{4, QStringLiteral("Back"), kUidA, QStringLiteral("pw")}},
        {"no digits is slot 0", QStringLiteral("x,Back,%1,pw,").arg(kUidA), CsvCamera{0, QStringLiteral("Back"), kUidA, QStringLiteral("pw")}},
        {"a name of 24 (the registration limit holds)", QStringLiteral("1,%2,%1,pw,").arg(kUidA, name24), CsvCamera{1, name24, kUidA, QStringLiteral("pw")}},
        {"a name of 64", QStringLiteral("1,%2,%1,pw,").arg(kUidA, name64), CsvCamera{1, name64, kUidA, QStringLiteral("pw")}},
        {"an apostrophe", QStringLiteral("1,O'Brien --x,%1,pw,").arg(kUidA), CsvCamera{1, QStringLiteral("O'Brien --x"), kUidA, QStringLiteral("pw")}},
        {"a name of 65", QStringLiteral("1,%2,%1,pw,").arg(kUidA, name64 + u'n'), std::nullopt},
        {"slot 16", QStringLiteral("16,Front,%1,pw,").arg(kUidA), std::nullopt},
        {"slot -1", QStringLiteral("-1,Front,%1,pw,").arg(kUidA), std::nullopt},
        {"slot beyond 32 bits", QStringLiteral("99999999999,Front,%1,pw,").arg(kUidA), std::nullopt},
        {"three fields", QStringLiteral("1,Front,%1").arg(kUidA), std::nullopt},
        {"19-character UID", QStringLiteral("1,Front,%1,pw,").arg(kUidA.left(19)), std::nullopt},
        {"21-character UID", QStringLiteral("1,Front,%1Z,pw,").arg(kUidA), std::nullopt},
        {"a password of 23 bytes", QStringLiteral("1,Front,%1,%2,").arg(kUidA, QString(23, u'p')),
         CsvCamera{1, QStringLiteral("Front"), kUidA, QString(23, u'p')}},
        {"a password of 24", QStringLiteral("1,Front,%1,%2,").arg(kUidA, QString(24, u'p')), std::nullopt},
        {"7 kana and 2 letters: 23 bytes", QStringLiteral("1,Front,%1,パスワードです12,").arg(kUidA),
         CsvCamera{1, QStringLiteral("Front"), kUidA, QStringLiteral("パスワードです12")}},
        {"8 kana: 8 characters but 24 bytes", QStringLiteral("1,Front,%1,パスワードですよ,").arg(kUidA), std::nullopt},
        {"a comma in the name moves the UID", QStringLiteral("1,Front,left,%1,pw,").arg(kUidA), std::nullopt},
        {"a separator in the name", QStringLiteral("1,a/b,%1,pw,").arg(kUidA), std::nullopt},
        {"a semicolon in the name", QStringLiteral("1,a;b,%1,pw,").arg(kUidA), std::nullopt},
        {"a control character in the name", QStringLiteral("1,a\tb,%1,pw,").arg(kUidA), std::nullopt},
        {"an empty name (registration refuses it)", QStringLiteral("1,,%1,pw,").arg(kUidA), std::nullopt},
        {"an empty password", QStringLiteral("1,Front,%1,,").arg(kUidA), std::nullopt},
        {"a password of blanks only", QStringLiteral("1,Front,%1, \t ,").arg(kUidA), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseCameraListLine(c.line), c.expected);
    }
}

TEST(CameraListFile, SkipsTheHeaderLongLinesAndNulLinesWhole) {
    // The tail of the long line is a data line of its own: read in pieces,
    // it would plant a camera.
    const QByteArray planted = QStringLiteral("7,Planted,%1,pw,").arg(kUidC).toUtf8();
    // "1,Long," is 7 bytes, so the filler is sized to make the line exactly 3000 bytes, with the
    // planted camera line as its last bytes.
    QByteArray longLine = "1,Long," + QByteArray(3000 - planted.size() - 7, 'L');
    longLine += planted;
    ASSERT_EQ(longLine.size(), 3000);
    QByteArray bytes = QStringLiteral("0,Header,%1,pw,\r\n").arg(kUidB).toUtf8();  // a data line as header
    bytes += longLine + "\r\n";
    // The explicit length 7 keeps the NUL byte inside the name field; without it, the literal
    // would end at the NUL.
    bytes += QByteArray("2,Nul\0,", 7) + kUidB.toUtf8() + ",pw,\r\n";
    bytes += QStringLiteral("2,Kept,%1,pw,\n").arg(kUidA).toUtf8();  // LF alone ends a line too
    bytes += QStringLiteral("3,Last,%1,pw").arg(kUidB).toUtf8();       // no line end at all
    bytes += "\r\n\r\n";  // empty lines are no camera lines
    const ParsedCameraList got = ParseCameraListFile(bytes);
    ASSERT_EQ(got.cameras.size(), 2u);
    EXPECT_EQ(got.cameras[0], (CsvCamera{2, QStringLiteral("Kept"), kUidA, QStringLiteral("pw")}));
    EXPECT_EQ(got.cameras[1], (CsvCamera{3, QStringLiteral("Last"), kUidB, QStringLiteral("pw")}));
    // The header is never taken, but a camera line there is a camera lost:
    // it counts with the long line and the NUL line.
    EXPECT_EQ(got.skipped, 3);
    // An ordinary header is not counted as skipped; only a header that would have been a camera
    // line is.
    EXPECT_EQ(ParseCameraListFile("No.,Device Name,UID,Device Password,\r\n").skipped, 0);

    // 1,023 bytes are still one line.
    QByteArray edge = QStringLiteral("1,Edge,%1,").arg(kUidA).toUtf8();
    edge += QByteArray(1023 - edge.size(), ' ') ;
    edge[edge.size() - 1] = 'p';
    ASSERT_EQ(edge.size(), 1023);
    EXPECT_EQ(ParseCameraListFile("h\r\n" + edge + "\r\n").cameras.size(), 1u);
}

TEST(CameraListFile, DecidesTheEncodingLineByLine) {
    const QString name = QStringLiteral("玄関カメラ");
    const QString line = QStringLiteral("1,%1,%2,pw,").arg(name, kUidA);
    // The same camera line as a UTF-8 file with the English header, and as a CP932 file with the
    // Japanese header, must both decode to the same name.
    for (const QByteArray& bytes : {FileOf({line}), ToCp932(QStringLiteral("No ,カメラ名,UID,パスワード,\r\n") + line + "\r\n")}) {
        const ParsedCameraList got = ParseCameraListFile(bytes);
        ASSERT_EQ(got.cameras.size(), 1u);
        EXPECT_EQ(got.cameras[0].name, name);
    }

    // One file: a UTF-8 line, a CP932 line, and lines that are neither (a
    // lead byte with a wrong second byte, one cut off at the line end).
    QByteArray mixed = FileOf({line});
    mixed += ToCp932(QStringLiteral("2,裏口カメラ,%1,pw,").arg(kUidB)) + "\r\n";
    mixed += QByteArray("3,bad\x81\x20name,") + kUidC.toUtf8() + ",pw,\r\n";
    mixed += QByteArray("4,cut,") + Uid(QStringLiteral("DDDD")).toUtf8() + ",pw\x81\r\n";
    const ParsedCameraList got = ParseCameraListFile(mixed);
    ASSERT_EQ(got.cameras.size(), 2u);
    EXPECT_EQ(got.cameras[0].name, name);
    EXPECT_EQ(got.cameras[1].name, QStringLiteral("裏口カメラ"));
    EXPECT_EQ(got.skipped, 2);
    EXPECT_EQ(DecodeCameraListLine(QByteArray("a\x81\x20")), std::nullopt);
    EXPECT_EQ(DecodeCameraListLine(ToCp932(name)), name);
}

TEST(CameraListFile, GarbageNeverCrashesAndPlantsNothingUsable) {
    // 10 MiB of seeded random data is filled 4 bytes at a time; the size is a multiple of 4, so
    // the last copy stays in bounds. Any camera that does come out of such input must still have a
    // 20-character UID and a name with no forbidden character.
    QByteArray random(10 * 1024 * 1024, '\0');
    QRandomGenerator rng(42);
    for (qsizetype i = 0; i < random.size(); i += 4) {
        const quint32 v = rng.generate();
        std::memcpy(random.data() + i, &v, 4);
    }
    for (const QByteArray& bytes : {random, QByteArray(4096, '\0'), QByteArray("\xff\xfe\r\n\x81\r\n,,,,\r\n", 12)}) {
        for (const CsvCamera& c : ParseCameraListFile(bytes).cameras) {
            EXPECT_EQ(c.uid.size(), 20);
            EXPECT_FALSE(NameHasForbiddenCharacter(c.name));
        }
    }
}

TEST(CameraListPlan, SearchesUpwardsFromTheSlotAskedForAndKeepsTheFirstOfAUid) {
    const QString d = Uid(QStringLiteral("DDDD"));
    const QString e = Uid(QStringLiteral("EEEE"));
    // Traced: A, B and C all ask for slot 3 and land in 3, 4 and 5. "again" repeats A's UID and is
    // dropped, and the second "A" is dropped because that name is taken. D takes 15, and E, with
    // no free slot from 15 upwards, is dropped, leaving 4 slots used.
    const ImportPlan plan = PlanImport({{3, "A", kUidA, "p"},
                                        {3, "B", kUidB, "p"},
                                        {3, "C", kUidC, "p"},
                                        {4, "again", kUidA, "p"},  // the same UID: the first line wins
                                        {4, "A", Uid(QStringLiteral("FFFF")), "p"},  // a name taken already
                                        {15, "D", d, "p"},
                                        {15, "E", e, "p"}});  // nothing free from 15 up
    EXPECT_EQ(plan[3]->uid, kUidA);
    EXPECT_EQ(plan[4]->uid, kUidB);
    EXPECT_EQ(plan[5]->uid, kUidC);
    EXPECT_EQ(plan[15]->uid, d);
    int used = 0;
    for (const auto& p : plan) used += p ? 1 : 0;
    EXPECT_EQ(used, 4);
}

// ------------------------------------------------------------ commands

class CameraListCsvTest : public DeviceListTest {
protected:
    // Test files live under the world's output root.
    QString Path(const char* name) const { return world_->outputRoot() + u'/' + QLatin1String(name); }
};

TEST_F(CameraListCsvTest, HeaderFollowsTheLanguage) {
    const std::pair<uint32_t, const char*> cases[] = {
        {1033, "No.,Device Name,UID,Device Password,"},
        {1041, "No ,カメラ名,UID,パスワード,"},
        {1028, "編號,攝影機名稱,UID,密碼,"},
        {2052, "编号,摄影机名称,UID,密码,"},
    };
    // Each language id switches the string table, and the header must follow it exactly.
    for (auto [lang, header] : cases) {
        platform::StringTable::SetThreadUILanguage(lang);
        EXPECT_EQ(CameraListHeader(), QString::fromUtf8(header)) << lang;
    }
}

TEST_F(CameraListCsvTest, ExportWritesTheExactBytesUserOnlyAndLeavesOutRowsTheGridDoesNotShow) {
    Register(QStringLiteral("Front"), kUidA, 0, QStringLiteral("pw1"));
    Register(QStringLiteral("玄関"), kUidB, 5, QStringLiteral("p2"));
    Register(QStringLiteral("Hidden"), kUidC, 9);
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    // Slot 9 keeps its UID, but its grid row now shows none, so the export must leave that camera
    // out.
    page.Grid().SetItemText(9, 2, QString());  // the slot has a UID, its grid row shows none

    const QString path = Path("list.csv");
    // The target starts longer than the export and with mode 0644. The exact-bytes check below
    // shows no old tail survives, and the stat check shows the file ends up readable by the user
    // only.
    WriteBytes(path, "old content that is longer than the new one ...........................................");
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0644), 0);
    Files files;
    files.path = path;
    Boxes boxes;
    ASSERT_EQ(ExportCameraList(page), path);
    EXPECT_TRUE(boxes.asked.empty());

    ASSERT_EQ(files.asked.size(), 1u);
    const FileDialogRequest& r = files.asked[0];
    EXPECT_EQ(r.kind, FileDialogRequest::kSaveFile);
    EXPECT_EQ(r.title, QStringLiteral("Export device"));
    EXPECT_EQ(r.initialFolder, world_->outputRoot());
    EXPECT_EQ(r.flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    EXPECT_TRUE(r.defaultName.startsWith(QStringLiteral("DeviceList-")) && r.defaultName.endsWith(QStringLiteral(".csv")))
        << r.defaultName.toStdString();
    // The default name must have the same length as the sample: "DeviceList-", fourteen
    // characters, then ".csv".
    EXPECT_EQ(r.defaultName.size(), int(strlen("DeviceList-20150102030405.csv")));

    EXPECT_EQ(ReadBytes(path), QStringLiteral("No.,Device Name,UID,Device Password,\r\n"
                                              "0,Front,%1,pw1,\r\n"
                                              "5,玄関,%2,p2,\r\n")
                                   .arg(kUidA, kUidB)
                                   .toUtf8());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A cancelled dialog writes nothing.
    files.path.reset();
    EXPECT_FALSE(ExportCameraList(page));
}

TEST_F(CameraListCsvTest, ExportLeavesOutAndNamesTheCamerasTheFileCannotCarry) {
    // Unquoted, each of these would come back as another camera or another
    // password.
    Register(QStringLiteral("Comma pw"), kUidA, 0, QStringLiteral("pa,ss"));
    Register(QStringLiteral("Blank pw"), kUidB, 1, QStringLiteral(" pw "));
    Register(QStringLiteral("Back, left"), kUidC, 2);
    // "p w" has its blank inside the password, not at either end, so this camera is the only one
    // exported. The other three are named in one information box, in slot order.
    Register(QStringLiteral("Kept"), Uid(QStringLiteral("DDDD")), 3, QStringLiteral("p w"));
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    const QString path = Path("carry.csv");
    Files files;
    files.path = path;
    Boxes boxes;
    ASSERT_EQ(ExportCameraList(page), path);
    EXPECT_EQ(ReadBytes(path), QStringLiteral("No.,Device Name,UID,Device Password,\r\n3,Kept,%1,p w,\r\n")
                                   .arg(Uid(QStringLiteral("DDDD")))
                                   .toUtf8());
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("These cameras were not exported (a comma, or spaces at the ends "
                                                        "of the password): Comma pw, Blank pw, Back, left")});
    EXPECT_EQ(boxes.asked[0].type, MB_OK | MB_ICONINFORMATION);
}

TEST_F(CameraListCsvTest, ASealedPasswordThatDoesNotOpenIsNoPasswordAndStaysStored) {
    Register(QStringLiteral("Front"), kUidA, 0);
    // A value with the sealed prefix that this key cannot open. The loaded slot must show no
    // password, the export must not contain the prefix, and the stored row must keep the value
    // unchanged.
    const QString sealed = QStringLiteral("PD1:") + QString(60, u'A');  // not this key's
    world_->execCameraDb(QStringLiteral("update device_info set view_pwd = '%1'").arg(sealed));
    CVideoWndMgr& m = Load();
    EXPECT_TRUE(m.GetDevInfoBy(0)->GetViewPasswd().isEmpty());
    ProgramPage page(m);
    const QString path = Path("sealed.csv");
    Files files;
    files.path = path;
    Boxes boxes;
    ASSERT_TRUE(ExportCameraList(page));
    EXPECT_FALSE(ReadBytes(path).contains("PD1:"));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].storedPassword, sealed);
}

TEST_F(CameraListCsvTest, ImportReplacesEverythingAndAnExportComesBackTheSame) {
    Register(QStringLiteral("Front"), kUidA, 2, QStringLiteral("pw-a"));
    Register(QStringLiteral("Back, left"), kUidB, 7, QStringLiteral("pw-b"));  // cannot be carried
    Register(QStringLiteral("Side"), kUidC, 15, QStringLiteral("pw-c"));
    const std::vector<StoredRow> before = Rows();
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    // The slot that gets a camera starts afresh.
    CDevInfo& two = *m.GetDevInfoBy(2);
    two.m_bUserWantConn = true;
    two.m_bAlreadyConnWhenStart = true;
    two.m_nReconnCount = 5;
    two.SetRecType(QStringLiteral("011"));
    two.SetRecPlan(QStringList(7, QString(48, u'1')));

    const QString path = Path("roundtrip.csv");
    Files files;
    files.path = path;
    Boxes boxes;
    // Every box is answered Yes, so the confirmation lets the import go on. Three boxes are
    // expected: the export's list of left-out cameras, the confirmation and the result.
    boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
    ASSERT_TRUE(ExportCameraList(page));
    ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);
    EXPECT_EQ(boxes.Texts(), (QStringList{QStringLiteral("These cameras were not exported (a comma, or spaces at the ends "
                                                         "of the password): Back, left"),
                                          QStringLiteral("All devices will be removed!!"),
                                          QStringLiteral("2 cameras imported, 0 lines skipped.")}));
    EXPECT_EQ(boxes.asked[1].type, MB_YESNO | MB_ICONINFORMATION);
    ASSERT_EQ(files.asked.size(), 2u);
    EXPECT_EQ(files.asked[1].kind, FileDialogRequest::kOpenFile);
    EXPECT_EQ(files.asked[1].title, QStringLiteral("Import device"));

    std::vector<StoredRow> expected = before;
    // The expected rows are the registered ones minus "Back, left", which the export could not
    // carry and so never came back.
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(Rows(), expected);
    // Each stored password must differ from its clear text, so the import stores passwords in
    // protected form.
    for (const StoredRow& r : Rows()) EXPECT_NE(r.storedPassword, r.password);  // stored protected
    EXPECT_EQ(m.GetDevInfoBy(2)->GetUID(), kUidA);
    EXPECT_EQ(m.GetDevInfoBy(2)->GetViewAcc(), QStringLiteral("admin"));
    EXPECT_EQ(m.GetDevInfoBy(2)->GetViewPasswd(), QStringLiteral("pw-a"));
    EXPECT_FALSE(m.GetDevInfoBy(7)->HasUID());
    EXPECT_EQ(m.GetDevInfoBy(15)->GetDevName(), QStringLiteral("Side"));
    EXPECT_EQ(page.GridUid(2), kUidA);
    EXPECT_TRUE(page.GridUid(7).isEmpty());
    EXPECT_FALSE(two.IsUserWantConnected());
    EXPECT_FALSE(two.IsAlreadyConnWhenStart());
    EXPECT_EQ(two.m_nReconnCount.load(), 0);
    // Both flags are booleans, so a sum of 0 means neither full-time nor scheduled recording is
    // on.
    EXPECT_EQ(two.m_bFullTimeRec.load() + two.m_bScheduleRec.load(), 0);
    for (int d = 0; d < 7; ++d) EXPECT_EQ(two.GetRecPlan(d), QString(48, u'0'));

    // On an empty installation the file makes the same cameras.
    world_->execCameraDb(QStringLiteral("delete from device_info"));
    for (int i = 0; i < 16; ++i) m.GetDevInfoBy(i)->AssignCamera({}, {}, {}, {});
    static_cast<CameraListPage&>(page).RefillGrid();
    ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);
    EXPECT_EQ(Rows(), expected);
}

TEST_F(CameraListCsvTest, ImportCountsTheLinesItSkipped) {
    Register(QStringLiteral("Old"), kUidA, 0);
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    const QString path = Path("mixed.csv");
    // Taken: B into 3, C into 4 (3 is taken by then). Skipped: a comma in
    // the password, a password of 24 bytes, B again, three fields.
    WriteBytes(path, FileOf({QStringLiteral("3,B,%1,pw,").arg(kUidB), QStringLiteral("3,C,%1,pw,").arg(kUidC),
                             QStringLiteral("5,D,%1,pa,ss,").arg(Uid(QStringLiteral("DDDD"))),
                             QStringLiteral("6,E,%1,%2,").arg(Uid(QStringLiteral("EEEE")), QString(24, u'p')),
                             QStringLiteral("7,B2,%1,pw,").arg(kUidB), QStringLiteral("8,F,%1").arg(kUidA)}));
    Boxes boxes;
    boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
    Files files;
    files.path = path;
    ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);
    // Two cameras are taken and four lines are skipped. The header line is not counted.
    EXPECT_EQ(boxes.Texts().last(), QStringLiteral("2 cameras imported, 4 lines skipped."));
    const std::vector<StoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uid, kUidB);
    EXPECT_EQ(rows[0].gridOrder, 3);
    EXPECT_EQ(rows[1].uid, kUidC);
    EXPECT_EQ(rows[1].gridOrder, 4);
    EXPECT_FALSE(m.GetDevInfoBy(0)->HasUID());

    // Japanese: the box in the current language.
    platform::StringTable::SetThreadUILanguage(1041);
    ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);
    EXPECT_EQ(boxes.Texts().last(), QStringLiteral("2 台のカメラを取り込み、4 行を読み飛ばしました。"));
}

TEST_F(CameraListCsvTest, EveryRefusalOrFailureChangesNothing) {
    Register(QStringLiteral("Front"), kUidA, 0);
    Register(QStringLiteral("Back"), kUidB, 4);
    const QString good = Path("good.csv");
    WriteBytes(good, FileOf({QStringLiteral("1,New,%1,pw,").arg(kUidC)}));
    // A folder by the name of a file: it opens for nobody, root included.
    const QString unreadable = Path("folder.csv");
    ASSERT_TRUE(QDir().mkpath(unreadable));
    // A good first line, then more than 16 MiB.
    const QString large = Path("large.csv");
    // The first line is good, but the file exceeds 16 MiB, so it must be refused as unreadable
    // rather than partly imported.
    WriteBytes(large, FileOf({QStringLiteral("1,New,%1,pw,").arg(kUidC)}) + QByteArray(16 * 1024 * 1024, '\n'));
    // Nothing that can be taken, each in its own way.
    QByteArray binary(64 * 1024, '\0');
    QRandomGenerator rng(7);
    for (char& b : binary) b = static_cast<char>(rng.bounded(256));
    QString utf16Text = QStringLiteral("No.,Device Name,UID,Device Password,\r\n1,New,%1,pw,\r\n").arg(kUidC);
    QByteArray utf16("\xff\xfe");
    utf16 += QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    // Each pair is a case name and the file bytes. Every one of these files must come back as "no
    // camera", with nothing changed.
    const QByteArray hostile[][2] = {
        {"empty", ""},
        {"header only", "No.,Device Name,UID,Device Password,\r\n"},
        {"binary", binary},
        {"UTF-16", utf16},
        {"CR-only line ends", QStringLiteral("h\r1,New,%1,pw,\r2,Other,%2,pw,\r").arg(kUidC, Uid("DDDD")).toUtf8()},
        {"three fields", FileOf({QStringLiteral("1,New,%1").arg(kUidC), QStringLiteral("2,Other,%1").arg(Uid("DDDD"))})},
        {"commas in every name", FileOf({QStringLiteral("1,New, one,%1,pw,").arg(kUidC)})},
        {"NUL bytes", QByteArray("\0\0\0\r\n1,\0a,") + kUidC.toUtf8() + ",pw,\r\n"},
    };

    struct Case {
        QString what;
        int confirm;
        std::optional<QString> file;
        bool breakDatabase;
        ImportResult result;
        QStringList boxes;
    };
    const QString confirm = QStringLiteral("All devices will be removed!!");
    const QString noCamera = QStringLiteral("The file holds no camera; nothing was changed.");
    const QString cannotRead = QStringLiteral("The file cannot be read or is larger than 16 MiB; nothing was changed.");
    std::vector<Case> cases = {
        {"No", IDNO, good, false, ImportResult::kNotConfirmed, {confirm}},
        {"cancelled file dialog", IDYES, std::nullopt, false, ImportResult::kCancelled, {confirm}},
        {"unreadable file", IDYES, unreadable, false, ImportResult::kUnreadable, {confirm, cannotRead}},
        {"missing file", IDYES, Path("missing.csv"), false, ImportResult::kUnreadable, {confirm, cannotRead}},
        {"larger than 16 MiB", IDYES, large, false, ImportResult::kUnreadable, {confirm, cannotRead}},
        {"database failure", IDYES, good, true, ImportResult::kDatabaseFailed,
         {confirm, QStringLiteral("Setting failed(19)")}},
    };
    int n = 0;
    for (const auto& h : hostile) {
        const QString path = Path("hostile") + QString::number(n++) + QStringLiteral(".csv");
        WriteBytes(path, h[1]);
        // Hostile cases are inserted just before the last case. This keeps the database-failure
        // case, the only one that breaks writes, at the end of the run.
        cases.insert(cases.end() - 1, Case{QString::fromUtf8(h[0]), IDYES, path, false, ImportResult::kNoCamera, {confirm, noCamera}});
    }
    CVideoWndMgr& m = Load();
    const std::vector<StoredRow> before = Rows();
    ASSERT_EQ(before.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        if (c.breakDatabase) BreakWrites();
        ProgramPage page(m);
        std::vector<ProgramPage::Row> shown;
        // The 16 grid rows are snapshotted before each attempt, so a refused import that still
        // touched the grid would fail the comparison below.
        for (int r = 0; r < 16; ++r) shown.push_back(page.RowAt(r));
        Boxes boxes;
        // The confirmation is answered per case, so the "No" case stops before the file dialog.
        boxes.answer = [&](const MessageBoxRequest&) { return c.confirm; };
        Files files;
        files.path = c.file;
        EXPECT_EQ(ImportCameraList(page), c.result);
        EXPECT_EQ(boxes.Texts(), c.boxes);
        EXPECT_EQ(Rows(), before);
        EXPECT_EQ(m.GetDevInfoBy(0)->GetUID(), kUidA);
        EXPECT_EQ(m.GetDevInfoBy(4)->GetUID(), kUidB);
        EXPECT_FALSE(m.GetDevInfoBy(1)->HasUID());
        for (int r = 0; r < 16; ++r) EXPECT_EQ(page.RowAt(r), shown[static_cast<size_t>(r)]) << r;
    }
}

TEST_F(CameraListCsvTest, LargeGarbageImportsNothingHarmful) {
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    QByteArray binary(10 * 1024 * 1024, '\0');
    QRandomGenerator rng(7);
    for (char& b : binary) b = static_cast<char>(rng.bounded(256));
    const QString path = Path("garbage.csv");
    WriteBytes(path, binary);
    Boxes boxes;
    boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
    Files files;
    files.path = path;
    // The import's result is not checked here. Only the rows it may leave behind must have
    // 20-character UIDs and clean names.
    ImportCameraList(page);
    for (const StoredRow& r : Rows()) {
        EXPECT_EQ(r.uid.size(), 20);
        EXPECT_FALSE(NameHasForbiddenCharacter(r.name));
    }
}

TEST_F(CameraListCsvTest, AConnectedCameraBlocksTheImportAndOneConnectedMeanwhileIsClosedNotLeaked) {
    // One session at a time: a session left open would keep the camera
    // from taking the next one.
    const QString uid = Uid(QStringLiteral("LIVE"));
    auto cam = StartListCamera(uid, 0, {"--max-sessions", "1"});
    ASSERT_NE(cam, nullptr);
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    CDevInfo& s = *m.GetDevInfoBy(0);
    const QString path = Path("same.csv");
    WriteBytes(path, FileOf({QStringLiteral("0,Front again,%1,%2,").arg(uid, QString::fromStdString(cam->options().password))}));

    ASSERT_EQ(s.ConnectDev(0, false), 0);
    ASSERT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected(); }));
    {
        Boxes boxes;
        Files files;
        files.path = path;
        // With a camera connected, the import must refuse before any file dialog, show one
        // information box and leave the camera connected.
        EXPECT_EQ(ImportCameraList(page), ImportResult::kCamerasOnline);
        EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("All camera must be off-line before next action.")});
        EXPECT_EQ(boxes.asked[0].type, MB_OK | MB_ICONINFORMATION);
        EXPECT_TRUE(files.asked.empty());
        EXPECT_TRUE(s.IsConnected());
    }

    // Disconnected for the check, connected again by a timer while the
    // confirmation is open.
    s.DisconnectDev(0);
    Boxes boxes;
    // Only the Yes/No confirmation triggers this: it reconnects the slot and marks it as wanted,
    // so a connection is open when the import goes ahead.
    boxes.answer = [&](const MessageBoxRequest& r) {
        if (r.type != (MB_YESNO | MB_ICONINFORMATION)) return IDOK;
        EXPECT_EQ(s.ConnectDev(0, false), 0);
        EXPECT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected(); }));
        s.m_bUserWantConn = true;
        return IDYES;
    };
    Files files;
    files.path = path;
    ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);
    EXPECT_FALSE(s.IsUserWantConnected());
    EXPECT_EQ(s.GetDevName(), QStringLiteral("Front again"));
    // After the import the slot must drop the connection made during the confirmation.
    ASSERT_TRUE(mgrtest::WaitFor([&] { return s.IsDisconnected(); }));
    // The camera takes a new session: the old one was closed.
    ASSERT_EQ(s.ConnectDev(0, false), 0);
    EXPECT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected(); }, 30000));
}

TEST_F(CameraListCsvTest, AnImportWithFewerCamerasClearsTheRowsOfTheSlotsLeftEmpty) {
    Register(QStringLiteral("Front"), kUidA, 0);
    Register(QStringLiteral("Back"), kUidB, 5);
    Register(QStringLiteral("Side"), kUidC, 9);
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    page.SetCurrentRow(5);
    // With row 5 current and holding a camera, the three buttons start as false, true, true.
    ASSERT_EQ(page.Buttons(), (std::array<bool, 3>{false, true, true}));
    const QString d = Uid(QStringLiteral("DDDD"));
    const QString path = Path("fewer.csv");
    // The file holds one camera, for slot 2, so the rows of slots 0, 5 and 9 must be cleared and
    // only row 2 stays registered.
    WriteBytes(path, FileOf({QStringLiteral("2,New,%1,pw,").arg(d)}));
    Boxes boxes;
    boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
    Files files;
    files.path = path;
    ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);

    for (int r = 0; r < 16; ++r) {
        SCOPED_TRACE(r);
        const ProgramPage::Row expected =
            r == 2 ? ProgramPage::Row{QStringLiteral("New"), d, m.GetDevInfoBy(2)} : ProgramPage::Row{};
        EXPECT_EQ(page.RowAt(r), expected);
        EXPECT_EQ(page.List().IsRowRegistered(r), r == 2);
    }
    // The current row is an empty slot now: only Add.
    EXPECT_EQ(page.Buttons(), (std::array<bool, 3>{true, false, false}));
    // Selecting the row of a slot left empty selects nothing.
    m.m_nSelDevIndex = 2;
    // A click on the row of slot 5, now empty, must leave the selected device at 2.
    page.List().OnGridLClick(platform::ui::NotifyInfo(5, 1));
    EXPECT_EQ(m.m_nSelDevIndex.load(), 2);
    page.SetCurrentRow(2);
    EXPECT_EQ(page.Buttons(), (std::array<bool, 3>{false, true, true}));
}

TEST_F(CameraListCsvTest, ImportTakesOnlyWhatRegistrationTakesAndCountsEveryLineLeft) {
    const QString d = Uid(QStringLiteral("DDDD")), e = Uid(QStringLiteral("EEEE")), f = Uid(QStringLiteral("FFFF"));
    const QString pw23(23, u'p');
    struct Case {
        const char* what;
        QByteArray file;
        QString box;
        std::vector<std::pair<int, QString>> rows;  // GridOrder, UID
    };
    // The first case has no header line, so its first camera line is taken as the header and
    // counted as skipped, which leaves only slot 1. In the second case, the empty name, the blank
    // password, the second "Same" (a name already taken) and the three-field line are skipped,
    // while slots 2 and 4 are taken.
    const Case cases[] = {
        {"no header line: the first camera is lost and counted",
         (QStringLiteral("0,First,%1,pw,\r\n1,Second,%2,pw,\r\n").arg(kUidA, kUidB)).toUtf8(),
         QStringLiteral("1 cameras imported, 1 lines skipped."), {{1, kUidB}}},
        {"empty name, blank password, a name taken; a 23-byte password is kept",
         FileOf({QStringLiteral("0,,%1,pw,").arg(kUidA), QStringLiteral("1,Blank,%1,  ,").arg(kUidB),
                 QStringLiteral("2,Same,%1,pw,").arg(kUidC), QStringLiteral("3,Same,%1,pw,").arg(d),
                 QStringLiteral("4,Long,%1,%2,").arg(e, pw23), QStringLiteral("5,Nopw,%1").arg(f)}),
         QStringLiteral("2 cameras imported, 4 lines skipped."), {{2, kUidC}, {4, e}}},
    };
    CVideoWndMgr& m = Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty device table, so the rows left after the loop come from
        // the last case alone.
        world_->execCameraDb(QStringLiteral("delete from device_info"));
        ProgramPage page(m);
        const QString path = Path("take.csv");
        WriteBytes(path, c.file);
        Boxes boxes;
        boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
        Files files;
        files.path = path;
        ASSERT_EQ(ImportCameraList(page), ImportResult::kImported);
        EXPECT_EQ(boxes.Texts().last(), c.box);
        const std::vector<StoredRow> rows = Rows();
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].gridOrder, c.rows[i].first);
            EXPECT_EQ(rows[i].uid, c.rows[i].second);
            EXPECT_EQ(page.GridUid(c.rows[i].first), c.rows[i].second);
        }
    }
    const std::vector<StoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The last case stored e in slot 4 with the 23-byte password; reading it back shows 23 bytes
    // survive storing.
    EXPECT_EQ(rows[1].password, pw23);
}

TEST_F(CameraListCsvTest, OnlyRegularFilesAreReadAndNothingBlocksOnAFifo) {
    Register(QStringLiteral("Front"), kUidA, 0);
    const std::vector<StoredRow> before = Rows();
    const QString fifo = Path("fifo.csv");
    ASSERT_TRUE(quillon::test::FifoDeadline::Make(QFile::encodeName(fifo).toStdString()));
    const QString cannotRead = QStringLiteral("The file cannot be read or is larger than 16 MiB; nothing was changed.");
    CVideoWndMgr& m = Load();
    // A FIFO, /dev/zero and /dev/null are not regular files. Each must be refused as unreadable,
    // with the database and grid unchanged.
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(path.toStdString());
        ProgramPage page(m);
        Boxes boxes;
        boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
        Files files;
        files.path = path;
        quillon::test::FifoDeadline deadline(QFile::encodeName(fifo).toStdString(),
                                             quillon::test::FifoDeadline::Side::kCallReads);
        EXPECT_EQ(ImportCameraList(page), ImportResult::kUnreadable);
        // The deadline helper watches the FIFO while the import runs; finish() must report that
        // the call did not block on it.
        EXPECT_FALSE(deadline.finish()) << "the import blocked on the FIFO";
        EXPECT_EQ(boxes.Texts().last(), cannotRead);
        EXPECT_EQ(Rows(), before);
        EXPECT_EQ(page.GridUid(0), kUidA);
    }
}

TEST_F(CameraListCsvTest, AFailedExportSaysWhyAndLeavesThePreviousFile) {
    Register(QStringLiteral("Front"), kUidA, 0);
    CVideoWndMgr& m = Load();
    const QString previous = Path("previous.csv");
    const QByteArray old = "the last good export\r\n";
    WriteBytes(previous, old);
    const QString fifo = Path("export-fifo.csv");
    ASSERT_TRUE(quillon::test::FifoDeadline::Make(QFile::encodeName(fifo).toStdString()));
    const QString folder = Path("a-folder.csv");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The dialog adds ".csv" to a name without it: a device by a link.
    const QString device = Path("device.csv");
    // A symbolic link to /dev/full makes a device appear under a name ending in .csv.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), device));
    struct Case {
        const char* what;
        QString path;
        QString reason;
        bool fileLimit = false;  // writes beyond 16 bytes fail (a full disk)
    };
    const Case cases[] = {
        {"a FIFO", fifo, QStringLiteral("not a regular file")},
        {"a device", device, QStringLiteral("not a regular file")},
        {"a folder", folder, QStringLiteral("not a regular file")},
        {"a missing folder", Path("missing/list.csv"), QStringLiteral("the folder does not exist")},
        {"the disk fills up", previous, QString::fromLocal8Bit(std::strerror(EFBIG)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramPage page(m);
        Boxes boxes;
        Files files;
        files.path = c.path;
        quillon::test::FifoDeadline deadline(QFile::encodeName(fifo).toStdString(),
                                             quillon::test::FifoDeadline::Side::kCallWrites);
        rlimit saved{};
        if (c.fileLimit) {
            // SIGXFSZ is ignored so that a write beyond the 16-byte file-size limit fails with
            // EFBIG instead of ending the process. The old limit is restored right after the
            // export.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = 16;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        const std::optional<QString> written = ExportCameraList(page);
        if (c.fileLimit) setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(deadline.finish()) << "the export blocked on the FIFO";
        EXPECT_FALSE(written);
        // The box must name the path and the reason, and state that any previous file is
        // unchanged.
        EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("The file %1 could not be written (%2); any previous file "
                                                            "of that name is unchanged.")
                                                 .arg(c.path, c.reason)});
        // An empty box list gives 0 here, so a missing box fails the check instead of reading past
        // the end.
        EXPECT_EQ(boxes.asked.empty() ? 0u : boxes.asked[0].type, MB_OK | MB_ICONINFORMATION);
    }
    // The disk-full case targeted this file, and its old content must survive, so the export does
    // not write over the target in place.
    EXPECT_EQ(ReadBytes(previous), old);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Nothing half-written is left beside the targets.
    const QStringList left = QDir(world_->outputRoot()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, (QStringList{QStringLiteral("device.csv"), QStringLiteral("export-fifo.csv"),
                                 QStringLiteral("previous.csv")}));
}

TEST_F(CameraListCsvTest, ABusyDatabaseIsSaidAndChangesNothing) {
    Register(QStringLiteral("Front"), kUidA, 0);
    const std::vector<StoredRow> before = Rows();
    CVideoWndMgr& m = Load();
    ProgramPage page(m);
    const QString path = Path("busy.csv");
    WriteBytes(path, FileOf({QStringLiteral("3,New,%1,pw,").arg(kUidB)}));
    // A second connection holds an exclusive transaction on the camera database for the whole
    // import.
    CppSQLite3DB holder;
    holder.open(CameraDbPath());
    holder.execDML(QStringLiteral("begin exclusive"));
    Boxes boxes;
    boxes.answer = [](const MessageBoxRequest&) { return IDYES; };
    Files files;
    files.path = path;
    // The import must report the database as busy and change nothing; the transaction is only
    // rolled back afterwards, and the rows, slots and grid are checked against their earlier
    // state.
    EXPECT_EQ(ImportCameraList(page), ImportResult::kDatabaseFailed);
    EXPECT_EQ(boxes.Texts().last(),
              QStringLiteral("The camera database is in use by another program; nothing was changed. Try again later."));
    holder.execDML(QStringLiteral("rollback"));
    holder.close();
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(m.GetDevInfoBy(0)->GetUID(), kUidA);
    EXPECT_FALSE(m.GetDevInfoBy(3)->HasUID());
    EXPECT_EQ(page.GridUid(0), kUidA);
}
