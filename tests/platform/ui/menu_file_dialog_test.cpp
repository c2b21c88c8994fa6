/*
 * Tests for menus, command routing, file filters and file and folder dialogs. Menus load by
 * resource id from the fixture folder, in the UI language set for the thread. Before a menu shows,
 * its owner's update handlers set the item states, and a chosen item is posted to the owner as a
 * command. File and folder dialogs are answered by a scoped answerer callback that gets a
 * FileDialogRequest and returns an optional path, with no window shown. The Menus fixture sets the
 * resource root and, on teardown, puts back English and an empty root, so language changes made by
 * a test do not leak into the next one.
 */
#include "platform/sys/string_table.h"
#include "platform/ui/cmd_ui.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/menu.h"
#include "toolkit_fixture.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

using namespace platform::ui;
using toolkit_test::kFixtures;

namespace {

// Owns the menu in the routing test: the two command handlers log their id in `chosen`, and the
// update handlers set states for 321 and 322.
class CPanelMenuOwner : public QWidget, public CWnd {
public:
    // Ties the CWnd side to this widget, so bound commands and updates are delivered to it.
    CPanelMenuOwner() : CWnd(this) {
        BindCommand(321, &CPanelMenuOwner::OnMiHistRecord);
        BindCommand(32783, &CPanelMenuOwner::OnPopupRemoteEventlist);
        BindUpdateCommandUI(321, &CPanelMenuOwner::OnUpdateHistRecord);
        BindUpdateCommandUI(322, &CPanelMenuOwner::OnUpdateHistSnap);
    }
    void OnMiHistRecord() { chosen.push_back(321); }
    void OnPopupRemoteEventlist() { chosen.push_back(32783); }
    // With `playbackAllowed` left false, "Playback" shows disabled.
    void OnUpdateHistRecord(CCmdUI* ui) { ui->Enable(playbackAllowed); }
    void OnUpdateHistSnap(CCmdUI* ui) { ui->SetCheck(0); }

    bool playbackAllowed = false;
    std::vector<int> chosen;
};

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        SetResourceRoot(kFixtures);
    }
    void TearDown() override {
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        SetResourceRoot(QString());
    }
};

// Returns the first action whose text matches exactly, or null, so callers must pass the text
// shown in the loaded language.
QAction* actionOf(QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST_F(Menus, AMenuLoadsByIdInTheCurrentLanguage) {
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(9300)) << qPrintable(menu.LastError());
    ASSERT_EQ(menu.GetMenuItemCount(), 1);
    // An entry that opens a pop-up has no command id and reports -1.
    EXPECT_EQ(menu.GetMenuItemID(0), -1) << "a pop-up";
    CMenu* popup = menu.GetSubMenu(0);
    ASSERT_TRUE(popup);
    // Asking for the same pop-up again gives the same pointer.
    EXPECT_EQ(menu.GetSubMenu(0), popup);
    EXPECT_EQ(popup->GetMenuItemCount(), 5);
    EXPECT_EQ(popup->GetMenuItemID(0), 321);
    // Separators report id 0, and a position past the last of the five items reports -1.
    EXPECT_EQ(popup->GetMenuItemID(2), 0) << "a separator";
    EXPECT_EQ(popup->GetMenuItemID(9), -1);
    EXPECT_EQ(popup->GetMenuString(321, MF_BYCOMMAND), QStringLiteral("再生"));
    EXPECT_EQ(popup->GetMenuString(3, MF_BYPOSITION), QStringLiteral("Event List")) << "no Japanese text: the English one";
    // A by-command lookup on the top menu also searches its pop-ups.
    EXPECT_EQ(menu.GetMenuState(322, MF_BYCOMMAND), MF_CHECKED) << "found inside the pop-up from the top menu";
    EXPECT_EQ(popup->GetMenuState(32779, MF_BYCOMMAND), MF_GRAYED);
    // `CheckMenuItem` returns the state before the change and then clears the check.
    EXPECT_EQ(popup->CheckMenuItem(322, MF_UNCHECKED | MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(popup->GetMenuState(322, MF_BYCOMMAND), 0u);
    // `EnableMenuItem` likewise returns the previous state, grayed here.
    EXPECT_EQ(popup->EnableMenuItem(32779, MF_ENABLED), MF_GRAYED);
    // An id not in the menu returns `kMenuItemMissing`.
    EXPECT_EQ(popup->CheckMenuItem(4711, MF_CHECKED), kMenuItemMissing);

    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
    ASSERT_TRUE(menu.LoadMenu(9300)) << "loaded again, it follows the language";
    EXPECT_EQ(menu.GetSubMenu(0)->GetMenuString(321, MF_BYCOMMAND), QStringLiteral("Playback"));

    CMenu missing;
    // Unknown ids fail, and `LastError` names the id.
    EXPECT_FALSE(missing.LoadMenu(9399));
    EXPECT_TRUE(missing.LastError().contains("9399"));
    // A JSON item with no id is refused, as is malformed JSON.
    EXPECT_FALSE(missing.LoadMenuFromJson(R"({"items": [{"text": {"1033": "no id"}}]})"));
    EXPECT_FALSE(missing.LoadMenuFromJson("[1, 2"));
    EXPECT_EQ(missing.TrackPopupMenu(0, 0, 0, nullptr), 0) << "nothing loaded, nothing shown";
}

TEST_F(Menus, AShownMenuIsUpdatedAndItsChoiceRoutedAsACommand) {
    CPanelMenuOwner owner;
    owner.show();
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(9300));
    CMenu* popup = menu.GetSubMenu(0);

    // TPM_LEFTALIGN returns 1 and posts the command, TPM_RETURNCMD returns the id and posts
    // nothing, and Escape returns 0.
    struct Pick {
        QString text;  // the item clicked; empty: Esc
        unsigned flags;
        int result;
        std::vector<int> commands;
    } picks[] = {
        {"Remote Event List", TPM_LEFTALIGN, 1, {32783}},
        {"Remote Event List", TPM_RETURNCMD, 32783, {}},
        {"", TPM_LEFTALIGN, 0, {}},
    };
    for (const Pick& p : picks) {
        owner.chosen.clear();
        bool sawStates = false;
        // The zero-delay timer fires inside the menu's own event loop, which is where the shown
        // pop-up can be inspected and driven.
        QTimer::singleShot(0, [&] {
            auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_TRUE(shown);
            // The update requests ran before the menu showed.
            EXPECT_FALSE(actionOf(shown, "Playback")->isEnabled());
            // The resource has this item checked, so an unchecked state proves `OnUpdateHistSnap`
            // ran.
            EXPECT_FALSE(actionOf(shown, "Browse Snapshots")->isChecked());
            EXPECT_FALSE(actionOf(shown, "Event List")->isEnabled()) << "no handler: the resource state stays";
            sawStates = true;
            if (p.text.isEmpty())
                QTest::keyClick(shown, Qt::Key_Escape);
            else
                QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(actionOf(shown, p.text)).center());
        });
        EXPECT_EQ(popup->TrackPopupMenu(p.flags, 100, 100, &owner), p.result) << qPrintable(p.text);
        EXPECT_TRUE(sawStates);
        EXPECT_TRUE(owner.chosen.empty()) << "the command is posted, not run inside the menu";
        // The posted command runs only when events are processed after the menu has closed.
        QCoreApplication::processEvents();
        EXPECT_EQ(owner.chosen, p.commands) << qPrintable(p.text);
    }
}

// Text and pattern entries alternate, separated by bars, with patterns split on semicolons. A
// double bar ends the list, so "B|||C" stops after "B". The final double bar may be left out, and
// a text with no pattern gives no filter.
TEST(FileFilters, TheBarFormSplitsIntoTextsAndPatterns) {
    struct Case {
        QString filter;
        std::vector<FileFilter> expected;
    } cases[] = {
        {"Export Data (*.csv)|*.csv||", {{"Export Data (*.csv)", {"*.csv"}}}},
        {"Images|*.bmp;*.jpg|All files|*.*||", {{"Images", {"*.bmp", "*.jpg"}}, {"All files", {"*.*"}}}},
        {"Sound (*.wav)|*.wav", {{"Sound (*.wav)", {"*.wav"}}}},
        {"A|*.a|B|||C|*.c||", {{"A", {"*.a"}}}},
        {"No patterns||", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFileFilter(c.filter), c.expected) << qPrintable(c.filter);
}

TEST(FileDialogs, AnAnswererChoosesOrCancelsInsteadOfAWindow) {
    gui_test::App();
    std::vector<FileDialogRequest> asked;
    std::optional<QString> answer;
    // Every request is logged; a nullopt answer counts as a cancel.
    ScopedFileDialogAnswerer scoped([&](const FileDialogRequest& r) {
        asked.push_back(r);
        return answer;
    });

    // `false` makes a save dialog, given a default extension, a file name, flags and a bar-form
    // filter.
    CFileDialog save(false, "*.csv", "EventList-20260329023000.csv", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "Export Data (*.csv)|*.csv||");
    // Title and start folder are set through the `m_ofn` fields before `DoModal`.
    save.m_ofn.lpstrTitle = "Export Result";
    save.m_ofn.lpstrInitialDir = "/home/user/ホロミ";
    answer = "/home/user/ホロミ/events";
    ASSERT_EQ(save.DoModal(), IDOK);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, FileDialogRequest::kSaveFile);
    EXPECT_EQ(asked[0].title, "Export Result");
    EXPECT_EQ(asked[0].initialFolder, "/home/user/ホロミ");
    EXPECT_EQ(asked[0].defaultName, "EventList-20260329023000.csv");
    EXPECT_EQ(asked[0].defaultExt, "csv") << "the extension without its \"*.\"";
    EXPECT_EQ(asked[0].filters, (std::vector<FileFilter>{{"Export Data (*.csv)", {"*.csv"}}}));
    EXPECT_EQ(asked[0].flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    // The answer had no extension, so "csv" from the default is added.
    EXPECT_EQ(save.GetPathName(), "/home/user/ホロミ/events.csv") << "a name without extension gets the default one";
    EXPECT_EQ(save.GetFileName(), "events.csv");
    EXPECT_EQ(save.GetFileExt(), "csv");
    EXPECT_EQ(save.GetFolderPath(), "/home/user/ホロミ");

    answer = "/tmp/list.txt";
    ASSERT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(save.GetPathName(), "/tmp/list.txt") << "a name with its own extension keeps it";

    // `true` makes an open dialog; with no default extension, the answer is kept exactly as given.
    CFileDialog open(true, QString(), QString(), OFN_FILEMUSTEXIST, "Sound (*.wav)|*.wav||");
    answer = "/usr/share/sounds/alarm";
    ASSERT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(asked.back().kind, FileDialogRequest::kOpenFile);
    EXPECT_EQ(open.GetPathName(), "/usr/share/sounds/alarm");

    answer = std::nullopt;
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    // After a cancel `DoModal` gives `IDCANCEL` and the path reads empty.
    EXPECT_EQ(open.GetPathName(), QString()) << "a cancel forgets the earlier choice";
}

TEST(FileDialogs, TheFolderPickerShowsItsStartAndAnnouncesTheChoice) {
    gui_test::App();
    std::vector<QString> changes;
    FolderBrowserHooks hooks;
    // The initialized hook runs before the answerer is asked, so the answerer already sees the
    // start folder and status text.
    hooks.initialized = [](FolderBrowser& b) {
        b.SetSelection("/home/user/ホロミ");
        b.SetStatusText("/home/user/ホロミ");
    };
    // Runs once for the answered folder, and not at all on a cancel.
    hooks.selectionChanged = [&](FolderBrowser& b, const QString& folder) {
        changes.push_back(folder);
        b.SetStatusText(folder);
    };
    QString statusSeen, startSeen;
    std::optional<QString> answer = QStringLiteral("/media/disk/録画");
    ScopedFileDialogAnswerer scoped([&](const FileDialogRequest& r) {
        EXPECT_EQ(r.kind, FileDialogRequest::kFolder);
        EXPECT_EQ(r.title, "Select folder");
        startSeen = r.initialFolder;
        // The request may carry no browser, in which case the status is read as empty.
        statusSeen = r.browser ? r.browser->StatusText() : QString();
        return answer;
    });
    EXPECT_EQ(BrowseForFolder(nullptr, "Select folder", hooks), answer);
    EXPECT_EQ(startSeen, "/home/user/ホロミ");
    EXPECT_EQ(statusSeen, "/home/user/ホロミ") << "the status line shows the start before the user acts";
    EXPECT_EQ(changes, (std::vector<QString>{"/media/disk/録画"}));

    answer = std::nullopt;
    changes.clear();
    EXPECT_EQ(BrowseForFolder(nullptr, "Select folder", hooks), std::nullopt);
    EXPECT_TRUE(changes.empty()) << "a cancel chooses nothing";
}
