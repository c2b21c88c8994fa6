// Every dialog template, built by the class that shows it, in every language
// table: each visible text fits its control in the dialog's font (a list's
// titles and rows in the part of their columns that shows without
// scrolling), and no visible control lies outside the dialog, over another
// or on a group box's frame line. Runs offscreen,
// and once more on a real X server (no window manager needed). The main window's
// pages (the control panel and the two list pages) are checked on the real
// frame by the frame test.
#include "app/AboutDlg.h"
#include "camera/DevManageWifi.h"
#include "camera/DevModifyPasswd.h"
#include "camera/DlgDevSchRec.h"
#include "camera/DlgEventPlay.h"
#include "camera/DlgListEvent.h"
#include "camera/DlgRemoteInfo.h"
#include "camera/DlgRemoteSettings.h"
#include "camera/DlgVideoPlay.h"
#include "core/DlgSysLogin.h"
#include "core/DlgSysSettings.h"
#include "devicelist/DlgDevInfo.h"
#include "devicelist/DlgLanSearch.h"
#include "devicelist/DlgUpdatingFW.h"
#include "devicelist/lan_search.h"
#include "core/app_folders.h"
#include "fit_check.h"
#include "platform/sys/string_table.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"
#include "widgets/DlgFlash.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

using namespace platform::ui;

namespace {

const uint16_t kLanguages[] = {platform::kLangEnglish,           platform::kLangJapanese,
                               platform::kLangChineseSimplified, platform::kLangChineseTraditional,
                               platform::kLangGerman,            platform::kLangFrench};

// A search that finds the longest values the lists show: a 20-character
// UID, a full address and the highest port.
int32_t LongestFind(__st_LanSearchInfo* out, int32_t max, int32_t) {
    if (max < 1) return 0;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->UID, "NEWUSERCAMA000WXYZ99", 20);
    std::memcpy(out->IP, "127.100.200.201", 15);
    out->port = 65535;
    return 1;
}

void PressSearch(CDialog* d, int buttonId) {
    auto* b = d->DlgItem<QAbstractButton>(buttonId);
    ASSERT_NE(b, nullptr);
    b->click();
}

struct Shown {
    int templateId;
    std::function<std::unique_ptr<CDialog>()> make;
    std::function<void(CDialog*)> fill = {};
};

template <typename T, typename... Args>
std::function<std::unique_ptr<CDialog>()> Make(Args... args) {
    return [=] { return std::unique_ptr<CDialog>(new T(args...)); };
}

// The dialogs whose texts were cut, kept as pictures in Japanese and English
// (build/artifacts/dialog_<id>_<language>.png).
const int kShotDialogs[] = {9, 111, 32135, 32136, 32138};

void KeepPicture(CDialog* dlg, int templateId, uint16_t lang) {
    if (lang != platform::kLangJapanese && lang != platform::kLangEnglish) return;
    if (std::find(std::begin(kShotDialogs), std::end(kShotDialogs), templateId) == std::end(kShotDialogs)) return;
    const QString folder = QStringLiteral(QUILLON_BINARY_DIR "/artifacts");
    QDir().mkpath(folder);
    const QImage shot = dlg->grab().toImage();
    EXPECT_EQ(shot.size(), dlg->size());
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/dialog_%1_%2.png").arg(templateId).arg(lang)));
}

// The main window's own pages, checked on the real frame elsewhere.
const int kPagesOfTheFrame[] = {104, 257, 258};

std::vector<Shown> Dialogs() {
    return {
        {CAboutDlg::IDD, Make<CAboutDlg>()},
        {CDlgDevSchRec::IDD, Make<CDlgDevSchRec>()},
        // As the camera's answer leaves it: the Wi-Fi button names its dialog.
        {CDlgRemoteSettings::IDD, Make<CDlgRemoteSettings>(),
         [](CDialog* d) { d->SetDlgItemString(CDlgRemoteSettings::IDC_BTN_WIFI, 1314); }},
        {CDlgSysLogin::IDD, Make<CDlgSysLogin>()},
        {CDlgSysLoginPW::IDD, Make<CDlgSysLoginPW>()},
        {CDlgUpdatingFW::IDD, Make<CDlgUpdatingFW>(static_cast<QWidget*>(nullptr))},
        {CDlgSysSettings::IDD, Make<CDlgSysSettings>()},
        {CDlgRemoteInfo::IDD, Make<CDlgRemoteInfo>()},
        {CDlgEmailSetting::IDD, Make<CDlgEmailSetting>()},
        {CDevModifyPasswd::IDD, Make<CDevModifyPasswd>()},
        {CDevManageWifi::IDD, Make<CDevManageWifi>()},
        {CDlgLanSearch::IDD, Make<CDlgLanSearch>(), [](CDialog* d) { PressSearch(d, IDOK); }},
        {CDlgFlash::IDD, [] { return std::unique_ptr<CDialog>(new CDlgFlash(LoadString(1223), 5)); }},
        {CDlgListEvent::IDD, Make<CDlgListEvent>(0)},
        {CDlgVideoPlay::IDD, Make<CDlgVideoPlay>()},
        {CDlgEventPlay::IDD, Make<CDlgEventPlay>()},
        {CDlgDevInfo::IDD, Make<CDlgDevInfo>(), [](CDialog* d) { PressSearch(d, CDlgDevInfo::IDC_BTN_SEARCH); }},
        // The pan/tilt overlay's template holds no control.
        {2025, nullptr},
    };
}

class DialogFit : public ::testing::Test {
protected:
    void SetUp() override {
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        ASSERT_TRUE(data_.isValid());
        savedAppData_ = g_csAppData;
        g_csAppData = data_.path() + QLatin1Char('/');
        previousSearch_ = devicelist::SetLanSearchFunction(&LongestFind);
    }
    void TearDown() override {
        devicelist::SetLanSearchFunction(previousSearch_);
        g_csAppData = savedAppData_;
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        SetResourceRoot(QString());
    }
    QTemporaryDir data_;
    QString savedAppData_;
    devicelist::LanSearchFunction previousSearch_ = nullptr;
};

}  // namespace

TEST_F(DialogFit, EveryTemplateHasItsDialogHere) {
    std::set<int> covered(std::begin(kPagesOfTheFrame), std::end(kPagesOfTheFrame));
    for (const Shown& s : Dialogs()) covered.insert(s.templateId);
    const QDir folder(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res/dialogs"));
    for (const QFileInfo& f : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files))
        EXPECT_TRUE(covered.count(f.baseName().toInt())) << "no fit check for dialog " << qPrintable(f.fileName());
}

TEST_F(DialogFit, EveryTextFitsAndNoControlIsOutsideOrOverAnotherInEveryLanguage) {
    for (uint16_t lang : kLanguages) {
        platform::StringTable::SetThreadUILanguage(lang);
        for (const Shown& s : Dialogs()) {
            if (!s.make) continue;
            std::unique_ptr<CDialog> dlg = s.make();
            ASSERT_TRUE(dlg->Create(nullptr)) << s.templateId << ": " << qPrintable(dlg->TemplateError());
            // Laid out in the stand-in of the dialog's font, as the program does.
            EXPECT_EQ(QFontInfo(dlg->font()).family(), QStringLiteral("Noto Sans CJK JP")) << s.templateId;
            if (s.fill) s.fill(dlg.get());
            EXPECT_EQ(fit_check::Report(dlg.get()).toStdString(), "")
                << "dialog " << s.templateId << " in language " << lang;
            KeepPicture(dlg.get(), s.templateId, lang);
            dlg->DestroyWindow();
        }
    }
}
