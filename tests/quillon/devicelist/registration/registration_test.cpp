// The registration dialog on the manager's real slots and the
// installation's cameraDB.db: validation, add and modify with their
// duplicate checks and database failures, and, against simulated cameras,
// what a modify does to a live connection and the device-information wait.
#include "devicelist_fixture.h"

#include "camera/DlgDevSchRec.h"
#include "camera/DlgRemoteInfo.h"
#include "camera/DlgRemoteSettings.h"
#include "devicelist/DlgDevInfo.h"
#include "devicelist/modal_runner.h"
#include "liveview/dev_info.h"

#include <QLineEdit>
#include <QTest>

#include <algorithm>

using namespace dltest;

namespace {

// Uid() gives full-length UIDs that validation accepts; the length case cuts kUidA to 19
// characters, and the typing check appends one more to it.
const QString kUidA = Uid(QStringLiteral("AAAA"));
const QString kUidB = Uid(QStringLiteral("BBBB"));
// The text of the single box shown for any refused name character. Its second line lists ten
// characters, and a tab or a line break in the name draws the same box.
const QString kForbidden =
    QStringLiteral("カメラ名に次の文字は使用できません。\n\\/:*?\"<>|;");

// Each test calls Load() before Open(), because Open() takes mgr_ and, in modify mode, looks up
// the slot's CDevInfo in it.
class RegistrationTest : public DeviceListTest {
protected:
    // The dialog built (not modal), in add mode for row `slot` or in modify
    // mode for `slot`'s camera.
    std::unique_ptr<CDlgDevInfo> Open(bool add, int slot) {
        // The dialog is created but never run modally, so the tests press its buttons by calling
        // the handlers directly.
        auto dlg = std::make_unique<CDlgDevInfo>();
        dlg->m_pMgr = mgr_.get();
        // Add mode gets only the row asked for and leaves the choice of slot to the save; modify
        // mode gets the existing slot object instead.
        dlg->m_bAddMode = add ? 1 : 0;
        if (add)
            dlg->m_nSlot = slot;
        else
            dlg->m_pDevInfo = mgr_->GetDevInfoBy(static_cast<unsigned>(slot));
        // A failed Create() is recorded as a test failure, but the dialog is still returned so the
        // test can go on.
        EXPECT_TRUE(dlg->Create(nullptr));
        return dlg;
    }
    static void Type(CDlgDevInfo& dlg, const QString& name, const QString& uid, const QString& password) {
        dlg.SetDlgItemText(CDlgDevInfo::IDC_EDIT_NAME, name);
        // In modify mode the UID field is read-only, so callers pass an empty UID there and it is
        // never typed.
        if (!dlg.DlgItem<QLineEdit>(CDlgDevInfo::IDC_EDIT_UID)->isReadOnly())
            dlg.SetDlgItemText(CDlgDevInfo::IDC_EDIT_UID, uid);
        dlg.SetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD, password);
    }
    // Save; whether it ended the dialog with IDOK.
    static bool Save(CDlgDevInfo& dlg) {
        // The result is reset first so that a save refused with a box, which leaves the dialog
        // open, reads as false and not as an earlier IDOK.
        dlg.setResult(0);
        dlg.OnBnClickedBtn1();
        return dlg.result() == IDOK;
    }
};

TEST_F(RegistrationTest, ValidationRefusesInOrderAndStoresAnOddNameVerbatim) {
    Load();
    struct Case {
        const char* what;
        QString name, uid, password;
        // The name and password sit next to a UID, so only the field named in `what` is wrong.
        QString box;  // empty: stored
    };
    const Case cases[] = {
        {"empty name", "", kUidA, "pw", "Please enter device name."},
        {"a separator", "a/b", kUidA, "pw", kForbidden},
        {"each of the ten", "x|y", "", "", kForbidden},
        {"a control character", "a\tb", kUidA, "pw", kForbidden},
        {"a line break", "a\nb", kUidA, "pw", kForbidden},
        {"empty UID", "Front", "", "pw", "Please enter UID"},
        {"19-character UID", "Front", kUidA.left(19), "pw", "UID must be a 20 digits string."},
        {"empty password", "Front", kUidA, "", "Please enter password."},
        {"apostrophe and dashes", "O'Brien --x", kUidA, "pw", ""},
    };
    // Every case opens a fresh add dialog on row 0. Only the last case is stored, so exactly one
    // row exists afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dlg = Open(true, 0);
        Type(*dlg, c.name, c.uid, c.password);
        // Created after typing, so it holds only what Save() shows.
        Boxes boxes;
        // A case is stored exactly when it expects no box; any refusal keeps the dialog open.
        EXPECT_EQ(Save(*dlg), c.box.isEmpty());
        EXPECT_EQ(boxes.Texts(), c.box.isEmpty() ? QStringList{} : QStringList{c.box});
        if (!c.box.isEmpty()) {
            // Every refusal is a single OK box with the information icon.
            EXPECT_EQ(boxes.asked[0].type, MB_OK | MB_ICONINFORMATION);
        }
    }
    // The apostrophe and the double dash reach the table unchanged in the name.
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].name, QStringLiteral("O'Brien --x"));
    // A 21st character cannot be typed.
    auto dlg = Open(true, 1);
    // setText() past the field's limit is cut back to the 20 characters of a full UID.
    dlg->DlgItem<QLineEdit>(CDlgDevInfo::IDC_EDIT_UID)->setText(kUidA + u'Z');
    EXPECT_EQ(dlg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_UID), kUidA);
}

TEST_F(RegistrationTest, AddStoresTheRowProtectedWithTheSlotItGotAsGridOrder) {
    // The row registered before Load() takes slot 3, which forces the second add below to fall
    // back.
    Register(QStringLiteral("Taken"), kUidB, 3);
    CVideoWndMgr& m = Load();
    // The row asked for is free: it is taken.
    auto dlg = Open(true, 5);
    // Add mode has no camera to query yet, so the remote buttons are off and the schedule button
    // is hidden.
    EXPECT_FALSE(dlg->IsDlgItemEnabled(CDlgDevInfo::IDC_BTN_REMOTE_SETTINGS));
    EXPECT_FALSE(dlg->IsDlgItemEnabled(CDlgDevInfo::IDC_BTN_REMOTE_INFO));
    EXPECT_FALSE(dlg->IsDlgItemVisible(CDlgDevInfo::IDC_BTN_SCHEDULE));
    EXPECT_EQ(dlg->GetWindowText(), QStringLiteral("Add Device Information"));
    Type(*dlg, QStringLiteral("Front"), kUidA, QStringLiteral("secret"));
    ASSERT_TRUE(Save(*dlg));
    // After the save the dialog points at the slot it filled, which lets a caller find the new
    // camera.
    EXPECT_EQ(dlg->m_pDevInfo, m.GetDevInfoBy(5));
    EXPECT_EQ(dlg->m_nSlot, 5);
    CDevInfo& s = *m.GetDevInfoBy(5);
    EXPECT_EQ(s.GetUID(), kUidA);
    // The add stores the account "admin", because the dialog offers no account field.
    EXPECT_EQ(s.GetViewAcc(), QStringLiteral("admin"));
    EXPECT_EQ(s.GetViewPasswd(), QStringLiteral("secret"));
    // A new camera starts with an empty plan: 48 '0' characters for day 0.
    EXPECT_EQ(s.GetRecPlan(0), QString(48, u'0'));

    // The row asked for is taken: the first free one, and its index is the
    // stored order.
    dlg = Open(true, 3);
    Type(*dlg, QStringLiteral("Second"), Uid(QStringLiteral("CCCC")), QStringLiteral("pw"));
    ASSERT_TRUE(Save(*dlg));
    EXPECT_EQ(dlg->m_nSlot, 0);
    EXPECT_EQ(dlg->m_pDevInfo, m.GetDevInfoBy(0));

    // Rows come back in grid order: "Second" (0), "Taken" (3), "Front" (5).
    const std::vector<StoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (StoredRow{"Second", Uid("CCCC"), "admin", "pw", {}, 0}));
    EXPECT_EQ(rows[2], (StoredRow{"Front", kUidA, "admin", "secret", {}, 5}));
    // The compared password equals "secret", but the raw stored column does not, so the row keeps
    // the password in another form than it is typed.
    EXPECT_NE(rows[2].storedPassword, QStringLiteral("secret"));

    // Every slot taken: 153, nothing stored, the dialog stays.
    for (int i = 0; i < 16; ++i)
        if (!m.GetDevInfoBy(i)->HasUID()) m.GetDevInfoBy(i)->AssignCamera("n", Uid(QString::number(i)), "admin", "p");
    // Every slot now holds a UID, but only the first three were written to the table. The save
    // finds no free slot and stores nothing.
    dlg = Open(true, 7);
    Type(*dlg, QStringLiteral("Full"), Uid(QStringLiteral("FULL")), QStringLiteral("pw"));
    Boxes boxes;
    EXPECT_FALSE(Save(*dlg));
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("Empty channel cannot be found. ")});
    EXPECT_EQ(Rows().size(), 3u);
}

// Names and UIDs count as duplicates only when they match exactly; letter case makes them differ.
TEST_F(RegistrationTest, DuplicatesAreExactNamesAndUids) {
    Register(QStringLiteral("Front"), kUidA, 0);
    Register(QStringLiteral("Back"), kUidB, 1);
    Load();
    struct Case {
        const char* what;
        bool add;
        int slot;
        QString name, uid;
        bool stored;
    };
    // Cases run in order against one manager. The lower-case UID case stores "New" in slot 2, and
    // the later cases see it.
    const Case cases[] = {
        {"the same UID", true, 2, "New", kUidA, false},
        {"the UID in other letter case", true, 2, "New", kUidA.toLower(), true},
        {"the same name", true, 3, "Front", Uid("DDDD"), false},
        {"a rename to another's name", false, 1, "Front", kUidB, false},
        {"a rename of the letter case only", false, 1, "BACK", kUidB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dlg = Open(c.add, c.slot);
        Type(*dlg, c.name, c.uid, QStringLiteral("pw"));
        Boxes boxes;
        EXPECT_EQ(Save(*dlg), c.stored);
        // Every refusal here shows the same box, whether the name or the UID clashed.
        EXPECT_EQ(boxes.Texts(), c.stored ? QStringList{} : QStringList{QStringLiteral("This device has existed.")});
    }
    QStringList names;
    for (const StoredRow& r : Rows()) names << r.name;
    // "BACK" replaced "Back" in slot 1, because a camera renamed only in letter case is not its
    // own duplicate.
    EXPECT_EQ(names, (QStringList{"Front", "BACK", "New"}));
}

// Each failure is tried for both an add into empty slot 4 and a modify of slot 0, so both write
// paths are covered.
TEST_F(RegistrationTest, ADatabaseFailureShowsTheCodeOrThatItIsBusyAndChangesNothing) {
    Register(QStringLiteral("Front"), kUidA, 0, QStringLiteral("old"));
    CVideoWndMgr& m = Load();
    const std::vector<StoredRow> before = Rows();
    // Held by another connection first; refused by the database after.
    for (bool busy : {true, false}) {
        // In the busy pass the second connection holds an exclusive transaction, so the manager's
        // write finds the database locked. The refused pass breaks writes through the fixture
        // instead.
        CppSQLite3DB holder;
        if (busy) {
            holder.open(CameraDbPath());
            holder.execDML(QStringLiteral("begin exclusive"));
        } else {
            BreakWrites();
        }
        for (bool add : {true, false}) {
            SCOPED_TRACE(std::string(busy ? "busy, " : "refused, ") + (add ? "add" : "modify"));
            auto dlg = Open(add, add ? 4 : 0);
            Type(*dlg, QStringLiteral("Renamed"), kUidB, QStringLiteral("new"));
            Boxes boxes;
            EXPECT_FALSE(Save(*dlg));
            // Busy gets its own wording; any other failure shows the code the write failed with.
            EXPECT_EQ(boxes.Texts(),
                      QStringList{busy ? QStringLiteral("The camera database is in use by another program; nothing "
                                                        "was changed. Try again later.")
                                       : QStringLiteral("Setting failed(19)")});
            // Memory follows the table: slot 4 stays empty, and slot 0 keeps its name and its old
            // password after the failed write.
            EXPECT_FALSE(m.GetDevInfoBy(4)->HasUID());
            EXPECT_EQ(m.GetDevInfoBy(0)->GetDevName(), QStringLiteral("Front"));
            EXPECT_EQ(m.GetDevInfoBy(0)->GetViewPasswd(), QStringLiteral("old"));
        }
        // The lock is released before the row comparison, and before the holder goes out of scope.
        if (busy) holder.execDML(QStringLiteral("rollback"));
        EXPECT_EQ(Rows(), before);
    }
}

// When a modify has no stored row behind it, the change still applies in memory and the dialog
// still closes. A box says that nothing was saved.
TEST_F(RegistrationTest, AChangeWithoutAStoredRowHoldsForTheRunAndIsNotCalledSaved) {
    const QStringList notStored{
        QStringLiteral("This camera has no stored entry: the change holds until the program ends and is not saved.")};
    Register(QStringLiteral("Front"), kUidA, 0);
    // Renames slot 0 to `name`; whether the dialog ended, and the boxes shown.
    auto rename = [&](const QString& name) {
        auto dlg = Open(false, 0);
        Type(*dlg, name, {}, QStringLiteral("pw"));
        Boxes boxes;
        const bool ended = Save(*dlg);
        return std::make_pair(ended, boxes.Texts());
    };

    // The camera of the command line: a start with switches has no row for
    // it, and neither reads nor writes the table.
    g_objSysSettings.m_bCmdLineDev = 1;
    // With m_bCmdLineDev set, Load() fills slot 0 from these settings instead of from the table.
    g_objSysSettings.SetText(&CSysSettings::m_csCmdUID, kUidB);
    g_objSysSettings.SetText(&CSysSettings::m_csCmdACC, QStringLiteral("admin"));
    g_objSysSettings.SetText(&CSysSettings::m_csCmdPWD, QStringLiteral("pw"));
    CVideoWndMgr& cmd = Load();
    const std::vector<StoredRow> before = Rows();
    // The dialog ends with IDOK in both branches. Only the box tells the user whether the change
    // was written.
    EXPECT_EQ(rename(QStringLiteral("Renamed")), std::make_pair(true, notStored)) << "the change was called saved";
    EXPECT_EQ(Rows(), before) << "the table was written";
    EXPECT_EQ(cmd.GetDevInfoBy(0)->GetDevName(), QStringLiteral("Renamed")) << "the change holds for the run";

    // A stored camera is saved without a word...
    g_objSysSettings.m_bCmdLineDev = 0;
    // A second Load() rebuilds the manager from the table, now with the stored camera in slot 0.
    CVideoWndMgr& m = Load();
    ASSERT_EQ(m.GetDevInfoBy(0)->GetUID(), kUidA);
    EXPECT_EQ(rename(QStringLiteral("Front door")), std::make_pair(true, QStringList{}));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].name, QStringLiteral("Front door"));
    // ...and one whose row went meanwhile is told that nothing was stored.
    world_->execCameraDb(QStringLiteral("delete from device_info"));
    EXPECT_EQ(rename(QStringLiteral("Gone")), std::make_pair(true, notStored));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(m.GetDevInfoBy(0)->GetDevName(), QStringLiteral("Gone"));
}

// Only a changed password drops the connection. A rename, or a save that changes nothing, keeps
// the live session, and a refused save leaves everything as it was.
TEST_F(RegistrationTest, ModifyDisconnectsOnlyForANewPasswordAndKeepsTheLiveSessionOtherwise) {
    // One session at a time: a rename that lost track of the live session
    // would leave it open and keep the camera from taking the next one.
    const QString uid = Uid(QStringLiteral("LIVE"));
    // With one session allowed, a leaked session would make the final reconnect fail.
    auto cam = StartListCamera(uid, -1, {"--max-sessions", "1"});
    ASSERT_NE(cam, nullptr);
    const QString password = QString::fromStdString(cam->options().password);
    Register(QStringLiteral("Front"), uid, 0, password);
    Register(QStringLiteral("Back"), kUidB, 1);
    CVideoWndMgr& m = Load();
    CDevInfo& s = *m.GetDevInfoBy(0);
    // It connects without video; only the connection state matters here.
    ASSERT_EQ(s.ConnectDev(0, false), 0);
    ASSERT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected(); }));

    struct Case {
        const char* what;
        QString name, password;
        bool stored, connected;
    };
    // The cases run in order on one slot, so each starts from the previous case's outcome.
    const Case cases[] = {
        {"nothing changed", "Front", password, true, true},
        {"a refused rename", "Back", password, false, true},
        {"a rename", "Front door", password, true, true},
        {"the password alone", "Front door", "other-pw", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dlg = Open(false, 0);
        EXPECT_EQ(dlg->GetWindowText(), QStringLiteral("Modify Device Information"));
        EXPECT_TRUE(dlg->DlgItem<QLineEdit>(CDlgDevInfo::IDC_EDIT_UID)->isReadOnly());
        EXPECT_EQ(dlg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_UID), uid);
        Type(*dlg, c.name, {}, c.password);
        Boxes boxes;
        EXPECT_EQ(Save(*dlg), c.stored);
        // This is read right after Save(), without a wait, so any disconnect has already happened
        // when the save returns.
        EXPECT_EQ(s.IsConnected(), c.connected);
    }
    // The refused rename to "Back" left no trace, so the last two cases set the final name and
    // password.
    EXPECT_EQ(s.GetDevName(), QStringLiteral("Front door"));
    EXPECT_EQ(s.GetViewPasswd(), QStringLiteral("other-pw"));
    EXPECT_EQ(Rows()[0].password, QStringLiteral("other-pw"));

    // Back to the camera's password: it takes a new session, so the renamed
    // camera's session was closed by the disconnect.
    auto dlg = Open(false, 0);
    Type(*dlg, QStringLiteral("Front door"), {}, password);
    ASSERT_TRUE(Save(*dlg));
    ASSERT_EQ(s.ConnectDev(0, false), 0);
    EXPECT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected(); }, 30000));
}

// The whole stored password is kept and shown. Typing cuts it but never lets it grow, and a new
// camera's field takes 15 characters.
TEST_F(RegistrationTest, ALongerStoredPasswordIsShownWholeAndKeptWhileTypingStaysAtFifteen) {
    // An imported password may be longer than the dialog lets anyone type.
    const QString longPassword = QStringLiteral("abcdefghijklmnopqrstu");  // 21
    Register(QStringLiteral("Front"), kUidA, 0, longPassword);
    CVideoWndMgr& m = Load();
    CDevInfo& s = *m.GetDevInfoBy(0);

    // A rename keeps it whole.
    {
        auto dlg = Open(false, 0);
        auto* pw = dlg->DlgItem<QLineEdit>(CDlgDevInfo::IDC_EDIT_PASSWD);
        // It is shown whole, although no one could type this many characters.
        EXPECT_EQ(pw->text(), longPassword);
        dlg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_NAME, QStringLiteral("Front door"));
        Boxes boxes;
        ASSERT_TRUE(Save(*dlg));
        EXPECT_TRUE(boxes.asked.empty());
        EXPECT_EQ(Rows()[0].password, longPassword);
        EXPECT_EQ(s.GetViewPasswd(), longPassword);
    }
    // Typed edits shorten it, never lengthen it.
    {
        auto dlg = Open(false, 0);
        auto* pw = dlg->DlgItem<QLineEdit>(CDlgDevInfo::IDC_EDIT_PASSWD);
        pw->setFocus();
        pw->end(false);
        // One backspace leaves 20 characters. "XY" is refused because the field is already over
        // the typing limit, so the text stays at left(20).
        QTest::keyClick(pw, Qt::Key_Backspace);
        QTest::keyClicks(pw, QStringLiteral("XY"));
        EXPECT_EQ(pw->text(), longPassword.left(20));
        Boxes boxes;
        ASSERT_TRUE(Save(*dlg));
        EXPECT_EQ(Rows()[0].password, longPassword.left(20));
    }
    // A new camera's password takes 15 typed characters.
    {
        auto dlg = Open(true, 3);
        auto* pw = dlg->DlgItem<QLineEdit>(CDlgDevInfo::IDC_EDIT_PASSWD);
        pw->setFocus();
        QTest::keyClicks(pw, longPassword);
        // Only the first 15 of the 21 typed characters remain.
        EXPECT_EQ(pw->text(), longPassword.left(15));
    }
}

TEST_F(RegistrationTest, RemoteSettingsConnectsWithoutVideoAndRefreshesThePassword) {
    quillon::test::WorldCamera* cam = world_->startCamera({}, {"--size", "160x120"});
    ASSERT_NE(cam, nullptr);
    world_->addDevice(*cam, 0, QStringLiteral("Front"));
    CVideoWndMgr& m = Load();
    CDevInfo& s = *m.GetDevInfoBy(0);
    auto dlg = Open(false, 0);
    dlg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD, QStringLiteral("typed"));
    int opened = 0;
    // While the runner lives, it answers any modal dialog the code runs, here by returning
    // IDCANCEL.
    devicelist::ScopedModalRunner runner([&](CDialog& d) {
        EXPECT_EQ(d.TemplateId(), CDlgRemoteSettings::IDD);
        EXPECT_EQ(static_cast<CDlgRemoteSettings&>(d).m_pDevInfo, &s);
        ++opened;
        return IDCANCEL;
    });
    dlg->OnBnClickedBtn4();
    EXPECT_EQ(opened, 1);
    // The settings dialog is opened on a connection made without starting video.
    EXPECT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected(); }));
    EXPECT_FALSE(s.IsStartVideo());
    // After the dialog the password field shows the camera's password again, and the typed "typed"
    // is gone.
    EXPECT_EQ(dlg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD), QString::fromStdString(cam->password));
}

TEST_F(RegistrationTest, DeviceInformationWaitsForTheReplyAndGivesUp) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> state;
        bool connectFirst;
        bool shown;
    };
    // With the "silent" fault the camera never answers, and no information dialog is shown.
    const Case cases[] = {
        {"an answering camera", {}, false, true},
        {"an already connected camera", {}, true, true},
        {"a camera silent for the request", {{"fault.0x331", "silent"}}, false, false},
    };
    // Each notice's seconds pass quickly, though not so quickly that a slow
    // build's answer misses them.
    CWnd::SetTimerScale(std::min(1.0, 0.25 * quillon::test::kBuildSlowdown));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quillon::test::WorldCamera* cam = world_->startCamera(c.state, {"--size", "160x120"});
        ASSERT_NE(cam, nullptr);
        // Clears the previous case's row, so the new camera is the only one in slot 0.
        world_->execCameraDb(QStringLiteral("delete from device_info"));
        world_->addDevice(*cam, 0, QStringLiteral("Front"));
        CVideoWndMgr& m = Load();
        CDevInfo& s = *m.GetDevInfoBy(0);
        if (c.connectFirst) {
            ASSERT_EQ(s.ConnectDev(0, false), 0);
            // It waits for the reply flag too, so that the button's clearing of the flag and its
            // new request can be seen.
            ASSERT_TRUE(mgrtest::WaitFor([&] { return s.IsConnected() && s.m_bDevInfoRecv.load(); }));
        }
        // Later waits look for requests sent after this count.
        const size_t requestsBefore = cam->commandsOfType(0x330).size();
        auto dlg = Open(false, 0);
        int shown = 0;
        bool hadReply = false;
        devicelist::ScopedModalRunner runner([&](CDialog& d) {
            EXPECT_EQ(d.TemplateId(), CDlgRemoteInfo::IDD);
            // The flag is read at the moment the dialog opens, so shown implies the reply had
            // arrived.
            hadReply = s.m_bDevInfoRecv.load();
            ++shown;
            return IDCANCEL;
        });
        dlg->OnBnClickedBtn5();
        EXPECT_EQ(shown, c.shown ? 1 : 0);
        EXPECT_EQ(hadReply, c.shown);
        if (c.connectFirst) {
            // Its reply was forgotten and asked for again; it stays connected.
            EXPECT_TRUE(mgrtest::WaitFor([&] { return cam->commandsOfType(0x330).size() > requestsBefore; }));
            EXPECT_TRUE(s.IsConnected());
        } else {
            // Connected for the wait, disconnected after it.
            EXPECT_TRUE(mgrtest::WaitFor([&] { return s.IsDisconnected(); }));
        }
        if (!c.shown) {
            // Asked (by the connect or by the wait's own request), never answered.
            EXPECT_TRUE(mgrtest::WaitFor([&] { return cam->commandsOfType(0x330).size() > requestsBefore; }));
        }
        // The dialog goes before the manager it points to. Load() then builds a fresh manager for
        // the next case.
        dlg.reset();
        mgr_.reset();
    }
    // Restores the normal timer speed for later tests.
    CWnd::SetTimerScale(1.0);
}

// The schedule button is hidden, but its handler still runs, and the plan reaches both the slot
// and the stored row.
TEST_F(RegistrationTest, TheHiddenScheduleButtonPutsThePlanIntoTheSlotAndTheRow) {
    Register(QStringLiteral("Front"), kUidA, 0);
    CVideoWndMgr& m = Load();
    CDevInfo& s = *m.GetDevInfoBy(0);
    auto dlg = Open(false, 0);
    // A day plan of 48 characters with only the last one set.
    const QString monday = QString(47, u'0') + u'1';
    devicelist::ScopedModalRunner runner([&](CDialog& d) {
        auto& plan = static_cast<CDlgDevSchRec&>(d);
        EXPECT_EQ(plan.m_csPlan[1], QString(48, u'0'));
        plan.m_csPlan[1] = monday;
        plan.m_bRecEvent = 1;
        plan.m_bRecFullTime = 0;
        plan.m_bRecSchedule = 1;
        EXPECT_TRUE(plan.m_store);
        // Whatever m_store returns decides the result: 0 closes the dialog with IDOK, anything
        // else with IDCANCEL.
        return plan.m_store && plan.m_store(plan) == 0 ? IDOK : IDCANCEL;
    });
    dlg->OnBnClickedBtn3();
    EXPECT_EQ(s.GetRecPlan(1), monday);
    EXPECT_EQ(s.m_bScheduleRec.load(), 1);
    CppSQLite3DB db;
    db.open(CameraDbPath());
    CppSQLite3Query q = db.execQuery(QStringLiteral("select record_plan_w1, RecMode from device_info"));
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldValue(0), monday);
    // The three record flags set above, 1, 0 and 1, are stored together as "101".
    EXPECT_EQ(q.fieldValue(1), QStringLiteral("101"));
}

}  // namespace
