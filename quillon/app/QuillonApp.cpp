#include "app/QuillonApp.h"

#include "app/AboutDlg.h"
#include "app/FullScreenHandler.h"
#include "app/MainFrm.h"
#include "app/QuillonDoc.h"
#include "app/shutdown_signals.h"
#include "core/DlgSysLogin.h"
#include "core/alarm_mail.h"
#include "core/app_folders.h"
#include "core/app_profile.h"
#include "core/command_line.h"
#include "core/ctrl_enable.h"
#include "core/db_schema.h"
#include "core/sqlite_db.h"
#include "core/string_funcs.h"
#include "core/sys_settings.h"
#include "liveview/QuillonView.h"
#include "liveview/wave_out_player.h"
#include "platform/sys/ini.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal_close.h"
#include "platform/ui/resources.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::ui;

CQuillonApp theApp;
QString g_csAppPath;
_MWND_POSSIZE g_stWndPosSize;

namespace {

constexpr uint32_t kStrAppTitle = 57344;
constexpr uint32_t kMailWaitMs = 5000;
// The toolkit's shared workers only run image jobs whose callers wait for
// them, so by now they are idle; the bound keeps the exit from hanging all
// the same.
constexpr int kToolkitPoolWaitMs = 2000;

const QString kWndPosSize = QStringLiteral("WndPosSize");

constexpr uint32_t kStrNoticeCaption = 105;
constexpr uint32_t kStrDbBusyAtStart = 2122;
constexpr uint32_t kStrDbMissing = 2123;
constexpr uint32_t kStrDbNotDatabase = 2124;
constexpr uint32_t kStrDbNoTables = 2125;
constexpr uint32_t kStrCamerasLeftOut = 2126;

// What the user must hear of the start: a camera database that could not
// be read, cameras the list could not place.
QString StartNotice(CameraDbState state, const QStringList& leftOut) {
    QStringList parts;
    const QString path = CameraDbPath();
    switch (state) {
    case CameraDbState::kReady: break;
    case CameraDbState::kBusy: parts << LoadString(kStrDbBusyAtStart); break;
    case CameraDbState::kMissing: parts << FillPlaceholders(LoadString(kStrDbMissing), {path}); break;
    case CameraDbState::kNotDatabase: parts << FillPlaceholders(LoadString(kStrDbNotDatabase), {path}); break;
    case CameraDbState::kNoTables: parts << FillPlaceholders(LoadString(kStrDbNoTables), {path}); break;
    }
    if (!leftOut.isEmpty()) parts << FillPlaceholders(LoadString(kStrCamerasLeftOut), {leftOut.join(u", ")});
    return parts.join(QStringLiteral("\n\n"));
}

// A line for the tests that watch the program from outside, only when
// QUILLON_TRACE_STARTUP is set.
void Trace(const QString& line) {
    if (qEnvironmentVariableIsEmpty("QUILLON_TRACE_STARTUP")) return;
    std::fprintf(stdout, "quillon: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Holds back the toolkit's warnings while the start runs: a start that
// fails says why in one line, and one that works lets them out afterwards.
class HeldMessages {
public:
    HeldMessages() {
        held() = &messages_;
        previous_ = qInstallMessageHandler(&HeldMessages::hold);
    }
    ~HeldMessages() { release(false); }
    void release(bool replay) {
        if (!held()) return;
        qInstallMessageHandler(previous_);
        held() = nullptr;
        if (replay) {
            for (const auto& m : messages_) {
                if (previous_) previous_(m.type, QMessageLogContext(), m.text);
                else std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
            }
        }
        messages_.clear();
    }

private:
    struct Message {
        QtMsgType type;
        QString text;
    };
    static std::vector<Message>*& held() {
        static std::vector<Message>* list = nullptr;
        return list;
    }
    static void hold(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (held()) held()->push_back({type, text});
    }
    std::vector<Message> messages_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

QString CMultiInstanceCheck::MutexName() { return QStringLiteral("Windows_Router_ZEMBRO_Connect"); }

std::string CMultiInstanceCheck::ConfiguredName() {
    platform::IniFile config;
    config.load(platform::DeploymentConfigPath());
    return config.get("app", "instance_name", MutexName().toStdString());
}

bool CMultiInstanceCheck::CheckMultiInstance(std::unique_ptr<platform::SingleInstanceLock>* out, std::string* why) {
    const std::string name = ConfiguredName();
    auto lock = std::make_unique<platform::SingleInstanceLock>(name);
    if (!lock->held()) {
        if (out) out->reset();
        if (why) {
            using State = platform::SingleInstanceLock::State;
            switch (lock->state()) {
            case State::kInUse: why->clear(); break;
            case State::kBadName:
                *why = "the setting [app] instance_name of " + platform::DeploymentConfigPath() +
                       " is empty or longer than " + std::to_string(platform::SingleInstanceLock::kMaxNameBytes) +
                       " bytes: the single-instance lock cannot be taken";
                break;
            default:
                *why = "the single-instance lock named by [app] instance_name (\"" + name +
                       "\") cannot be taken: " + std::strerror(lock->error());
                break;
            }
        }
        return false;
    }
    if (out) *out = std::move(lock);
    return true;
}

CQuillonApp::CQuillonApp() { BindCommand(ID_APP_ABOUT, &CQuillonApp::OnAppAbout); }

CQuillonApp::~CQuillonApp() {
    // Static destruction: the widgets went in ExitInstance; only the lock may
    // still be held (an in-process start that never ran its exit).
    m_hMutex.reset();
}

void CQuillonApp::GetAppPath(QString& out) {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            out.clear();
            return;
        }
        if (static_cast<size_t>(n) < buf.size()) {
            const QString exe = QString::fromLocal8Bit(buf.data(), n);
            out = exe.left(exe.lastIndexOf(u'/') + 1);
            return;
        }
        buf.resize(buf.size() * 2);
    }
}

void CQuillonApp::GetAppData(QString& out) { out = DefaultAppDataFolder(); }

void CQuillonApp::CtrlEnable(CDialog* dialog, int controlId, bool enable) { ::CtrlEnable(dialog, controlId, enable); }

void CQuillonApp::InitSys() {
    g_stWndPosSize = _MWND_POSSIZE();
    g_stWndPosSize.x = GetProfileInt(kWndPosSize, QStringLiteral("x"), 0);
    g_stWndPosSize.y = GetProfileInt(kWndPosSize, QStringLiteral("y"), 0);
    g_stWndPosSize.cx = std::max(0, GetProfileInt(kWndPosSize, QStringLiteral("cx"), 0));
    g_stWndPosSize.cy = std::max(0, GetProfileInt(kWndPosSize, QStringLiteral("cy"), 0));
}

bool CQuillonApp::SysLogin() {
    CDlgSysLogin dlg;
    dlg.m_nLoginResult = 0;
    dlg.m_nMode = 0;
    dlg.DoModal();
    return dlg.m_nLoginResult == CDlgSysLogin::kLoggedIn;
}

CWnd* CQuillonApp::GetActiveView() const { return m_pMainWnd ? m_pMainWnd->GetActiveView() : nullptr; }

void CQuillonApp::OnAppAbout() {
    CAboutDlg dlg(m_pMainWnd);
    dlg.DoModal();
}

bool CQuillonApp::ClaimInstance(std::string* why) {
    if (why) why->clear();
    if (HoldsInstanceLock()) return true;
    return CMultiInstanceCheck::CheckMultiInstance(&m_hMutex, why);
}

CQuillonApp::Start CQuillonApp::InitInstance(int argc, char** argv) {
    m_csStartError.clear();
    // One copy per machine; a second one ends without a word.
    std::string lockFailure;
    if (!ClaimInstance(&lockFailure)) {
        if (lockFailure.empty()) return Start::kEnd;
        m_csStartError = QString::fromStdString(lockFailure);
        return Start::kFailed;
    }
    // The view keeps its pan/tilt overlay here from its creation on.
    CPanTiltHolder::Install(this);

    GetAppPath(g_csAppPath);
    GetAppData(g_csAppData);
    InitSys();
    // A camera database held by another program is waited for once, here:
    // every later read of the start fails at once, so the window comes up
    // and says why.
    g_SQLite3DB.clearGaveUp();
    g_SQLite3DB.setWaitOnce(true);
    CameraDbState dbState = CheckCameraDb(g_SQLite3DB, CameraDbPath());
    struct WaitOnceEnd {
        ~WaitOnceEnd() { g_SQLite3DB.setWaitOnce(false); }
    } waitOnceEnd;
    // With a settings row the fixed profile applies and the texts from here
    // on are Japanese.
    g_objSysSettings.ReadSysSettingsFromDB();
    if (m_fnAfterSettingsRead) m_fnAfterSettingsRead();

    if (!SysLogin() || m_bShutdownRequested) return Start::kEnd;

    ParseCommandLineCamera(argc, argv);

    g_objSysSettings.TopMost = 0;
    SetRegistryKey(QStringLiteral("Quillon"));

    m_pDoc = std::make_unique<CQuillonDoc>();
    if (!m_pDoc->OnNewDocument()) {
        m_csStartError = QStringLiteral("the document could not be created");
        return Start::kFailed;
    }
    m_pMainWnd = m_fnCreateFrame ? m_fnCreateFrame() : new CMainFrame;
    m_pMainWnd->SetDocument(m_pDoc.get());
    m_pMainWnd->SetApplication(this);
    if (!m_pMainWnd->Create()) {
        m_csStartError = QStringLiteral("the main window could not be created: ") + m_pMainWnd->CreateError();
        return Start::kFailed;
    }
    m_pMainWnd->InitialUpdateFrame();
    g_SQLite3DB.setWaitOnce(false);
    if (dbState == CameraDbState::kReady && g_SQLite3DB.gaveUpWaiting()) dbState = CameraDbState::kBusy;
    const QString notice =
        StartNotice(dbState, g_QuillonView ? g_QuillonView->GetVideoWndMgr().LeftOutCameras() : QStringList());
    QObject::connect(m_pMainWnd, &CMainFrame::closed, qApp, [] { QCoreApplication::exit(0); });

    // Centred on the primary screen, at its fixed size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = m_pMainWnd->GetMinTrackSize();
        m_pMainWnd->resize(size);
        m_pMainWnd->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    m_pMainWnd->show();
    m_pMainWnd->update();

    const QString title = LoadString(kStrAppTitle) + QStringLiteral(" (") + ProgramVersionText() + QStringLiteral(")");
    m_pMainWnd->setWindowTitle(title);
    Trace(QStringLiteral("window shown: ") + title);
    if (!notice.isEmpty()) {
        // Once the window is up and the event loop runs.
        if (!m_pCallContext) m_pCallContext = std::make_unique<QObject>();
        QMetaObject::invokeMethod(
            m_pCallContext.get(),
            [this, notice] {
                Trace(QStringLiteral("notice: ") + QString(notice).replace(u'\n', u' '));
                platform::ui::MessageBox(m_pMainWnd, notice, LoadString(kStrNoticeCaption),
                                         platform::ui::MB_OK | platform::ui::MB_ICONERROR);
            },
            Qt::QueuedConnection);
    }
    return m_bShutdownRequested ? Start::kEnd : Start::kRun;
}

void CQuillonApp::RequestShutdown() {
    m_bShutdownRequested = true;
    if (m_pMainWnd) m_pMainWnd->m_bCloseForced = true;
    platform::ui::EndModalDialogs();
    // The close runs once the modal loops just ended have unwound (and not
    // at all when the program ended meanwhile).
    if (!m_pCallContext) m_pCallContext = std::make_unique<QObject>();
    QMetaObject::invokeMethod(
        m_pCallContext.get(),
        [this] {
            if (m_pMainWnd && m_pMainWnd->isVisible()) m_pMainWnd->close();
            if (m_bInLoop) QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

int CQuillonApp::Run(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    ShutdownSignals shutdownSignals([this](int) { RequestShutdown(); });
    int status = 0;
    HeldMessages held;
    const Start start = InitInstance(argc, argv);
    held.release(start != Start::kFailed);
    if (start == Start::kRun && !m_bShutdownRequested) {
        m_bInLoop = true;
        QApplication::exec();
        m_bInLoop = false;
    } else if (start == Start::kFailed) {
        std::fprintf(stderr, "quillon: cannot start: %s\n", m_csStartError.toUtf8().constData());
        status = 1;
    }
    ExitInstance();
    return status;
}

void CQuillonApp::ExitInstance() {
    // The frame takes the view, and with it the live-view manager and every
    // camera session.
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    m_pDoc.reset();
    m_pCallContext.reset();
    // The tiles scaled their pictures on the toolkit's shared workers; they
    // are told to end here, not left to the toolkit's static clean-up.
    QThreadPool::globalInstance()->waitForDone(kToolkitPoolWaitMs);
    WaitForMailSends(kMailWaitMs);
    WIN_Audio_close();
    g_SQLite3DB.close();
    g_SQLite3EventDB.close();
    if (&CPanTiltHolder::Current() == this) CPanTiltHolder::Install(nullptr);
    m_hMutex.reset();
}
