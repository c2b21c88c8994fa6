// The program end to end on a real X server (run under xvfb-run): a master
// server and a simulated camera on loopback, the databases of the
// installation step, and `quillon` itself, given the camera on its command
// line or finding it registered in row 0. Its window appears with its
// title; two grabs a second apart show the camera's colour bars in the
// tile, moving; SIGTERM, or the window manager's close of the window (as
// shown, or full screen after a double click on the tile), ends it cleanly,
// with no thread left when its main returns. The grabs are kept as
// artifacts.
#include "app_resources.h"
#include "live_world.h"
#include "platform_fixture.h"
#include "program_process.h"
#include "wm_close.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

using quillon::test::Clock;
using quillon::test::Copy;

namespace {

enum class End { kSignal, kWindowClose, kFullScreenClose };

struct Case {
    const char* codec;
    bool switches;  // the camera on the command line, else registered in row 0
    End end;
};

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// The X window id of the one mapped top-level window with this title; ""
// when there is none or more than one. (The program's other top-level
// windows, shown or not, may carry the same name.)
std::string WindowId(const std::string& title) {
    std::string pattern;
    for (char ch : title) {
        if (std::strchr("()[].*+?^$|\\{}", ch)) pattern += '\\';
        pattern += ch;
    }
    const std::string found = Shell("xdotool search --onlyvisible --name '^" + pattern + "$' 2>/dev/null");
    std::istringstream lines(found);
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    if (ids.size() != 1) return "";
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(ids[0]));
    return hex;
}

// The window's size on the screen.
QSize WindowSize(const std::string& window) {
    const std::string info = Shell("xwininfo -id " + window + " 2>/dev/null");
    std::smatch w, h;
    static const std::regex width(R"(Width: (\d+))"), height(R"(Height: (\d+))");
    if (!std::regex_search(info, w, width) || !std::regex_search(info, h, height)) return QSize();
    return QSize(std::stoi(w[1].str()), std::stoi(h[1].str()));
}

// Asks the window to close as a window manager's close button does.
bool CloseWindow(const std::string& window) {
    return quillon::test::SendWindowManagerClose(static_cast<uint32_t>(std::stoul(window, nullptr, 16)));
}

QImage Grab(const std::string& window, const std::string& path) {
    Shell("import -window " + window + " '" + path + "' 2>/dev/null");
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

// Pixels of the dark ink that an enabled button's icon and label are drawn
// in; a disabled button draws them grey.
int CountInk(const QImage& img, const QRect& r) {
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            n += std::max({qRed(p), qGreen(p), qBlue(p)}) < 100 ? 1 : 0;
        }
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

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const kEnds[] = {"Signal", "WindowClose", "FullScreenClose"};
    return std::string(info.param.codec) + (info.param.switches ? "Switches" : "Row0") +
           kEnds[static_cast<int>(info.param.end)];
}

}  // namespace

TEST_P(EndToEnd, TheWindowShowsTheCameraLiveAndTheProgramEndsCleanly) {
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
    auto panelOf = [&view](const QImage& img) {
        return QRect(0, view.bottom() + 1, img.width(), img.height() - view.height());
    };
    // The panel's first row of buttons: taking a picture, the pictures
    // taken, the events, the sound. The first, third and fourth belong to
    // the camera's video: the panel enables them at its next pass over its
    // controls after the video started (every half second, later on a
    // loaded machine), which may come after the first picture.
    const QRect cameraButtons[] = {QRect(8, 468, 80, 48), QRect(198, 468, 80, 48), QRect(293, 468, 80, 48)};
    auto buttonsEnabled = [&cameraButtons](const QImage& img) {
        for (const QRect& b : cameraButtons)
            if (CountInk(img, b) < 40) return false;
        return true;
    };
    // The first grab that counts shows the bars with the panel as it stays:
    // the camera's buttons enabled.
    QImage first;
    bool bars = false, enabled = false;
    const auto videoDeadline = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < videoDeadline) {
        first = Grab(window, base + "_1.png");
        bars = CountColourful(first, view) > view.width() * view.height() / 8;
        enabled = buttonsEnabled(first);
        if (bars && enabled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(bars) << "no colour bars in the tile";
    EXPECT_TRUE(enabled) << "the panel did not enable the camera's buttons";
    // Grabs until the tile's picture has moved; below the view, the panel
    // stays as it was.
    QImage second;
    const auto moveDeadline = Clock::now() + std::chrono::seconds(20);
    do {
        second = Grab(window, base + "_2.png");
    } while (CountDifferent(first, second, view) <= 50 && Clock::now() < moveDeadline);
    EXPECT_GT(CountColourful(second, view), view.width() * view.height() / 8);
    EXPECT_GT(CountDifferent(first, second, view), 50) << "the picture does not move";
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(CountDifferent(first, second, panelOf(first)), 0) << "the window changed outside the tile";

    switch (c.end) {
        case End::kSignal:
            EXPECT_EQ(program.stop(SIGTERM), 0) << program.err();
            break;
        case End::kFullScreenClose: {
            // A double click on the tile: the frame covers the screen, in a
            // native window of its own.
            Shell("xdotool mousemove --window " + window + " 200 200 click --repeat 2 --delay 100 1");
            const QSize screen(1280, 1024);
            const auto fullDeadline = Clock::now() + std::chrono::seconds(20);
            std::string full;
            while (Clock::now() < fullDeadline) {
                full = WindowId(title);
                if (!full.empty() && WindowSize(full) == screen) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_FALSE(full.empty()) << "no window titled " << title << " after the double click";
            ASSERT_EQ(WindowSize(full), screen) << "the frame did not go full screen";
            window = full;
        }
            [[fallthrough]];
        case End::kWindowClose:
            ASSERT_TRUE(CloseWindow(window));
            EXPECT_EQ(program.waitExit(20000), 0) << "the close was not taken\n" << program.err();
            break;
    }
    EXPECT_EQ(program.waitForLine("threads at exit: ", 0), "1 quillon") << "no thread is left when main returns";
    EXPECT_FALSE(cam.logLines("channel end").empty()) << "the camera saw the close";
}

INSTANTIATE_TEST_SUITE_P(Cameras, EndToEnd,
                         ::testing::Values(Case{"h264", true, End::kSignal}, Case{"h264", false, End::kWindowClose},
                                           Case{"mjpeg", true, End::kFullScreenClose},
                                           Case{"mjpeg", false, End::kSignal}, Case{"h264", true, End::kWindowClose}),
                         CaseName);
