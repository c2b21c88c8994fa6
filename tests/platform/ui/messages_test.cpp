/*
 * Tests for the CWnd message layer and the message-box and colour helpers. `SendMessage` runs the
 * bound handler at once and returns its result. `PostMessage` queues the message for the Qt event
 * loop, delivers it on the GUI thread even when posted from another thread, and drops it if the
 * window has been deleted by then. Timers call `OnTimer` with their id, and a global scale
 * shortens their periods in tests. Message boxes go either to a scoped answerer or to a real
 * QMessageBox, whose buttons map to `ID` codes.
 */
#include "platform/ui/colour.h"
#include "platform/ui/message_box.h"
#include "platform/ui/wnd.h"

#include "gui_env.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

// Panel that records what reaches it: message sums in `calls`, timer ids in `ticks`, and stop
// commands in `stops`.
class CPanelTest : public QWidget, public CWnd {
public:
    CPanelTest() : CWnd(this) {
        BindMessage(WM_USER + 1, &CPanelTest::OnFillDevInfo);
        BindCommand(32785, &CPanelTest::OnSwichButtonStopRecording);
    }
    // Records `w + l` and returns 7 so that the send test can check the return value.
    LRESULT OnFillDevInfo(WPARAM w, LPARAM l) {
        calls.push_back(static_cast<int>(w + l));
        return 7;
    }
    void OnSwichButtonStopRecording() { ++stops; }
    void OnTimer(int id) override { ticks.push_back(id); }

    std::vector<int> calls, ticks;
    int stops = 0;
};

}  // namespace

TEST(Messages, PostedMessagesWaitForTheLoopSentOnesRunAtOnce) {
    gui_test::App();
    CPanelTest panel;
    // 1 + 2 gives 3 in `calls`, and the handler's 7 comes back as the result.
    EXPECT_EQ(panel.SendMessage(WM_USER + 1, 1, 2), 7);
    EXPECT_EQ(panel.calls, std::vector<int>{3});
    EXPECT_TRUE(panel.PostMessage(WM_USER + 1, 10, 0));
    // The low word of wParam carries command id 32785, which reaches the `BindCommand` handler.
    EXPECT_TRUE(panel.PostMessage(WM_COMMAND, MAKEWPARAM(32785, 0)));
    EXPECT_EQ(panel.calls.size(), 1u) << "a posted message is queued";
    EXPECT_EQ(panel.stops, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.calls, (std::vector<int>{3, 10}));
    EXPECT_EQ(panel.stops, 1);
    EXPECT_EQ(panel.SendMessage(WM_USER + 2), 0) << "unbound messages do nothing";
}

TEST(Messages, PostsFromOtherThreadsArriveOnTheGuiThread) {
    gui_test::App();
    CPanelTest panel;
    std::thread::id gui = std::this_thread::get_id(), seen;
    // The test expects exactly 100 stops, one per post, so only this lambda handles 32785 here.
    panel.BindCommandFn(32785, 0, [&](int) {
        seen = std::this_thread::get_id();
        ++panel.stops;
    });
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            for (int k = 0; k < 25; ++k) panel.PostMessage(WM_COMMAND, MAKEWPARAM(32785, 0));
        });
    // All threads are joined before events are processed, so all 4 × 25 posts are queued by then.
    for (auto& t : posters) t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.stops, 100);
    EXPECT_EQ(seen, gui);
}

TEST(Messages, PostedToAWindowDestroyedMeanwhileIsDropped) {
    gui_test::App();
    auto* panel = new CPanelTest;
    panel->PostMessage(WM_USER + 1);
    delete panel;
    QCoreApplication::processEvents();  // must not touch the deleted window
    SUCCEED();
}

TEST(Timers, TimersTickByIdUntilKilled) {
    gui_test::App();
    CPanelTest panel;
    // Scale 0.01 turns the 1000 ms and 5000 ms timers into 10 ms and 50 ms.
    CWnd::SetTimerScale(0.01);
    panel.SetTimer(100, 1000);  // 10 ms
    panel.SetTimer(101, 5000);  // 50 ms
    QElapsedTimer clock;
    clock.start();
    // Waits until timer 101 has ticked once, giving up after 10 seconds.
    while (std::count(panel.ticks.begin(), panel.ticks.end(), 101) < 1 && clock.elapsed() < 10000)
        QTest::qWait(5);
    // The scale goes back to 1.0 before the checks, so a failing check cannot leave it changed.
    CWnd::SetTimerScale(1.0);
    EXPECT_GE(std::count(panel.ticks.begin(), panel.ticks.end(), 100), 2);
    EXPECT_TRUE(panel.KillTimer(100));
    // A second kill of the same id reports false.
    EXPECT_FALSE(panel.KillTimer(100));
    EXPECT_FALSE(panel.HasTimer(100));
    panel.ticks.clear();
    QTest::qWait(120);
    EXPECT_EQ(std::count(panel.ticks.begin(), panel.ticks.end(), 100), 0) << "a killed timer is silent";
    panel.KillAllTimers();
    EXPECT_FALSE(panel.HasTimer(101));
}

TEST(MessageBoxes, AnAnswererIsAskedInsteadOfAWindow) {
    gui_test::App();
    std::vector<MessageBoxRequest> asked;
    {
        // The answerer applies only inside this block.
        ScopedMessageBoxAnswerer answer([&](const MessageBoxRequest& r) {
            asked.push_back(r);
            return IDCANCEL;
        });
        EXPECT_EQ(MessageBox(nullptr, QStringLiteral("設定を変更します。"), QStringLiteral("注意"),
                             MB_OKCANCEL | MB_ICONINFORMATION),
                  IDCANCEL);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, QStringLiteral("設定を変更します。"));
    EXPECT_EQ(asked[0].caption, QStringLiteral("注意"));
    EXPECT_EQ(asked[0].type, MB_OKCANCEL | MB_ICONINFORMATION);
}

TEST(MessageBoxes, TheRealBoxMapsItsButtons) {
    gui_test::App();
    struct Case {
        unsigned type;
        QMessageBox::StandardButton press;
        int expected;
    } cases[] = {
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES},
    };
    for (const Case& c : cases) {
        // The zero-delay timer runs inside the modal box's loop and clicks the wanted button.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            // Plain text format means markup in the message is shown as typed.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            box->button(c.press)->click();
        });
        EXPECT_EQ(MessageBox(nullptr, QStringLiteral("text"), QStringLiteral("caption"), c.type), c.expected);
    }
}

TEST(Colours, WindowsColourValuesHoldRedInTheLowByte) {
    // Red is the low byte: 0xC8FFFF gives red 255, green 255 and blue 0xC8, which is 200.
    EXPECT_EQ(ToQColor(0xC8FFFF), QColor(255, 255, 200));
    EXPECT_EQ(ToQColor(RGB(1, 2, 3)), QColor(1, 2, 3));
    // Bytes 0x12, 0x34 and 0x56 pack in reverse order, as 0x563412.
    EXPECT_EQ(RGB(0x12, 0x34, 0x56), 0x563412u);
    EXPECT_EQ(FromQColor(QColor(255, 255, 200)), 0xC8FFFFu);
    EXPECT_EQ(ToQColor(0xFF000000u), QColor(0, 0, 0)) << "the top byte is not a colour";
}
