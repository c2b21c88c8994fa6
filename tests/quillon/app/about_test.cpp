// The About box: the versions it shows and the store links it opens.
#include "app/AboutDlg.h"
#include "fit_check.h"
#include "gui_env.h"
#include "halbrisk/session.h"
#include "platform/sys/shell.h"
#include "platform/sys/string_table.h"
#include "platform/ui/link_ctrl.h"
#include "platform/ui/resources.h"

#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

// Each test gets the program's own resources and a config file of its own, named through
// QUILLON_CONFIG. TearDown undoes all three.
class About : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        // The process id in the name keeps test programs running at once from sharing one file.
        config_ = fs::temp_directory_path() / ("quillon-about-" + std::to_string(getpid()) + ".ini");
        setenv("QUILLON_CONFIG", config_.c_str(), 1);
    }
    void TearDown() override {
        SetResourceRoot(QString());
        fs::remove(config_);
        unsetenv("QUILLON_CONFIG");
    }
    // Rewrites the whole file on each call. An empty argument writes the key with an empty value.
    void Configure(const std::string& android, const std::string& ios) {
        std::ofstream(config_) << "[about]\nandroid_url=" << android << "\nios_url=" << ios << "\n";
    }
    fs::path config_;
};

}  // namespace

// One byte per number, highest byte first. For example, 0xFFC80300 splits into FF, C8, 03, 00,
// which gives 255.200.3.0.
TEST(Versions, FourNumbersMostSignificantByteFirst) {
    EXPECT_EQ(VersionText(0x01020304), "1.2.3.4");
    EXPECT_EQ(VersionText(0xFFC80300), "255.200.3.0");
    EXPECT_EQ(ProgramVersionText(), "1.0.0.6");
}

TEST_F(About, ShowsEveryVersionReadOnlyInTheUiLanguage) {
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError());
    // Zeroed first. apiGetNIMBVer fills two entries: v[0] is shown as the NIMB version and v[1] as
    // the Ravio one.
    uint32_t v[2] = {};
    apiGetNIMBVer(v, 2);
    EXPECT_EQ(dlg.GetWindowText(), "バージョン情報");
    EXPECT_EQ(dlg.GetDlgItemText(32125), "Zelvin バージョン 1.0.0.6");
    EXPECT_EQ(dlg.GetDlgItemText(32127), "NIMB バージョン: " + VersionText(v[0]));
    EXPECT_EQ(dlg.GetDlgItemText(32129), "Ravio バージョン: " + VersionText(v[1]));
    EXPECT_EQ(dlg.GetDlgItemText(32134), "Halbrisk バージョン: " + VersionText(apiGetVersion()));
    EXPECT_FALSE(dlg.GetDlgItemText(32132).isEmpty());
    // The four version fields must be read-only edits. Streaming the id names the failing one.
    for (int id : {32125, 32127, 32129, 32134}) EXPECT_TRUE(dlg.DlgItem<QLineEdit>(id)->isReadOnly()) << id;

    // What a user sees: every text whole, no control out of place; kept
    // for a look.
    EXPECT_EQ(fit_check::Report(&dlg).toStdString(), "");
    const fs::path artifacts = fs::path(QUILLON_BINARY_DIR) / "artifacts";
    fs::create_directories(artifacts);
    EXPECT_TRUE(dlg.grab().save(QString::fromStdString((artifacts / "about_dialog.png").string())));
    dlg.DestroyWindow();
    // The UI language is set for this thread, so it is put back to English for the tests that
    // follow.
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}

TEST_F(About, StoreLinksOpenOnlyConfiguredWebPages) {
    // Records open requests instead of carrying them out. Its list grows across all cases, so each
    // case checks only the entries after the seen ones.
    platform::ScopedShellRecorder shell;
    struct Case {
        std::string android, ios;
        std::vector<std::string> opened;
    } cases[] = {
        {"", "", {}},
        {"https://store.example.invalid/app?id=1", "https://apps.example.invalid/id2",
         {"https://store.example.invalid/app?id=1", "https://apps.example.invalid/id2"}},
        {"file:///etc/passwd", "javascript:alert(1)", {}},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        Configure(c.android, c.ios);
        CAboutDlg dlg;
        ASSERT_TRUE(dlg.Create(nullptr));
        // Clicks link 0 of each control, Android first, so the expected targets are listed in that
        // order.
        dlg.DlgItem<CLinkCtrl>(CAboutDlg::IDC_LINK_ANDROID)->ClickLink(0);
        dlg.DlgItem<CLinkCtrl>(CAboutDlg::IDC_LINK_IOS)->ClickLink(0);
        dlg.DestroyWindow();
        const auto requests = shell.requests();
        // Only the accepted URLs add requests. The empty pair and the file: and javascript: pair
        // add none.
        ASSERT_EQ(requests.size(), seen + c.opened.size()) << c.android;
        for (size_t i = 0; i < c.opened.size(); ++i) {
            EXPECT_FALSE(requests[seen + i].explore);
            EXPECT_EQ(requests[seen + i].target, c.opened[i]);
        }
        // Carries the running total into the next case's offset.
        seen = requests.size();
    }
}
