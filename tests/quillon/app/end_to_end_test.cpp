// The program end to end on a real X server (run under xvfb-run): a master
// server and a simulated camera on loopback, the databases of the
// installation step, and `quillon` itself, given the camera on its command
// line or finding it registered in row 0. Its window appears with its
// title; two grabs a second apart show the camera's colour bars in the
// tile, moving; SIGTERM ends it cleanly, with no thread left when its main
// returns. The grabs are kept as artifacts.
#include "app_resources.h"
#include "live_world.h"
#include "platform_fixture.h"
#include "program_process.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

using quillon::test::Clock;
using quillon::test::Copy;

namespace {

struct Case {
    const char* codec;
    bool switches;  // the camera on the command line, else registered in row 0
};

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// The X window id of the top-level window with this title, "" when none.
std::string WindowId(const std::string& title) {
    const std::string info = Run("xwininfo -name '" + title + "' 2>/dev/null");
    std::smatch m;
    static const std::regex id(R"(Window id: (0x[0-9a-fA-F]+))");
    return std::regex_search(info, m, id) ? m[1].str() : "";
}

QImage Grab(const std::string& window, const std::string& path) {
    Run("import -window " + window + " '" + path + "' 2>/dev/null");
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

bool Colourful(QRgb c) {
    const int mx = std::max({qRed(c), qGreen(c), qBlue(c)}), mn = std::min({qRed(c), qGreen(c), qBlue(c)});
    return mx - mn > 80;
}

int CountColourful(const QImage& img, const QRect& r) {
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) n += Colourful(img.pixel(x, y)) ? 1 : 0;
    return n;
}

int CountDifferent(const QImage& a, const QImage& b, const QRect& r) {
    int n = 0;
    const QRect c = r.intersected(a.rect()).intersected(b.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(EndToEnd, TheWindowShowsTheCameraLiveAndASignalEndsIt) {
    const Case c = GetParam();
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    quillon::test::LiveWorld world;  // home, databases, settings
    ASSERT_TRUE(world.ok());
    quillon::test::MasterProcess master;
    ASSERT_TRUE(master.start());
    const quillon::test::HeldUdpPort lan;  // where nothing answers a LAN search
    ASSERT_NE(lan.port(), 0);
    const std::string config = world.root() + "/quillon.ini";
    std::ofstream(config) << "[platform]\nmaster1=" << master.endpoint() << "\nmaster2=\nmaster3=\nmaster4=\n"
                          << "lan_search_address=127.255.255.255\nlan_search_port=" << lan.port()
                          << "\n[app]\ninstance_name=quillon-e2e-" << getpid() << "\n";
    setenv("QUILLON_CONFIG", config.c_str(), 1);

    // A 20-character UID of letters and digits, as a switch's value must be.
    char uid[32];
    std::snprintf(uid, sizeof uid, "QLE2E%c%014d", c.switches ? 'S' : 'R', getpid());
    ASSERT_EQ(std::string(uid).size(), 20u);
    quillon::test::CamsimOptions o;
    o.uid = uid;
    o.password = "e2eviewpw";
    o.extra = {"--video", c.codec, "--size", "320x240", "--fps", "10", "--audio", "none"};
    quillon::test::CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));

    std::vector<std::string> args;
    if (c.switches) {
        args = {std::string("-UID:") + uid, "-ACC:admin", "-PWD:" + o.password};
    } else {
        quillon::test::DeviceRow row;
        row.name = QStringLiteral("Door");
        row.uid = QString::fromLatin1(uid);
        row.password = QString::fromStdString(o.password);
        world.addDevice(row);
    }

    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QUILLON_AUDIO_BACKEND", "null", 1);
    setenv("QUILLON_TRACE_STARTUP", "1", 1);
    setenv("QUILLON_RES", quillon::test::AppResources().c_str(), 1);
    // The X platform plugin leaves a libdbus allocation behind at exit.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    Copy program(world.root(), 0);
    ASSERT_TRUE(program.start(args));
    const std::string title = program.waitForLine("window shown: ", 30000);
    ASSERT_EQ(title, "ホロミ (1.0.0.6)") << program.err();

    std::string window;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((window = WindowId(title)).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(window.empty()) << "no window titled " << title;

    const QString artifacts = QStringLiteral(QUILLON_BINARY_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const std::string base = artifacts.toStdString() + "/quillon_e2e_" + c.codec + (c.switches ? "_switches" : "_row0");
    // The view: the frame's upper 400 x 450 pixels, the one tile in it.
    const QRect view(0, 0, 400, 450);
    QImage first;
    const auto videoDeadline = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < videoDeadline) {
        first = Grab(window, base + "_1.png");
        if (CountColourful(first, view) > view.width() * view.height() / 8) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_FALSE(first.isNull());
    EXPECT_GT(CountColourful(first, view), view.width() * view.height() / 8) << "no colour bars in the tile";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const QImage second = Grab(window, base + "_2.png");
    EXPECT_GT(CountColourful(second, view), view.width() * view.height() / 8);
    EXPECT_GT(CountDifferent(first, second, view), 50) << "the picture does not move";

    EXPECT_EQ(program.stop(SIGTERM), 0) << program.err();
    EXPECT_EQ(program.waitForLine("threads at exit: ", 0), "1 quillon") << "no thread is left when main returns";
    EXPECT_FALSE(cam.logLines("channel end").empty()) << "the camera saw the close";
}

INSTANTIATE_TEST_SUITE_P(Cameras, EndToEnd,
                         ::testing::Values(Case{"h264", true}, Case{"h264", false}, Case{"mjpeg", true},
                                           Case{"mjpeg", false}),
                         [](const auto& info) {
                             return std::string(info.param.codec) + (info.param.switches ? "Switches" : "Row0");
                         });
