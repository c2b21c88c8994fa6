/*
 * Checks whether the camera of one slot has newer firmware and installs it in stages, with the
 * blocking stages run off the GUI thread. Arm starts a delay timer on the host; RunCheck waits for
 * video and device information, then a worker searches the LAN for the camera's UID and another
 * fetches the update description. After the user agrees, either a command goes to the camera or a
 * worker downloads, verifies and uploads the file, and a one-second countdown with a popup
 * follows. Each worker returns a continuation that is queued to a receiver reached through the
 * shared Link, and the destructor nulls it before joining. Every path ends in End, which clears
 * m_bRunning and reports an Outcome.
 */
#include "devicelist/firmware_check.h"

#include "core/firmware_version.h"
#include "devicelist/DlgUpdatingFW.h"
#include "halbrisk/session.h"
#include "liveview/dev_info.h"
#include "liveview/ioctrl_catalogue.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMetaObject>
#include <QSet>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNewFirmware = 2020;
constexpr uint32_t kStrAppTitle = 57344;
// Bounds both the search buffer and the loop over the count the search reports.
constexpr int kMaxLanResults = 32;
// Limits of the upgrade command's URL and checksum fields, in UTF-8 bytes.
constexpr int kMaxUrlBytes = 127;
constexpr int kMaxChecksumBytes = 32;
const QString kFirmwareFile = QStringLiteral("cameraFW.bin");

}  // namespace

// Where a worker hands its result: the receiver while the module lives,
// null once it is being destroyed; and the flag that abandons the worker's
// HTTP exchange then.
struct CFirmwareCheck::Link {
    std::mutex mutex;
    QObject* receiver = nullptr;
    std::atomic<bool> cancel{false};
};

// Link is held by a shared pointer and captured by each worker; m_receiver is created on the
// constructing thread, so continuations queued to it run there.
CFirmwareCheck::CFirmwareCheck(CWnd* host, QWidget* mainWindow, Settings settings, std::function<void(Outcome)> onDone)
    : m_pHost(host),
      m_pMainWnd(mainWindow),
      m_settings(std::move(settings)),
      m_onDone(std::move(onDone)),
      m_link(std::make_shared<Link>()),
      m_receiver(std::make_unique<QObject>()) {
    m_link->receiver = m_receiver.get();
}

CFirmwareCheck::~CFirmwareCheck() {
    {
        // The receiver is cleared under the mutex: a worker finishing now has either queued its
        // continuation already, which goes with m_receiver below, or sees null and queues nothing.
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->receiver = nullptr;
    }
    // An HTTP exchange under way ends within about a second; a LAN search
    // cannot be cut short but ends with its time-out.
    m_link->cancel = true;
    JoinWorker();
    // Continuations already queued go with their receiver.
    m_receiver.reset();
    if (m_pHost) {
        m_pHost->KillTimer(kCheckTimer);
        m_pHost->KillTimer(kCountdownTimer);
    }
    EndPopup();
}

// The armed state is read from the host's timers rather than kept here.
bool CFirmwareCheck::IsCheckArmed() const { return m_pHost && m_pHost->HasTimer(kCheckTimer); }
bool CFirmwareCheck::IsCountdownArmed() const { return m_pHost && m_pHost->HasTimer(kCountdownTimer); }

// Arming is refused while a check runs, the countdown ticks or the popup is up.
bool CFirmwareCheck::CanArm() const { return !m_bRunning && !IsCountdownArmed() && !m_pDlgUpdatingFW; }

bool CFirmwareCheck::Arm(CDevInfo* slot) {
    if (!m_pHost || !CanArm()) return false;
    // Killing first restarts the delay when already armed, so arming again moves the check later
    // and replaces the slot.
    m_pHost->KillTimer(kCheckTimer);
    m_pSlot = slot;
    m_pHost->SetTimer(kCheckTimer, kCheckDelayMs);
    return true;
}

bool CFirmwareCheck::OnTimer(int id) {
    if (id == kCheckTimer) {
        // The check timer is stopped on its first firing; RunCheck sets it again itself when it
        // must retry.
        m_pHost->KillTimer(kCheckTimer);
        RunCheck();
        return true;
    }
    if (id == kCountdownTimer) {
        Tick();
        return true;
    }
    return false;
}

void CFirmwareCheck::End(Outcome outcome) {
    m_bRunning = false;
    if (m_onDone) m_onDone(outcome);
}

void CFirmwareCheck::JoinWorker() {
    if (m_worker.joinable()) m_worker.join();
}

void CFirmwareCheck::OffThread(std::function<std::function<void()>()> work) {
    // A check runs one stage at a time: the worker before this one handed
    // over its result and is at most finishing its last instructions.
    JoinWorker();
    // The thread captures the shared Link rather than relying on this for delivery; the
    // continuation is queued only while the receiver is set, checked under the lock.
    m_worker = std::thread([link = m_link, work = std::move(work)] {
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        std::function<void()> then = work();
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->receiver) QMetaObject::invokeMethod(link->receiver, std::move(then), Qt::QueuedConnection);
    });
}

void CFirmwareCheck::RunCheck() {
    // Until the video runs and the device information has come, look again
    // later.
    if (!m_pSlot || !m_pSlot->IsStartVideo()) {
        m_pHost->SetTimer(kCheckTimer, kCheckDelayMs);
        return;
    }
    const ioctrl::DeviceInfoResp info = m_pSlot->DevInfoRecord();
    m_csModel = QString::fromUtf8(info.Model());
    if (m_csModel.isEmpty()) {
        m_pHost->SetTimer(kCheckTimer, kCheckDelayMs);
        return;
    }
    m_csUID = m_pSlot->GetUID();
    // A missing UID ends the check instead of retrying it.
    if (m_csUID.isEmpty()) return End(Outcome::NoUid);
    m_nFirmwareField = info.firmware;
    // Set only once a worker is about to start; End clears it.
    m_bRunning = true;

    const QString uid = m_csUID;
    const int timeoutMs = m_settings.lanSearchTimeoutMs;
    OffThread([this, uid, timeoutMs]() -> std::function<void()> {
        std::vector<__st_LanSearchInfo> results(kMaxLanResults);
        const int32_t n = apiGetLanObj(results.data(), kMaxLanResults, timeoutMs);
        QSet<QString> addresses;
        // A negative n runs no iterations, and the min keeps a larger count inside the buffer.
        for (int32_t i = 0; i < std::min<int32_t>(n, kMaxLanResults); ++i) {
            // strnlen is bounded by the field size, so a field that fills its array without a NUL
            // is still read safely.
            const QString found = QString::fromUtf8(results[i].UID, int(strnlen(results[i].UID, sizeof results[i].UID)));
            const QString ip = QString::fromUtf8(results[i].IP, int(strnlen(results[i].IP, sizeof results[i].IP)));
            // The UID is compared ignoring case and only entries with an IP count; the set folds
            // repeats of one address, so a device answering twice is not ambiguous.
            if (found.compare(uid, Qt::CaseInsensitive) == 0 && !ip.isEmpty()) addresses.insert(ip);
        }
        const bool found = !addresses.isEmpty();
        const bool ambiguous = addresses.size() > 1;
        const QString ip = found ? *addresses.begin() : QString();
        return [this, found, ambiguous, ip] { OnLanResult(found, ambiguous, ip); };
    });
}

void CFirmwareCheck::OnLanResult(bool found, bool ambiguous, const QString& ip) {
    if (!found) return End(Outcome::NotOnLan);
    // Two devices claiming one UID: which one would take the firmware is
    // unknown, so neither does.
    if (ambiguous) return End(Outcome::AmbiguousOnLan);
    m_csIP = ip;
    const FirmwareVersion version = CameraFirmwareVersion(m_nFirmwareField);
    // A major version of 0 ends the check before any network request.
    if (version.major == 0) return End(Outcome::MajorZero);

    const QString uri = CHttpRequest::UpdateDescriptionURI(m_csModel);
    const HttpSettings http = m_settings.http;
    // A missing host or URI counts as a fetch failure without starting a worker.
    if (http.updateHost.isEmpty() || uri.isEmpty()) return End(Outcome::FetchFailed);
    OffThread([this, http, uri, cancel = &m_link->cancel]() -> std::function<void()> {
        CHttpRequest request(http);
        // The flag lives in the shared Link; the destructor sets it before joining, so the join
        // only waits for the exchange to notice it.
        request.SetCancelFlag(cancel);
        QString text;
        const bool ok = request.GetHttpData(http.updateHost, uri, &text);
        const Description d = ok ? ParseDescription(text) : Description{};
        return [this, ok, d] { OnDescription(ok, d); };
    });
}

CFirmwareCheck::Description CFirmwareCheck::ParseDescription(const QString& xml) {
    Description d;
    d.version = CHttpRequest::PickoutValue(xml, QStringLiteral("<version>"), QStringLiteral("</version>"));
    d.url = CHttpRequest::PickoutValue(xml, QStringLiteral("<url>"), QStringLiteral("</url>"));
    d.checksum = CHttpRequest::PickoutValue(xml, QStringLiteral("<checksum>"), QStringLiteral("</checksum>"));
    return d;
}

// An unreadable file gives an empty string, which cannot equal the checksum that was already
// required to be non-empty, so it ends as a mismatch.
QString CFirmwareCheck::FileMd5Hex(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f)) return QString();
    return QString::fromLatin1(hash.result().toHex());
}

void CFirmwareCheck::OnDescription(bool ok, const Description& d) {
    if (!ok) return End(Outcome::FetchFailed);
    // The offer chooses between nothing, sending the camera the upgrade command, and downloading
    // and uploading the file from here.
    const FirmwareOffer offer = CompareFirmware(CameraFirmwareVersion(m_nFirmwareField), d.version);
    if (offer == FirmwareOffer::None) return End(Outcome::NoNewer);
    // Nothing is offered that could not be carried out: both values are
    // needed by either path and must fit the command's fields.
    const qsizetype urlBytes = d.url.toUtf8().size(), sumBytes = d.checksum.toUtf8().size();
    if (urlBytes == 0 || urlBytes > kMaxUrlBytes || sumBytes == 0 || sumBytes > kMaxChecksumBytes)
        return End(Outcome::BadDescription);
    m_desc = d;

    const QString text = QString(LoadString(kStrNewFirmware)).replace(QStringLiteral("%s"), d.version);
    if (MessageBox(m_pHost->Widget(), text, LoadString(kStrAppTitle), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return End(Outcome::Declined);

    if (offer == FirmwareOffer::SendCommand) {
        // The slot may have lost its camera, or been given another one,
        // while the box was open.
        const ioctrl::Bytes record = ioctrl::SetFwUpgradeReq(d.url.toStdString(), d.checksum.toStdString());
        if (!m_pSlot || m_pSlot->GetUID() != m_csUID || m_pSlot->SendIOCtrl(ioctrl::SETFWUPGRADE_REQ, record) != 0)
            return End(Outcome::CommandFailed);
        return OnInstalled(Outcome::CountdownStarted);
    }

    const HttpSettings http = m_settings.http;
    const QString target = m_settings.dataFolder + u'/' + kFirmwareFile;
    const QString ip = m_csIP;
    OffThread([this, http, d, target, ip, cancel = &m_link->cancel]() -> std::function<void()> {
        CHttpRequest request(http);
        request.SetCancelFlag(cancel);
        Outcome outcome = Outcome::CountdownStarted;
        QString reply;
        // Each step runs only if the one before succeeded, and the first failure sets the outcome:
        // a download that completes but hashes differently ends in ChecksumMismatch with no
        // upload.
        if (!request.GetHttpFile(d.url, target)) outcome = Outcome::DownloadFailed;
        else if (FileMd5Hex(target).compare(d.checksum, Qt::CaseInsensitive) != 0) outcome = Outcome::ChecksumMismatch;
        else if (!request.UpdateFW(ip, target, &reply)) outcome = Outcome::UploadFailed;
        return [this, outcome] { OnInstalled(outcome); };
    });
}

void CFirmwareCheck::OnInstalled(Outcome outcome) {
    if (outcome != Outcome::CountdownStarted) return End(outcome);
    // The countdown is armed before End runs, so when onDone is called IsCountdownArmed is already
    // true and CanArm refuses a new check.
    ArmCountdown();
    End(Outcome::CountdownStarted);
}

void CFirmwareCheck::ArmCountdown() {
    // Killing first means a second arming restarts the one-second period instead of adding a
    // timer.
    m_pHost->KillTimer(kCountdownTimer);
    m_pHost->SetTimer(kCountdownTimer, 1000);
}

void CFirmwareCheck::Tick() {
    // Starting from N, the popup shows N down to 1; the tick after it finds 0, stops the timer,
    // resets the count for a later run, closes the popup and reports CountdownEnded.
    if (m_nCountdown == 0) {
        m_pHost->KillTimer(kCountdownTimer);
        m_nCountdown = kCountdownSeconds;
        EndPopup();
        if (m_onDone) m_onDone(Outcome::CountdownEnded);
        return;
    }
    if (!m_pDlgUpdatingFW) {
        // The popup is created at the first tick and reused; it is shown only if Create succeeded,
        // but SetMessage is called on it regardless.
        m_pDlgUpdatingFW = std::make_unique<CDlgUpdatingFW>(m_pMainWnd);
        if (m_pDlgUpdatingFW->Create(m_pMainWnd)) {
            m_pDlgUpdatingFW->MoveCenter();
            m_pDlgUpdatingFW->show();
        }
    }
    m_pDlgUpdatingFW->SetMessage(m_nCountdown);
    --m_nCountdown;
}

void CFirmwareCheck::EndPopup() {
    if (!m_pDlgUpdatingFW) return;
    m_pDlgUpdatingFW->DestroyWindow();
    m_pDlgUpdatingFW.reset();
}
