// The program's start-up to the first picture painted in its tile, offscreen,
// with a simulated camera registered in row 0 of the camera list; beside it,
// in the same run, the platform's own connect-to-first-frame on the same
// camera (connect by UID, channel start, video start, first whole frame
// received).
//
// The application object is the program's one global `theApp`, and with it
// the settings object, the databases and the single-instance lock: it starts
// once per process. So each repetition runs the program in a child process
// of its own (this same executable, started again with --startup-child),
// which makes the QApplication and runs theApp.Run as main() does, takes the
// times itself from its own start, and writes them as one line to a pipe;
// then it shuts itself down as a termination signal would. The parent keeps
// the world (a temporary home with the installed databases, the master, the
// camera and the configuration, all on loopback) and the platform client.
//
// The child watches the tile from outside with an application-wide event
// filter: the first paint of slot 0's surface while it holds a picture.
#include "../common/bench_support.h"
#include "../common/connect_timings.h"

#include "app/MainFrm.h"
#include "app/QuillonApp.h"
#include "halbrisk/session.h"
#include "live_world.h"
#include "liveview/QuillonView.h"
#include "liveview/video_wnd.h"
#include "nimb_apis.h"
#include "platform_fixture.h"
#include "ravio.h"
#include "widgets/StaticEx.h"

#include <QApplication>
#include <QEvent>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using benchsupport::Clock;

namespace {

constexpr const char* kChildSwitch = "--startup-child";
constexpr int kStartupWaitMs = 60000;
constexpr int kExitWaitMs = 20000;
constexpr auto kFrameWait = std::chrono::seconds(15);
// Between runs: the camera has seen the previous session close.
constexpr auto kSettle = std::chrono::milliseconds(500);
const std::vector<std::string> kStream = {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"};

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The last few hundred characters of a file, on one line.
std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 300) text = text.substr(text.size() - 300);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// ---- the child: the program itself ----

// Watches every event of the application for the main window's first show
// and the first paint of slot 0's surface with a picture; then reports and
// ends the program.
class StartupWatch : public QObject {
public:
    StartupWatch(int fd, Clock::time_point start, Clock::time_point appMade)
        : fd_(fd), start_(start), appMade_(appMade) {}
    bool reported() const { return reported_; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (reported_) return false;
        CMainFrame* frame = theApp.MainFrame();
        if (e->type() == QEvent::Show && frame && obj == static_cast<QObject*>(frame) && !shown_) {
            shown_ = true;
            shownAt_ = Clock::now();
        } else if (e->type() == QEvent::Paint && frame && frame->QuillonView()) {
            auto* surface = qobject_cast<CStaticEx*>(obj);
            CVideoWnd* tile = frame->QuillonView()->GetVideoWndMgr().GetVideoWndBy(0);
            if (surface && tile && surface == tile->Surface() && surface->picture()) report(Clock::now());
        }
        return false;
    }

private:
    void report(Clock::time_point paintedAt) {
        reported_ = true;
        char line[160];
        const int n = std::snprintf(line, sizeof line, "ok %.3f %.3f %.3f\n", MsBetween(start_, appMade_),
                                    shown_ ? MsBetween(start_, shownAt_) : -1.0, MsBetween(start_, paintedAt));
        if (n > 0 && ::write(fd_, line, static_cast<size_t>(n)) < 0) std::perror("startup_bench: report");
        // As a termination signal would: modal loops end, the window closes
        // without asking, the event loop ends.
        theApp.RequestShutdown();
    }

    int fd_;
    Clock::time_point start_, appMade_, shownAt_;
    bool shown_ = false, reported_ = false;
};

void ReportFailure(int fd, const char* why) {
    const std::string line = std::string("error ") + why + "\n";
    if (::write(fd, line.data(), line.size()) < 0) std::perror("startup_bench: report");
}

// What main() of the program does, timed from here.
int ChildMain(int fd, char* program) {
    const auto start = Clock::now();
    char* argv[] = {program, nullptr};
    if (!theApp.ClaimInstance()) {
        ReportFailure(fd, "another copy holds the single-instance lock");
        return 2;
    }
    int status = 0;
    bool reported = false;
    {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        StartupWatch watch(fd, start, Clock::now());
        app.installEventFilter(&watch);
        status = theApp.Run(1, argv);
        app.removeEventFilter(&watch);
        reported = watch.reported();
    }
    if (!reported)
        ReportFailure(fd, status == 0 ? "the program ended before a picture" : "the program failed to start");
    ::close(fd);
    return status;
}

// ---- the parent ----

struct StartupTimes {
    bool ok = false;
    std::string error;
    double appMs = 0, windowMs = 0, pictureMs = 0;  // the child's own figures
    double processMs = 0;                           // the parent's: fork to the report
    int exitStatus = -1;
};

class Rig {
public:
    Rig() {
        if (!world_.ok() || !world_.startMaster()) {
            fail("the master did not start");
            return;
        }
        cam_ = world_.startCamera({}, kStream);
        if (!cam_) {
            fail("the camera did not start");
            return;
        }
        world_.addDevice(*cam_, 0, QStringLiteral("Door"));
        // The program's own lock name, so that a copy the user runs is not
        // in the way, nor the other way round.
        std::ofstream(world_.root() + "/quillon.ini", std::ios::app)
            << "[app]\ninstance_name=quillon-startup-bench-" << getpid() << "\n";
        setenv("QUILLON_RES", QUILLON_SOURCE_DIR "/quillon/res", 1);
        benchsupport::UseShippedLanTimings();
        master_ = ReadMasterEndpoint();
        client_ = std::make_unique<quillon::test::PlatformClient>(master_, "127.255.255.255", lan_.port());
        if (client_->initResult() < 0) {
            fail("the platform client did not start");
            return;
        }
        ok_ = true;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // One run of the program in a child process, until its report and its
    // exit.
    StartupTimes RunProgram() {
        StartupTimes t;
        int fds[2];
        if (::pipe(fds) != 0) {
            t.error = "pipe failed";
            return t;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        // Everything the child needs is made before the fork: it only
        // redirects and executes.
        const std::string exe = "/proc/self/exe";
        const std::string fdText = std::to_string(fds[1]);
        const std::string out = world_.root() + "/child.out", err = world_.root() + "/child.err";
        std::vector<std::string> args = {"startup_bench", kChildSwitch, fdText};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto forked = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o >= 0) ::dup2(o, STDOUT_FILENO);
            if (e >= 0) ::dup2(e, STDERR_FILENO);
            ::execv(exe.c_str(), argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            t.error = "fork failed";
            return t;
        }
        const std::string line = ReadLine(fds[0], kStartupWaitMs);
        const auto reportedAt = Clock::now();
        ::close(fds[0]);
        t.exitStatus = WaitChild(pid, kExitWaitMs);
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "ok" && (in >> t.appMs >> t.windowMs >> t.pictureMs)) {
            t.ok = true;
            t.processMs = MsBetween(forked, reportedAt);
        } else {
            t.error = line.empty() ? "no report from the program" : line;
            t.error += " (stderr: " + Tail(err) + ")";
        }
        if (t.ok && t.exitStatus != 0) {
            t.ok = false;
            t.error = "the program exited with " + std::to_string(t.exitStatus);
        }
        return t;
    }

    // The platform alone: connect by UID, start the channel, ask for video,
    // and receive the first whole video frame; milliseconds, or a negative
    // value on a failure (error set).
    double PlatformConnectToFirstFrame(double* connectMs, std::string* error) {
        std::vector<char> buf(2 << 20);
        const auto t0 = Clock::now();
        const int32_t sid = NIMB_Connect_ByUID_Parallel(cam_->uid.c_str(), NIMB_Get_SessionID());
        if (sid < 0) {
            *error = "connect " + std::to_string(sid);
            return -1;
        }
        uint32_t servType = 0;
        int32_t resend = 0;
        const int32_t av =
            ravClientStart2(sid, cam_->account.c_str(), cam_->password.c_str(), 10, &servType, 0, &resend);
        double ms = -1;
        if (av < 0) {
            *error = "channel start " + std::to_string(av);
        } else {
            *connectMs = MsBetween(t0, Clock::now());
            const char zeros[8] = {};
            ravSendIOCtrl(av, IOTYPE_CAM_START, zeros, sizeof zeros);
            const auto deadline = Clock::now() + kFrameWait;
            while (Clock::now() < deadline) {
                int32_t actual = 0, expected = 0, infoLen = 0;
                uint32_t frameNo = 0;
                char info[16];
                const int32_t rc = ravRecvFrameData2(av, buf.data(), static_cast<int32_t>(buf.size()), &actual,
                                                     &expected, info, sizeof info, &infoLen, &frameNo);
                if (rc > 0) {
                    ms = MsBetween(t0, Clock::now());
                    break;
                }
                if (rc != RAV_ER_DATA_NOREADY && rc != RAV_ER_LOSED_THIS_FRAME && rc != RAV_ER_INCOMPLETE_FRAME) {
                    *error = "receive " + std::to_string(rc);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (ms < 0 && error->empty()) *error = "no frame in time";
            ravSendIOCtrl(av, IOTYPE_CAM_STOP, zeros, sizeof zeros);
            ravClientStop(av);
        }
        NIMB_Session_Close(sid);
        return ms;
    }

private:
    void fail(const std::string& why) { error_ = why; }

    std::string ReadMasterEndpoint() const {
        std::ifstream in(world_.root() + "/quillon.ini");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("master1=", 0) == 0) return line.substr(8);
        return {};
    }

    // The first line written to fd, waiting at most timeoutMs in all.
    static std::string ReadLine(int fd, int timeoutMs) {
        std::string text;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (text.find('\n') == std::string::npos) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;  // the child closed it
            text.append(chunk, static_cast<size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    // The child's exit status; -1 when it had to be killed or died of a signal.
    static int WaitChild(pid_t pid, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    quillon::test::LiveWorld world_;
    quillon::test::WorldCamera* cam_ = nullptr;
    std::string master_;
    quillon::test::HeldUdpPort lan_;  // a LAN search port where nothing answers
    std::unique_ptr<quillon::test::PlatformClient> client_;
    bool ok_ = false;
    std::string error_;
};

std::unique_ptr<Rig> g_rig;
Rig& rig() {
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

// Each iteration: the platform's connect-to-first-frame, then one start of
// the program; both on the one camera, one after the other.
void BM_StartupToFirstPicture(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
    double app = 0, window = 0, picture = 0, process = 0, platform = 0, platformConnect = 0;
    for (auto _ : state) {
        std::string error;
        double connectMs = 0;
        const double platformMs = r.PlatformConnectToFirstFrame(&connectMs, &error);
        if (platformMs < 0) return state.SkipWithError(("platform: " + error).c_str());
        std::this_thread::sleep_for(kSettle);
        const StartupTimes t = r.RunProgram();
        if (!t.ok) return state.SkipWithError(("program: " + t.error).c_str());
        state.SetIterationTime(t.pictureMs / 1e3);
        app += t.appMs;
        window += t.windowMs;
        picture += t.pictureMs;
        process += t.processMs;
        platform += platformMs;
        platformConnect += connectMs;
        std::this_thread::sleep_for(kSettle);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["app_made_ms"] = app / n;
    state.counters["window_shown_ms"] = window / n;
    state.counters["picture_ms"] = picture / n;
    state.counters["fork_to_picture_ms"] = process / n;
    state.counters["platform_ms"] = platform / n;
    state.counters["platform_connect_ms"] = platformConnect / n;
    state.counters["ratio_to_platform"] = platform > 0 ? picture / platform : 0;
}

}  // namespace

BENCHMARK(BM_StartupToFirstPicture)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUILLON_AUDIO_BACKEND")) qputenv("QUILLON_AUDIO_BACKEND", "null");
    if (argc == 3 && std::strcmp(argv[1], kChildSwitch) == 0) return ChildMain(std::atoi(argv[2]), argv[0]);

    benchmark::Initialize(&argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_rig.reset();
    std::printf("\nper repetition, milliseconds from the program's start (the platform's: from its connect):\n");
    const char* name = "BM_StartupToFirstPicture";
    benchsupport::PrintFigure(reporter, name, "window_shown_ms", "window shown", 0);
    benchsupport::PrintFigure(reporter, name, "picture_ms", "first picture", 0);
    benchsupport::PrintFigure(reporter, name, "fork_to_picture_ms", "fork to picture", 0);
    benchsupport::PrintFigure(reporter, name, "platform_ms", "platform frame", 0);
    benchsupport::PrintFigure(reporter, name, "ratio_to_platform", "program / platform", 0);
    benchmark::Shutdown();
    return 0;
}
