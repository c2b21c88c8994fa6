// The program's one way out, in process, with a camera that records: a
// termination signal ends it cleanly and soon, the recording reads back to
// its last frame, the camera sees the session close and no thread the
// program started is left. The same while the exit confirmation box is open,
// with the camera frozen (SIGSTOP), and when the frame is closed. The test
// program runs under LeakSanitizer, which checks what is left.
#include "app/MainFrm.h"
#include "app/QuillonApp.h"
#include "app_resources.h"
#include "core/sys_settings.h"
#include "gui_env.h"
#include "record/rec_file.h"
#include "live_world.h"
#include "live_threads.h"
#include "liveview/QuillonView.h"
#include "platform/ui/resources.h"

#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

enum class While { kRunning, kBoxOpen, kCameraFrozen, kFrameClosed };

// The names of this process's running threads, sorted.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names = test_threads::RunningThreadNames();
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
    return s;
}

class Shutdown : public ::testing::TestWithParam<While> {
protected:
    void SetUp() override {
        gui_test::App();
        ASSERT_TRUE(world_.ok());
        ASSERT_TRUE(world_.startMaster());
        std::ofstream(world_.root() + "/quillon.ini", std::ios::app)
            << "[app]\ninstance_name=quillon-shutdown-test-" << getpid() << "\n";
        SetResourceRoot(QString::fromStdString(quillon::test::AppResources()));
    }
    void TearDown() override { SetResourceRoot(QString()); }

    quillon::test::LiveWorld world_;
};

// Reads every record of a recording; the number read, or -1 when the file is
// damaged before its end.
int ReadBack(const std::string& path) {
    halbrisk::record::RecFileReader r;
    if (!r.open(path, 0xFF)) return -1;
    int n = 0;
    for (;;) {
        switch (r.next()) {
        case halbrisk::record::RecFileReader::Next::Record: ++n; break;
        case halbrisk::record::RecFileReader::Next::End: return n;
        case halbrisk::record::RecFileReader::Next::Damaged: return -1;
        }
    }
}

}  // namespace

TEST_P(Shutdown, TheProgramEndsCleanlyWhileItRecords) {
    const While when = GetParam();
    quillon::test::WorldCamera* cam = world_.startCamera({}, {"--size", "160x120", "--fps", "10"});
    ASSERT_NE(cam, nullptr);
    world_.addDevice(*cam, 0, QStringLiteral("Door"), QStringLiteral("010"));

    CQuillonApp app;
    app.m_fnAfterSettingsRead = [&] {
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, world_.outputRoot());
        if (when == While::kBoxOpen) g_objSysSettings.ctrl_bit = g_objSysSettings.ctrl_bit | CTRL_BIT_CONFIRM_EXIT;
    };

    // The steps, one timer tick at a time: connect slot 0, wait until it has
    // recorded a while, set the scene, then the signal.
    enum { kConnect, kRecording, kScene, kSignal, kDone } step = kConnect;
    Clock::time_point recordingSince, signalled;
    const Clock::time_point began = Clock::now();
    std::string failure;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        CQuillonView* view = app.MainFrame() ? app.MainFrame()->QuillonView() : nullptr;
        CDevInfo* slot = view ? view->GetVideoWndMgr().GetDevInfoBy(0) : nullptr;
        if (Clock::now() - began > std::chrono::seconds(60) && step < kSignal) {
            failure = "the camera never recorded";
            step = kDone;
            app.RequestShutdown();
            return;
        }
        switch (step) {
        case kConnect:
            if (!slot) return;
            // The camera list connects it at start; otherwise we do.
            if (slot->IsDisconnected() && slot->ConnectDev(0, true) != 0) failure = "connect failed";
            step = kRecording;
            return;
        case kRecording:
            if (!slot->m_bRecording.load() || world_.recordings().isEmpty()) return;
            if (recordingSince == Clock::time_point()) recordingSince = Clock::now();
            if (Clock::now() - recordingSince < std::chrono::milliseconds(1500)) return;
            step = kScene;
            if (when == While::kBoxOpen) app.MainFrame()->PostMessage(WM_CLOSE);
            if (when == While::kCameraFrozen) ::kill(cam->process.process().pid(), SIGSTOP);
            if (when == While::kFrameClosed) {
                // The user's close: no confirmation is asked for, no signal.
                step = kSignal;
                signalled = Clock::now();
                app.MainFrame()->PostMessage(WM_CLOSE);
            }
            return;
        case kScene:
            if (when == While::kBoxOpen && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
            step = kSignal;
            signalled = Clock::now();
            ::raise(SIGTERM);
            return;
        default:
            return;
        }
    });
    tick.start();
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    const std::vector<std::string> threadsBefore = ThreadNames();
    const int status = app.Run(1, argv);
    const Clock::time_point ended = Clock::now();
    // Joined threads that are still on their way out are not counted; a
    // toolkit thread that was only told to end is given a moment to.
    std::vector<std::string> threadsAfter = ThreadNames();
    for (const auto settled = Clock::now() + std::chrono::seconds(2); threadsAfter != threadsBefore && Clock::now() < settled;
         threadsAfter = ThreadNames())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tick.stop();
    if (when == While::kCameraFrozen) ::kill(cam->process.process().pid(), SIGCONT);

    ASSERT_EQ(failure, "");
    ASSERT_EQ(step, kSignal);
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::duration<double>(ended - signalled).count(), 20.0);
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_EQ(g_QuillonView, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(app.HoldsInstanceLock());
    EXPECT_EQ(Joined(threadsAfter), Joined(threadsBefore)) << "no thread of the program is left";

    const QStringList files = world_.recordings();
    ASSERT_FALSE(files.isEmpty());
    for (const QString& f : files) {
        const std::string path = (world_.recordingFolder() + u'/' + f).toStdString();
        EXPECT_GT(ReadBack(path), 0) << path << ": the recording reads back to its last frame";
    }
    if (when != While::kCameraFrozen) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (cam->process.logLines("channel end").empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(cam->process.logLines("channel end").empty()) << "the camera saw the session close";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Shutdown,
                         ::testing::Values(While::kRunning, While::kBoxOpen, While::kCameraFrozen,
                                           While::kFrameClosed),
                         [](const auto& info) {
                             switch (info.param) {
                             case While::kRunning: return std::string("Running");
                             case While::kBoxOpen: return std::string("BoxOpen");
                             case While::kCameraFrozen: return std::string("CameraFrozen");
                             default: return std::string("FrameClosed");
                             }
                         });
