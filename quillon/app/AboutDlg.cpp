/*
 * Fills the about dialog with the program, platform and library versions from string-table
 * templates, and opens configured store pages when its two links are clicked.
 */
#include "app/AboutDlg.h"

#include "halbrisk/session.h"
#include "platform/sys/ini.h"
#include "platform/sys/shell.h"
#include "platform/ui/link_ctrl.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kStrAbout = 1471;
constexpr uint32_t kStrOk = 1472;
constexpr uint32_t kStrProgramVersion = 1473;
constexpr uint32_t kStrNimbVersion = 1474;
constexpr uint32_t kStrRavioVersion = 1475;
constexpr uint32_t kStrNotice = 1476;
constexpr uint32_t kStrHalbriskVersion = 1477;

// Opens a store page named in the configuration, through the desktop, only
// when it is a web address.
void OpenConfiguredPage(const char* key) {
    platform::IniFile config;
    config.load(platform::DeploymentConfigPath());
    const std::string url = config.get("about", key, "");
    // rfind at position zero is a prefix test; any other value, including a missing key's empty
    // default, opens nothing.
    if (url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0) platform::Shell().Open(url);
}

// The string table's "%s" with its value.
QString WithValue(const QString& text, const QString& value) {
    QString out = text;
    const qsizetype at = out.indexOf(QStringLiteral("%s"));
    // Only the first "%s" is replaced; text without one comes back unchanged.
    return at < 0 ? out : out.replace(at, 2, value);
}

}  // namespace

QString VersionText(uint32_t v) {
    return QString::asprintf("%d.%d.%d.%d", int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

QString ProgramVersionText() { return QString::asprintf("%d.%d.%d.%d", 1, 0, 0, 6); }

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(IDD, pParent) {
    // Each link's click notification goes to a handler that looks up its own configuration key.
    BindNotify(IDC_LINK_ANDROID, NM_CLICK, &CAboutDlg::OnClickAndroid);
    BindNotify(IDC_LINK_IOS, NM_CLICK, &CAboutDlg::OnClickIos);
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemString(0, kStrAbout);
    SetDlgItemString(IDOK, kStrOk);
    // Starts at zero, so an entry the call leaves unset shows as 0.0.0.0.
    uint32_t platformVersions[2] = {0, 0};
    apiGetNIMBVer(platformVersions, 2);
    SetDlgItemText(32125, WithValue(LoadStr(kStrProgramVersion), ProgramVersionText()));
    SetDlgItemText(32127, WithValue(LoadStr(kStrNimbVersion), VersionText(platformVersions[0])));
    SetDlgItemText(32129, WithValue(LoadStr(kStrRavioVersion), VersionText(platformVersions[1])));
    SetDlgItemText(32134, WithValue(LoadStr(kStrHalbriskVersion), VersionText(apiGetVersion())));
    SetDlgItemString(32132, kStrNotice);
    return true;
}

void CAboutDlg::OnClickAndroid() { OpenConfiguredPage("android_url"); }
void CAboutDlg::OnClickIos() { OpenConfiguredPage("ios_url"); }
