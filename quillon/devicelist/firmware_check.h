// The camera list page's firmware check and countdown, as a module of its
// own. The page arms the check for the selected camera (when it selects one,
// and once in its start-up pass); two seconds later the check looks at the
// slot, and again every two seconds while the slot's video has not started
// or its device information has not come. Then it runs once to its end:
//
//   1. the camera on the local network (a LAN search for its UID; answers
//      naming different addresses for it end the check);
//   2. no check for a camera that reports major version 0;
//   3. the update description for its model from the update server
//      ([http] update_host; none configured ends the check here);
//   4. a newer version by number (CompareFirmware), a URL of at most 127
//      bytes and an MD5 checksum of at most 32 before anything is asked;
//   5. the user's OK in a message box on the host window;
//   6. below v1.30: the file downloaded into the data folder, checked
//      against the checksum and uploaded to the camera's web server;
//      otherwise the upgrade command 0x8010 sent through the slot (a send
//      that fails starts nothing);
//   7. a countdown pop-up on the main window: one second after arming it
//      shows 200, then 199 ... 1, one a second, and the tick after 1 closes
//      it.
//
// The LAN search and the HTTP exchanges run on a worker thread; the check
// goes on from their completion, queued to the GUI thread, so the window
// keeps painting during a long upload. A worker touches only its own copy
// of what it needs. The module owns its worker: destroyed mid-exchange, it
// abandons an HTTP exchange (within about a second; a download keeps
// nothing), waits for a LAN search to reach its time-out, joins the worker
// and drops the result.
//
// Timers 4002 (the check) and 4003 (the countdown) are the host window's:
// its OnTimer passes them to OnTimer here. GUI thread only.
#pragma once

#include "core/http_request.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform::ui {
class CWnd;
}
class CDevInfo;
class CDlgUpdatingFW;

class CFirmwareCheck {
public:
    static constexpr int kCheckTimer = 4002;
    static constexpr int kCountdownTimer = 4003;
    static constexpr unsigned kCheckDelayMs = 2000;
    static constexpr unsigned kCountdownSeconds = 200;
    // The name the worker thread carries while a stage runs off the GUI thread.
    static constexpr const char* kWorkerThreadName = "fw-check";

    // How a check ended (handed to the completion callback), or the end of a
    // countdown.
    enum class Outcome {
        NoUid,             // the slot has no UID: no later check
        NotOnLan,          // no LAN answer with an address for the UID
        AmbiguousOnLan,    // LAN answers named different addresses for it
        MajorZero,         // the camera reports major version 0
        FetchFailed,       // no update description (none configured, or the exchange failed)
        NoNewer,           // the server offers nothing newer (or names no version)
        BadDescription,    // a newer version, but the URL or checksum is missing or too long
        Declined,          // the user did not answer OK
        DownloadFailed,
        ChecksumMismatch,  // the downloaded file is not the one described: not uploaded
        UploadFailed,
        CommandFailed,     // the upgrade command could not be sent
        CountdownStarted,  // the upload or the command went out; the countdown runs
        CountdownEnded,    // the pop-up closed
    };

    struct Settings {
        HttpSettings http = HttpSettings::Load();
        QString dataFolder;          // where cameraFW.bin is downloaded to
        int lanSearchTimeoutMs = 2000;
    };

    // host: the window whose timers and message boxes serve the check;
    // mainWindow: the countdown pop-up's parent; onDone: called at each end
    // (may be empty).
    CFirmwareCheck(platform::ui::CWnd* host, QWidget* mainWindow, Settings settings,
                   std::function<void(Outcome)> onDone = {});
    // Ends the pop-up and the timers; an exchange under way is abandoned and
    // its worker joined (at most the LAN search's time-out).
    ~CFirmwareCheck();
    CFirmwareCheck(const CFirmwareCheck&) = delete;
    CFirmwareCheck& operator=(const CFirmwareCheck&) = delete;

    // Whether a check may be armed now: none runs, the countdown is neither
    // armed nor showing.
    bool CanArm() const;
    // Arms the check for this slot (timer 4002, once, after 2 s; a check
    // armed before is replaced) when CanArm; false when it did not arm.
    bool Arm(CDevInfo* slot);
    // The host's timers; false for an id that is not the module's.
    bool OnTimer(int id);

    bool IsRunning() const { return m_bRunning; }
    bool IsCheckArmed() const;
    bool IsCountdownArmed() const;
    CDlgUpdatingFW* Popup() const { return m_pDlgUpdatingFW.get(); }
    unsigned Countdown() const { return m_nCountdown; }

    // The update description's three values, cut from its text.
    struct Description {
        QString version, url, checksum;
    };
    static Description ParseDescription(const QString& xml);
    // Lower-case hex MD5 of a file; empty when it cannot be read.
    static QString FileMd5Hex(const QString& path);

private:
    struct Link;
    void RunCheck();
    void OnLanResult(bool found, bool ambiguous, const QString& ip);
    void OnDescription(bool ok, const Description& d);
    void OnInstalled(Outcome outcome);
    void ArmCountdown();
    void Tick();
    void End(Outcome outcome);
    void EndPopup();
    // Runs work on a worker; its result function then runs on the GUI thread
    // unless this module is gone by then.
    void OffThread(std::function<std::function<void()>()> work);
    void JoinWorker();

    platform::ui::CWnd* m_pHost;
    QWidget* m_pMainWnd;
    Settings m_settings;
    std::function<void(Outcome)> m_onDone;
    std::shared_ptr<Link> m_link;
    std::unique_ptr<QObject> m_receiver;  // queued continuations run in its context
    std::thread m_worker;                 // the stage running off the GUI thread, if any

    CDevInfo* m_pSlot = nullptr;
    bool m_bRunning = false;
    // What the running check read from the slot when it began.
    QString m_csUID, m_csModel, m_csIP;
    uint32_t m_nFirmwareField = 0;
    Description m_desc;

    std::unique_ptr<CDlgUpdatingFW> m_pDlgUpdatingFW;
    unsigned m_nCountdown = kCountdownSeconds;
};
