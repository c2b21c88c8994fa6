/*
 * Tests CDialog windows built from numbered templates in the fixtures folder. CDlgTest binds
 * handlers to control ids in its constructor, fills the combo and list in OnInitDialog and then
 * runs the test's onInit callback. Each test therefore checks geometry, styles and notifications
 * inside DoModal and ends it with EndDialog. Clicks and keys that need the running loop are queued
 * from onInit with a zero-delay timer. The fixture sets the resource root before each test and
 * clears it afterwards.
 */
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

#include "gui_env.h"
#include "platform/sys/string_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

using namespace platform::ui;

namespace {

const QString kFixtures = QStringLiteral(QUILLON_SOURCE_DIR "/tests/platform/ui/fixtures");

class CDlgTest : public CDialog {
public:
    CDlgTest() : CDialog(9001) {
        BindCommand(1004, &CDlgTest::OnBnClickedCheckKeep);
        BindNotify(1006, CBN_SELCHANGE, &CDlgTest::OnCbnSelchangeCombo);
        BindNotify(1007, NM_DBLCLK, &CDlgTest::OnNMDblclkList);
        BindCommand(IDOK, &CDlgTest::OnBnClickedOk);
    }
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        ++inits;
        DlgItem<QComboBox>(1006)->addItems({"a", "b", "c"});
        auto* list = DlgItem<QTreeWidget>(1007);
        list->setColumnCount(2);
        for (int i = 0; i < 3; ++i) list->addTopLevelItem(new QTreeWidgetItem({QString::number(i), "x"}));
        // Runs after the combo and list are filled, so callbacks see complete controls.
        if (onInit) onInit(*this);
        return true;
    }
    void OnBnClickedCheckKeep() { ++keepClicks; }
    void OnCbnSelchangeCombo(int item) { selected = item; }
    // item is the row index the notification carries.
    void OnNMDblclkList(int item) { doubleClicked = item; }
    void OnBnClickedOk() {
        ++okClicks;
        // Makes DoModal return IDOK.
        EndDialog(IDOK);
    }

    // Set by each test before DoModal; when empty, no extra checks run.
    std::function<void(CDlgTest&)> onInit;
    int inits = 0, keepClicks = 0, selected = -1, doubleClicked = -1, okClicks = 0;
};

class TemplateDialog : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        SetResourceRoot(kFixtures);
    }
    void TearDown() override { SetResourceRoot(QString()); }
};

}  // namespace

TEST_F(TemplateDialog, ControlsSitWhereTheTemplateAndTheMappedFontPutThem) {
    CDlgTest dlg;
    dlg.onInit = [](CDlgTest& d) {
        BaseUnits u = d.GetBaseUnits();
        // With these base units a dialog unit becomes cx/4 = 1.5 pixels across and cy/8 = 2 pixels
        // down, which gives the figures below.
        ASSERT_EQ(u.cx, 6);
        ASSERT_EQ(u.cy, 16);
        // 200 x 100 units -> 300 x 200 pixels of client area.
        EXPECT_EQ(d.size(), QSize(300, 200));
        // Edit 1002 at (50, 7, 140, 12): x 75, y 14, right 285, bottom 38.
        EXPECT_EQ(d.GetDlgItem(1002)->geometry(), QRect(75, 14, 210, 24));
        // OK at (90, 84, 50, 14): x 135, y 168, right 210, bottom 196.
        EXPECT_EQ(d.GetDlgItem(IDOK)->geometry(), QRect(135, 168, 75, 28));
        EXPECT_EQ(d.GetDlgItem(1001)->font().family(), QStringLiteral("Noto Sans CJK JP"));
        d.EndDialog(IDCANCEL);
    };
    // onInit ends the dialog, so DoModal returns the code passed to EndDialog.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.inits, 1);
}

TEST_F(TemplateDialog, StylesOfTheTemplateHold) {
    CDlgTest dlg;
    dlg.onInit = [](CDlgTest& d) {
        EXPECT_FALSE(d.IsDlgItemVisible(1005));
        EXPECT_FALSE(d.IsDlgItemEnabled(1005));
        EXPECT_TRUE(d.IsDlgItemVisible(1004));
        EXPECT_TRUE(d.IsDlgItemEnabled(1004));
        EXPECT_EQ(d.IsDlgButtonChecked(1004), 1);
        EXPECT_TRUE(d.DlgItem<QPushButton>(IDOK)->isDefault());
        EXPECT_EQ(d.DlgItem<QLineEdit>(1003)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d.DlgItem<QLineEdit>(1002)->maxLength(), 20);
        EXPECT_EQ(d.GetWindowText(), QStringLiteral("Test dialog"));
        EXPECT_EQ(d.GetDlgItemText(1003), QStringLiteral("secret"));
        // An unknown id gives nullptr, not a placeholder.
        EXPECT_EQ(d.GetDlgItem(1234), nullptr);

        d.SetDlgItemText(1001, QStringLiteral("カメラ名："));
        EXPECT_EQ(d.GetDlgItemText(1001), QStringLiteral("カメラ名："));
        d.CheckDlgButton(1004, 0);
        EXPECT_EQ(d.IsDlgButtonChecked(1004), 0);
        d.ShowDlgItem(1005, true);
        d.EnableDlgItem(1005, true);
        EXPECT_TRUE(d.IsDlgItemVisible(1005));
        EXPECT_TRUE(d.IsDlgItemEnabled(1005));
        // Statics show text as text, never as markup.
        d.SetDlgItemText(1001, QStringLiteral("<b>x</b>"));
        EXPECT_EQ(d.DlgItem<QLabel>(1001)->textFormat(), Qt::PlainText);
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
}

TEST_F(TemplateDialog, NotificationsReachTheHandlersBoundToTheirIds) {
    CDlgTest dlg;
    dlg.onInit = [](CDlgTest& d) {
        // Queued so the clicks run inside DoModal's event loop after OnInitDialog has returned.
        QTimer::singleShot(0, &d, [&d] {
            QTest::mouseClick(d.GetDlgItem(1004), Qt::LeftButton);
            EXPECT_EQ(d.keepClicks, 1);
            auto* combo = d.DlgItem<QComboBox>(1006);
            // Emitting activated acts as a user choice and reaches OnCbnSelchangeCombo with index
            // 2.
            emit combo->activated(2);
            EXPECT_EQ(d.selected, 2);
            combo->setCurrentIndex(1);  // a program's choice does not notify
            EXPECT_EQ(d.selected, 2);
            auto* list = d.DlgItem<QTreeWidget>(1007);
            QRect row1 = list->visualItemRect(list->topLevelItem(1));
            // Double-clicks the centre of row 1 in viewport coordinates.
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1.center());
            EXPECT_EQ(d.doubleClicked, 1);
            // Enter goes to the default button, whose handler ends the dialog.
            QTest::keyClick(d.GetDlgItem(1002), Qt::Key_Return);
        });
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.okClicks, 1);
}

TEST_F(TemplateDialog, EscAndTheCloseMessageCancel) {
    // Way 0 presses Escape in an edit and way 1 posts WM_CLOSE; both must end with IDCANCEL
    // without running the OK handler.
    for (int way = 0; way < 2; ++way) {
        CDlgTest dlg;
        dlg.onInit = [way](CDlgTest& d) {
            if (way == 0)
                QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.GetDlgItem(1002), Qt::Key_Escape); });
            else
                d.PostMessage(WM_CLOSE);
        };
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << way;
        EXPECT_EQ(dlg.okClicks, 0);
    }
}

TEST_F(TemplateDialog, EveryDoModalBuildsTheControlsAfresh) {
    CDlgTest dlg;
    dlg.onInit = [](CDlgTest& d) {
        d.SetDlgItemText(1002, QStringLiteral("typed"));
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    dlg.onInit = [](CDlgTest& d) {
        // The text typed in the first run is gone because the second DoModal built new controls.
        EXPECT_EQ(d.GetDlgItemText(1002), QString());
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_EQ(dlg.inits, 2);
}

TEST_F(TemplateDialog, AMissingTemplateFailsTheDialog) {
    CDialog dlg(4242);
    // DoModal returns -1 when the template cannot load, and TemplateError names the id.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(dlg.TemplateError().contains(QLatin1String("4242")));
}

TEST_F(TemplateDialog, ChildPagesUseRegisteredKindsAndPlaceholders) {
    // The registered factory builds every template control of this kind name; here it makes a
    // label reading "grid".
    RegisterControlKind(QStringLiteral("grid_under_test"),
                        {[](const ControlTemplate&, QWidget* parent) { return new QLabel("grid", parent); }, {}});
    QWidget host;
    CDialog page(9002);
    ASSERT_TRUE(page.Create(&host));
    EXPECT_EQ(page.parentWidget(), &host);
    // Created with a parent, the page is a child widget, not a top-level window.
    EXPECT_FALSE(page.isWindow());
    EXPECT_EQ(page.GetDlgItemText(1101), QStringLiteral("grid"));
    ASSERT_TRUE(page.GetDlgItem(1102)) << "an unregistered custom class still has its place";
    // The placeholder still takes the rectangle its template gives.
    EXPECT_EQ(page.GetDlgItem(1102)->geometry(), QRect(75, 0, 75, 40));
    // Enter and Esc do not end a child page.
    page.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_FALSE(page.isHidden());
}

TEST_F(TemplateDialog, SubclassedControlTakesThePlaceAndTheCommands) {
    CDlgTest dlg;
    dlg.onInit = [](CDlgTest& d) {
        auto* mine = new QPushButton;
        QRect before = d.GetDlgItem(1004)->geometry();
        // The replacement takes over the geometry, text, parent and command routing of 1004.
        ASSERT_TRUE(d.SubclassDlgItem(1004, mine));
        EXPECT_EQ(d.GetDlgItem(1004), mine);
        EXPECT_EQ(mine->geometry(), before);
        EXPECT_EQ(mine->text(), QStringLiteral("Keep"));
        EXPECT_EQ(mine->parentWidget(), &d);
        QTimer::singleShot(0, &d, [&d, mine] {
            QTest::mouseClick(mine, Qt::LeftButton);
            EXPECT_EQ(d.keepClicks, 1);
            d.EndDialog(IDCANCEL);
        });
        // Fails for an id the dialog does not have.
        EXPECT_FALSE(d.SubclassDlgItem(4711, new QPushButton(&d)));
    };
    dlg.DoModal();
}

TEST_F(TemplateDialog, LoadUIStringTakesTheCurrentLanguagesTable) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "ui_strings";
    fs::create_directories(dir);
    // Two language tables, and 105 exists only in the Japanese one.
    std::ofstream(dir / "1041.tsv") << "1158\tカメラ名：\n105\t注意\n";
    std::ofstream(dir / "1033.tsv") << "1158\tDevice Name:\n";
    // Strings are read from this folder until it is reset at the end of the test.
    platform::StringTable::instance().setFolder(dir.string());
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    CDlgTest dlg;
    dlg.onInit = [](CDlgTest& d) {
        d.SetDlgItemString(1001, 1158);
        // Id 0 addresses the dialog itself, setting its title.
        d.SetDlgItemString(0, 105);
        EXPECT_EQ(d.GetDlgItemText(1001), QStringLiteral("カメラ名："));
        EXPECT_EQ(d.GetWindowText(), QStringLiteral("注意"));
        EXPECT_EQ(d.GetDlgItemText(1004), QStringLiteral("Keep")) << "untouched controls keep their template text";
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
    // After the language switch, LoadStr reads the English table.
    EXPECT_EQ(CDialog::LoadStr(1158), QStringLiteral("Device Name:"));
    EXPECT_EQ(CDialog::LoadStr(105), QString()) << "missing strings load empty";
    platform::StringTable::instance().setFolder(std::string());
}
