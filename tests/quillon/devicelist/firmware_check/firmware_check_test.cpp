// The firmware check end to end: camsim at a version, found by a real LAN
// search, the update description and the firmware from the Python update
// server, the user's answer through the message-box answerer, the upload to
// camsim's web server or the upgrade command through the real slot, and the
// countdown pop-up on a window clock run 100 times faster.
#include "manager_fixture.h"

#include "devicelist/DlgUpdatingFW.h"
#include "devicelist/firmware_check.h"
#include "http_test_server.h"
#include "lan_answerer.h"
#include "live_threads.h"
#include "platform/sys/ini.h"
#include "platform/sys/string_table.h"
#include "platform/ui/message_box.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

using namespace mgrtest;
using platform::ui::MessageBoxRequest;
using quillon::test::WorldCamera;
using Outcome = CFirmwareCheck::Outcome;

namespace {

constexpr const char* kModel = "QX-1";
constexpr const char* kDescriptionPath = "/update/QX-1/app/QX-1.xml";

std::string FirmwareBytes(const std::string& version) {
    std::string f = "CAMSIM-FW 1\nversion=" + version + "\n";
    for (int i = 0; i < 2000; ++i) f += char('a' + i % 26);
    return f;
}

QString Md5(const std::string& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex());
}

// The files in folder whose names begin with prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// The camera list page's part: its timers go to the check, and it notes
// what the pop-up shows after every countdown tick.
class HostWnd : public QWidget, public platform::ui::CWnd {
public:
    HostWnd() : CWnd(this) {}
    CFirmwareCheck* check = nullptr;
    std::vector<QString> shown;  // after each tick of 4003: the pop-up's text, "" once closed
    void OnTimer(int id) override {
        if (!check || !check->OnTimer(id)) return;
        if (id == CFirmwareCheck::kCountdownTimer) {
            CDlgUpdatingFW* p = check->Popup();
            shown.push_back(p ? p->GetDlgItemText(CDlgUpdatingFW::IDC_MESSAGE) : QString());
        }
    }
};

class FirmwareCheckTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        platform::StringTable::instance().setFolder(QUILLON_SOURCE_DIR "/quillon/res/strings");
        platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
        platform::ui::CWnd::SetTimerScale(0.01);
        ASSERT_TRUE(server_.started());
        platform::IniFile ini;
        ASSERT_TRUE(ini.load(platform::DeploymentConfigPath()));
        lanPort_ = ini.getInt("platform", "lan_search_port", 0);
        ASSERT_NE(lanPort_, 0);
        std::ofstream(platform::DeploymentConfigPath(), std::ios::app)
            << "[http]\nupdate_host=127.0.0.1\nport=" << server_.port() << "\n";
    }
    void TearDown() override {
        check_.reset();
        host_.reset();
        main_.reset();
        platform::ui::CWnd::SetTimerScale(1);
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        ManagerTest::TearDown();
    }

    // camsim at this firmware, answering LAN searches, with its web server
    // (on a port of its own, which the configuration then names).
    WorldCamera* Camera(const std::string& firmware, bool onLan = true) {
        std::vector<std::string> extra = {"--size", "160x120", "--fps", "10", "--web-port", "0",
                                          "--web-user", "admin", "--web-password", "web-pw-1",
                                          "--fw-store", world_->root() + "/kept.bin"};
        if (onLan) extra.insert(extra.end(), {"--lan-port", std::to_string(lanPort_)});
        WorldCamera* cam = world_->startCamera({{"model", kModel}, {"firmware", firmware}, {"fw_reboot_ms", "300"}}, extra);
        EXPECT_NE(cam, nullptr);
        if (cam)
            std::ofstream(platform::DeploymentConfigPath(), std::ios::app)
                << "[camera_web]\nport=" << cam->process.webPort() << "\nuser=admin\npassword=web-pw-1\n";
        return cam;
    }
    // Slot 0 connected with video and the camera's device information.
    CDevInfo& Connected(WorldCamera& cam) {
        world_->addDevice(cam, 0, QStringLiteral("Gate"));
        Make();
        Place(0);
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        EXPECT_EQ(s.ConnectDev(0, true), 0);
        EXPECT_TRUE(WaitFor([&] { return s.IsStartVideo() && !s.DevInfoRecord().Model().empty(); }));
        return s;
    }
    // The description the update server gives, and the firmware it serves.
    // trickleMs: the firmware goes out in 64-byte pieces, one every trickleMs.
    void Serve(const QString& version, const QString& url, const QString& checksum, const std::string& firmware,
               bool withUrl = true, int trickleMs = 0) {
        QString xml = QStringLiteral("<update><version>%1</version>").arg(version);
        if (withUrl) xml += QStringLiteral("<url>%1</url>").arg(url);
        xml += QStringLiteral("<checksum>%1</checksum></update>").arg(checksum);
        QJsonObject routes;
        routes[kDescriptionPath] = QJsonObject{{"body", xml}};
        QJsonObject file{{"body", QString::fromStdString(firmware)}};
        if (trickleMs > 0) file["trickle_ms"] = trickleMs;
        routes["/fw/cam.bin"] = file;
        server_.setRoutes(QJsonDocument(routes).toJson().toStdString());
    }
    void MakeCheck(CDevInfo&) {
        main_ = std::make_unique<QWidget>();
        main_->setGeometry(100, 100, 800, 600);
        host_ = std::make_unique<HostWnd>();
        CFirmwareCheck::Settings settings;
        settings.dataFolder = QString::fromStdString(world_->root());
        check_ = std::make_unique<CFirmwareCheck>(host_.get(), main_.get(), settings,
                                                  [this](Outcome o) { outcomes_.push_back(o); });
        host_->check = check_.get();
    }
    // Arms the check and waits for its next outcome.
    std::optional<Outcome> RunCheck(CDevInfo& slot) {
        const size_t before = outcomes_.size();
        if (!check_->Arm(&slot)) return std::nullopt;
        if (!WaitFor([&] { return outcomes_.size() > before; }, 30000)) return std::nullopt;
        return outcomes_.back();
    }
    size_t DescriptionRequests() const {
        size_t n = 0;
        for (const std::string& r : server_.requests())
            if (r.rfind(std::string("GET ") + kDescriptionPath, 0) == 0) ++n;
        return n;
    }

    quillon_test::HttpTestServer server_;
    int lanPort_ = 0;
    std::unique_ptr<QWidget> main_;
    std::unique_ptr<HostWnd> host_;
    std::unique_ptr<CFirmwareCheck> check_;
    std::vector<Outcome> outcomes_;
    std::vector<MessageBoxRequest> boxes_;
    std::function<int(const MessageBoxRequest&)> answer_ = [](const MessageBoxRequest&) { return platform::ui::IDOK; };
    platform::ui::ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& r) {
        boxes_.push_back(r);
        return answer_(r);
    }};
};

}  // namespace

TEST_F(FirmwareCheckTest, BelowV130TheFileIsDownloadedCheckedAndUploadedThenTheCountdownRuns) {
    WorldCamera* cam = Camera("1.29.0.0");
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("1.31.0.0");
    Serve(QStringLiteral("v1.31"), QStringLiteral("http://127.0.0.1/fw/cam.bin"), Md5(fw), fw);

    // The GUI thread keeps running while the LAN search (2 s) and the
    // exchanges go on: the longest gap between its ticks stays short.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (check_->IsRunning()) longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start(10);
    ASSERT_EQ(RunCheck(s), Outcome::CountdownStarted);
    ticker.stop();
    EXPECT_LT(longestGap, 1000) << "the GUI thread waited for the check";
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, QStringLiteral("ホロミ"));
    EXPECT_TRUE(boxes_[0].text.contains(QStringLiteral("「v1.31」"))) << boxes_[0].text.toStdString();
    EXPECT_EQ(boxes_[0].type, platform::ui::MB_OKCANCEL | platform::ui::MB_ICONINFORMATION);
    EXPECT_EQ(quillon::test::readFile(world_->root() + "/kept.bin"), fw) << "the camera keeps the served bytes";
    EXPECT_EQ(quillon::test::readFile(world_->root() + "/cameraFW.bin"), fw);

    // Nothing arms a check while the countdown is armed, its first second
    // included, or while it shows.
    EXPECT_FALSE(check_->Arm(&s));
    ASSERT_TRUE(WaitFor([&] { return check_->Popup() != nullptr; }, 10000));
    EXPECT_FALSE(check_->Arm(&s));

    ASSERT_TRUE(WaitFor([&] { return outcomes_.back() == Outcome::CountdownEnded; }, quillon::test::scaledMs(20000)));
    ASSERT_EQ(host_->shown.size(), 201u);
    for (unsigned tick = 1; tick <= 200; ++tick)
        ASSERT_TRUE(host_->shown[tick - 1].contains(QStringLiteral("残り %1秒").arg(201 - tick)))
            << tick << ": " << host_->shown[tick - 1].toStdString();
    EXPECT_TRUE(host_->shown[200].isEmpty()) << "tick 201 closes the pop-up";
    EXPECT_EQ(check_->Popup(), nullptr);
    EXPECT_FALSE(check_->IsCountdownArmed());

    // The camera comes back at v1.31; the next selection offers nothing.
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }, 20000)) << "the camera restarted";
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    ASSERT_TRUE(WaitFor([&] { return s.IsStartVideo() && s.DevInfoRecord().firmware == 0x011F0000u; }));
    EXPECT_EQ(RunCheck(s), Outcome::NoNewer);
    EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(FirmwareCheckTest, FromV130TheUpgradeCommandTellsTheCameraWhereToFetch) {
    WorldCamera* cam = Camera("1.30.0.0");
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("2.1.0.0");
    const QString url = QStringLiteral("http://127.0.0.1:%1/fw/cam.bin").arg(server_.port());
    Serve(QStringLiteral("v1.31"), url, Md5(fw).toUpper(), fw);

    ASSERT_EQ(RunCheck(s), Outcome::CountdownStarted);
    EXPECT_EQ(boxes_.size(), 1u);
    // The command is on its way once sent; the camera logs it when it comes.
    ASSERT_TRUE(WaitFor([&] { return !cam->commandsOfType(0x8010).empty(); }, 10000));
    const auto sent = cam->commandsOfType(0x8010);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.size(), 162u);
    std::vector<uint8_t> want(162, 0);
    const std::string u = url.toStdString(), m = Md5(fw).toUpper().toStdString();
    std::copy(u.begin(), u.end(), want.begin());
    std::copy(m.begin(), m.end(), want.begin() + 128);
    EXPECT_EQ(sent[0].payload, want);
    ASSERT_TRUE(WaitFor([&] { return quillon::test::readFile(world_->root() + "/kept.bin") == fw; }, 20000))
        << "the camera fetched the file itself";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(world_->root() + "/cameraFW.bin"))) << "nothing downloaded";

    // The page goes during the countdown: the pop-up and the timers with it.
    ASSERT_TRUE(WaitFor([&] { return check_->Popup() != nullptr; }, 10000));
    QPointer<QWidget> popup = check_->Popup();
    check_.reset();
    host_->check = nullptr;
    EXPECT_TRUE(popup.isNull());
    EXPECT_FALSE(host_->HasTimer(CFirmwareCheck::kCountdownTimer));
}

// One camera at v1.29 on the LAN; each case changes the description, the
// answer or the slot, and ends the check before any upload or countdown.
TEST_F(FirmwareCheckTest, TheCasesThatStartNothing) {
    WorldCamera* cam = Camera("1.29.0.0");
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("1.31.0.0");
    const QString url = QStringLiteral("http://127.0.0.1/fw/cam.bin");
    const auto setFirmware = [&](uint32_t field) {
        ioctrl::DeviceInfoResp r = s.DevInfoRecord();
        r.firmware = field;
        s.SetDevInfoRecord(r);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        Outcome outcome;
        size_t boxes;          // boxes shown by this case
        size_t descriptions;   // description requests made by this case
    } cases[] = {
        {"a checksum of another file", [&] { Serve("v1.31", url, Md5("other"), fw); }, Outcome::ChecksumMismatch, 1, 1},
        {"no url element", [&] { Serve("v1.31", url, Md5(fw), fw, false); }, Outcome::BadDescription, 0, 1},
        {"a url over 127 bytes", [&] { Serve("v1.31", url + QString(120, u'x'), Md5(fw), fw); },
         Outcome::BadDescription, 0, 1},
        // Read to its end, this reply would keep the check running for good.
        {"a 404 with an endless body", [&] {
             QJsonObject routes;
             routes[kDescriptionPath] = QJsonObject{{"status", 404}, {"endless", true}};
             server_.setRoutes(QJsonDocument(routes).toJson().toStdString());
         }, Outcome::FetchFailed, 0, 1},
        // ... and the next selection checks again.
        {"no newer version", [&] { Serve("v1.29", url, Md5(fw), fw); }, Outcome::NoNewer, 0, 1},
        {"a malformed version", [&] { Serve("v1.31a", url, Md5(fw), fw); }, Outcome::NoNewer, 0, 1},
        {"cancel", [&] {
             Serve("v1.31", url, Md5(fw), fw);
             answer_ = [](const MessageBoxRequest&) { return platform::ui::IDCANCEL; };
         }, Outcome::Declined, 1, 1},
        {"the next selection asks again", [] {}, Outcome::Declined, 1, 1},
        {"major version 0", [&] {
             answer_ = [](const MessageBoxRequest&) { return platform::ui::IDOK; };
             setFirmware(0x00090000);
         }, Outcome::MajorZero, 0, 0},
        // At v1.30 the command path: the slot loses its camera while the box is open.
        {"a failed upgrade command", [&] {
             setFirmware(0x011E0000);
             answer_ = [&](const MessageBoxRequest&) {
                 s.DisconnectDev(0);
                 return platform::ui::IDOK;
             };
         }, Outcome::CommandFailed, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The check waits for video and device information; a session the
        // loaded machine dropped is connected again first.
        if (!s.IsConnected()) {
            ASSERT_EQ(s.ConnectDev(0, true), 0);
        }
        ASSERT_TRUE(WaitFor([&] { return s.IsStartVideo() && !s.DevInfoRecord().Model().empty(); }));
        c.prepare();
        const size_t boxes = boxes_.size(), descriptions = DescriptionRequests();
        EXPECT_EQ(RunCheck(s), c.outcome);
        EXPECT_EQ(boxes_.size() - boxes, c.boxes);
        EXPECT_EQ(DescriptionRequests() - descriptions, c.descriptions);
        EXPECT_FALSE(check_->IsCountdownArmed());
        EXPECT_TRUE(cam->process.logLines("web upload").empty()) << "nothing uploaded";
    }
    EXPECT_TRUE(cam->commandsOfType(0x8010).empty());
}

// A camera that does not answer the LAN search (reached through the master
// only) is never checked: no HTTP request at all.
TEST_F(FirmwareCheckTest, ACameraNotOnTheLanIsNeverChecked) {
    WorldCamera* cam = Camera("1.29.0.0", false);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("1.31.0.0");
    Serve("v1.31", "http://127.0.0.1/fw/cam.bin", Md5(fw), fw);
    EXPECT_EQ(RunCheck(s), Outcome::NotOnLan);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(boxes_.empty());
}

// A second device answers the LAN search for the camera's UID from another
// address: which of the two would take the firmware is unknown, so the
// check ends there, before any HTTP request, box or countdown.
TEST_F(FirmwareCheckTest, ASecondLanResponderForTheUidEndsTheCheck) {
    WorldCamera* cam = Camera("1.29.0.0");
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("1.31.0.0");
    Serve("v1.31", "http://127.0.0.1/fw/cam.bin", Md5(fw), fw);
    // Started after the slot connected, so that the connect itself found
    // the real camera.
    quillon::test::LanAnswerer impostor;
    ASSERT_TRUE(impostor.start(static_cast<uint16_t>(lanPort_), cam->uid, "127.0.0.2", 40001));
    EXPECT_EQ(RunCheck(s), Outcome::AmbiguousOnLan);
    EXPECT_GE(impostor.answered(), 1);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(check_->IsCountdownArmed());
    EXPECT_EQ(check_->Popup(), nullptr);
    EXPECT_TRUE(cam->process.logLines("web upload").empty());
}

// Destroyed while the firmware trickles in, the check abandons the download
// at once: the server sees the connection closed, the partial file goes,
// and no thread of the check is left behind.
TEST_F(FirmwareCheckTest, DestroyedMidDownloadItStopsTheExchangeAndLeavesNothing) {
    WorldCamera* cam = Camera("1.29.0.0");
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("1.31.0.0");  // some 32 pieces: ten seconds at this pace
    Serve("v1.31", "http://127.0.0.1/fw/cam.bin", Md5(fw), fw, true, 300);
    ASSERT_TRUE(check_->Arm(&s));
    const std::string folder = world_->root();
    ASSERT_TRUE(WaitFor([&] { return !FilesStartingWith(folder, "cameraFW.bin").empty(); }, 30000))
        << "the download began";
    EXPECT_EQ(test_threads::RunningThreadsNamed(CFirmwareCheck::kWorkerThreadName), 1u);
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    ASSERT_EQ(requests.back().rfind("GET /fw/cam.bin", 0), 0u) << requests.back();
    const size_t download = requests.size() - 1;

    QElapsedTimer took;
    took.start();
    check_.reset();
    host_->check = nullptr;
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(test_threads::RunningThreadsNamed(CFirmwareCheck::kWorkerThreadName), 0u);
    EXPECT_TRUE(WaitFor([&] { return server_.clientLeft(download); }, 5000)) << "the server saw the close";
    EXPECT_TRUE(FilesStartingWith(folder, "cameraFW.bin").empty()) << "nothing kept of the download";
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_TRUE(cam->process.logLines("web upload").empty());
}

// Armed before the video runs, the check waits for it and for the device
// information, then runs once; destroying the module mid-check ends it.
TEST_F(FirmwareCheckTest, TheCheckWaitsForTheVideoAndEndsWithItsOwner) {
    WorldCamera* cam = Camera("1.29.0.0");
    ASSERT_NE(cam, nullptr);
    world_->addDevice(*cam, 0, QStringLiteral("Gate"));
    Make();
    Place(0);
    CDevInfo& s = *mgr_->GetDevInfoBy(0);
    MakeCheck(s);
    const std::string fw = FirmwareBytes("1.31.0.0");
    Serve("v1.29", "http://127.0.0.1/fw/cam.bin", Md5(fw), fw);
    ASSERT_TRUE(check_->Arm(&s));
    WaitFor([] { return false; }, 500);  // some 25 looks at a slot without video
    EXPECT_TRUE(check_->IsCheckArmed()) << "looks again later";
    EXPECT_FALSE(check_->IsRunning());
    EXPECT_TRUE(outcomes_.empty());
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    ASSERT_TRUE(WaitFor([&] { return !outcomes_.empty(); }, 30000));
    EXPECT_EQ(outcomes_.back(), Outcome::NoNewer);

    // Destroyed while its LAN search runs: nothing comes back afterwards.
    const size_t ended = outcomes_.size();
    ASSERT_TRUE(check_->Arm(&s));
    ASSERT_TRUE(WaitFor([&] { return check_->IsRunning(); }, 10000));
    check_.reset();
    host_->check = nullptr;
    EXPECT_EQ(test_threads::RunningThreadsNamed(CFirmwareCheck::kWorkerThreadName), 0u) << "the search was waited for";
    WaitFor([] { return false; }, 3000);  // the search's 2 s run out
    EXPECT_EQ(outcomes_.size(), ended);
}
