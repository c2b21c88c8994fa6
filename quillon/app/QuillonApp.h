// The application object: it carries the program from the QApplication made
// in main to its event loop and back out. InitInstance refuses a second
// copy, finds the program and data folders, reads the window position and
// the settings row, runs the login, takes the camera of the command line,
// creates the document and the main frame and shows the window with its
// title. ExitInstance is the one way out, after a close, a termination
// signal or a failed start: the frame and the view go (releasing every
// camera session), mail still being sent gets at most 5 s, then wave-out,
// the databases and the single-instance lock close. No thread of the
// program is left when it returns.
#pragma once

#include "liveview/pan_tilt_holder.h"
#include "platform/sys/single_instance.h"
#include "platform/ui/wnd.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CMainFrame;
class QObject;
class CQuillonDoc;
class QDialog;
namespace platform::ui {
class CDialog;
}

// The window rectangle stored in the profile ("WndPosSize").
struct _MWND_POSSIZE {
    int32_t x = 0, y = 0, cx = 0, cy = 0;
};

// The executable's folder, with a trailing '/'.
extern QString g_csAppPath;
extern _MWND_POSSIZE g_stWndPosSize;

// The one-copy-per-machine check. The lock's name is [app] instance_name of
// the deployment configuration, by default MutexName().
class CMultiInstanceCheck {
public:
    // True when this is the only running copy; the held lock goes to *out.
    // When false, *why is empty when another copy holds the lock, else one
    // line that names the setting (a name that cannot be a lock's, or the
    // system's refusal).
    static bool CheckMultiInstance(std::unique_ptr<platform::SingleInstanceLock>* out, std::string* why = nullptr);
    static QString MutexName();
    static std::string ConfiguredName();
};

// The application object is also the holder of the shared pan/tilt overlay
// (m_pPanTiltDlg, from CPanTiltHolder): it installs itself when it starts.
class CQuillonApp : public platform::ui::CCmdTarget, public CPanTiltHolder {
public:
    enum { ID_APP_ABOUT = 57664 };

    // How InitInstance ended: the event loop runs; the program ends quietly
    // (a second copy, a cancelled login, a shut-down request); or the start
    // failed (StartError() says why).
    enum class Start { kRun, kEnd, kFailed };

    CQuillonApp();
    ~CQuillonApp() override;
    CQuillonApp(const CQuillonApp&) = delete;
    CQuillonApp& operator=(const CQuillonApp&) = delete;

    // The whole life of the program after the QApplication is made: start,
    // event loop, shut-down. Returns the exit status: 0 after a close, a
    // second copy or a cancelled login; 1 after a failed start, which
    // writes one line on stderr. Termination signals shut it down cleanly.
    int Run(int argc, char** argv);

    // The single-instance check on its own, so that main can run it before
    // the toolkit starts: a second copy then ends at once. False: another
    // copy runs (*why empty) or the lock cannot be taken (*why says why).
    bool ClaimInstance(std::string* why = nullptr);

    Start InitInstance(int argc, char** argv);
    void ExitInstance();
    const QString& StartError() const { return m_csStartError; }

    // Ends every modal dialog as Cancel and closes the main window without
    // the exit confirmation; the event loop then ends. Safe to call at any
    // point of start-up (the start then ends).
    void RequestShutdown();
    bool ShutdownRequested() const { return m_bShutdownRequested; }

    void OnAppAbout();
    bool SysLogin();
    void InitSys();
    static void GetAppPath(QString& out);
    static void GetAppData(QString& out);
    static void CtrlEnable(platform::ui::CDialog* dialog, int controlId, bool enable);
    // The view of the main window (null before it exists).
    platform::ui::CWnd* GetActiveView() const;

    CMainFrame* MainFrame() const { return m_pMainWnd; }
    CQuillonDoc* Document() const { return m_pDoc.get(); }
    bool HoldsInstanceLock() const { return m_hMutex && m_hMutex->held(); }

    // Tests: runs after the settings row was read (to change settings in
    // memory), and makes the main frame in place of the program's own.
    std::function<void()> m_fnAfterSettingsRead;
    std::function<CMainFrame*()> m_fnCreateFrame;

private:
    std::unique_ptr<platform::SingleInstanceLock> m_hMutex;
    // The context of the application's queued calls: they go with it.
    std::unique_ptr<QObject> m_pCallContext;
    CMainFrame* m_pMainWnd = nullptr;
    std::unique_ptr<CQuillonDoc> m_pDoc;
    QString m_csStartError;
    bool m_bShutdownRequested = false;
    bool m_bInLoop = false;
};

extern CQuillonApp theApp;
