// Pan/tilt against a simulated camera: the overlay over the hover zones, the
// move and stop commands as the camera logs them (codes and times), the
// deferred stop, a move that cancels it, releases off the arrow or by hiding,
// and a model without pan/tilt.
#include "wall_fixture.h"

#include "liveview/DialogPanTilt.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/pan_tilt_holder.h"

using namespace walltest;
using quillon::test::LoggedCommand;
using quillon::test::WorldCamera;

namespace {

class PanTiltTest : public WallTest {
protected:
    // A connected camera of `model` in slot 0, selected, with its device
    // information received.
    CQuillonView& Connected(const std::string& model) {
        EXPECT_TRUE(world_->startMaster());
        cam_ = world_->startCamera({{"model", model}}, {"--size", "160x120", "--fps", "5"});
        EXPECT_NE(cam_, nullptr);
        world_->addDevice(*cam_, 0, QStringLiteral("PT"));
        CQuillonView& view = MakeView();
        CDevInfo& s = *Mgr().GetDevInfoBy(0);
        Mgr().m_nSelDevIndex = 0;
        EXPECT_EQ(s.ConnectDev(0, true), 0);
        EXPECT_TRUE(WaitFor([&] { return s.IsConnected() && s.DevInfoRecord().Model() == model; }));
        return view;
    }
    CDialogPanTilt* Overlay() { return CPanTiltHolder::Current().m_pPanTiltDlg; }
    std::vector<LoggedCommand> Ptz() { return cam_->commandsOfType(ioctrl::PTZCMD); }
    bool WaitPtz(size_t n, int ms = 10000) {
        return WaitFor([&] { return Ptz().size() >= n; }, ms);
    }
    // Shows the overlay over the zone of `command`, from outside every zone.
    void Hover(CQuillonView& view, int command) {
        const QRect V = view.rect();
        MoveTo(&view, V.center());
        QPoint p;
        switch (command) {
            case 32786: p = QPoint(V.width() / 20 + 2, V.height() / 2); break;
            case 32787: p = QPoint(V.width() - V.width() / 20 - 3, V.height() / 2); break;
            case 32788: p = QPoint(V.width() / 2, V.height() / 20 + 2); break;
            default: p = QPoint(V.width() / 2, V.height() - V.height() / 20 - 3); break;
        }
        MoveTo(&view, p);
    }
    void Press(QPoint at = QPoint(30, 30)) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), Overlay()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Overlay(), &e);
        QApplication::processEvents();  // the posted command
    }
    void Release(QPoint at = QPoint(30, 30)) {
        QMouseEvent e(QEvent::MouseButtonRelease, QPointF(at), Overlay()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Overlay(), &e);
        QApplication::processEvents();
    }
    static std::vector<int> Codes(const std::vector<LoggedCommand>& cmds) {
        std::vector<int> out;
        for (auto& c : cmds) {
            EXPECT_EQ(c.payload.size(), 8u);
            for (size_t i = 1; i < c.payload.size(); ++i) EXPECT_EQ(c.payload[i], 0) << "byte " << i;
            out.push_back(c.payload.empty() ? -1 : c.payload[0]);
        }
        return out;
    }

    WorldCamera* cam_ = nullptr;
};

TEST_F(PanTiltTest, EachArrowSendsItsCodeAndTheLastReleaseStops) {
    CQuillonView& view = Connected("zt-mn42");
    ASSERT_NE(Overlay(), nullptr);
    EXPECT_FALSE(Overlay()->isVisible());
    const QRect V = view.rect();
    struct Arrow {
        int command;
        QPoint place;
        int code;
    };
    const int W = V.width(), H = V.height();
    const std::vector<Arrow> arrows = {
        {32786, {W / 20, H / 2 - 30}, 6},
        {32787, {W - 60 - W / 20, H / 2 - 30}, 3},
        {32788, {W / 2 - 30, H / 20}, 1},
        {32789, {W / 2 - 30, H - 60 - H / 20}, 2},
    };
    for (size_t i = 0; i < arrows.size(); ++i) {
        Hover(view, arrows[i].command);
        ASSERT_TRUE(Overlay()->isVisible()) << arrows[i].command;
        EXPECT_EQ(Overlay()->Command(), arrows[i].command);
        EXPECT_EQ(Overlay()->pos(), arrows[i].place);
        EXPECT_EQ(Overlay()->size(), QSize(60, 60));
        Press();
        Release();
        ASSERT_TRUE(WaitPtz(i + 1));
    }
    // Quick releases: the stop waits for the timer after the last one.
    ASSERT_TRUE(WaitPtz(5));
    Pump(700);
    EXPECT_EQ(Codes(Ptz()), (std::vector<int>{6, 3, 1, 2, 0}));
    // Off the zones the overlay goes.
    MoveTo(&view, V.center());
    EXPECT_FALSE(Overlay()->isVisible());
}

TEST_F(PanTiltTest, AStopComesNoSoonerThanHalfASecondAfterTheMove) {
    CQuillonView& view = Connected("zt-mn42");
    Hover(view, 32786);
    ASSERT_TRUE(Overlay()->isVisible());

    // Released after 100 ms: the stop waits for timer 1001.
    Press();
    ASSERT_TRUE(WaitPtz(1));
    Pump(100);
    Release();
    EXPECT_NE(view.m_nPTZStopTimer, 0);
    Pump(200);
    EXPECT_EQ(Ptz().size(), 1u) << "stopped on the release";
    ASSERT_TRUE(WaitPtz(2));
    EXPECT_EQ(view.m_nPTZStopTimer, 0);
    auto cmds = Ptz();
    EXPECT_EQ(Codes(cmds), (std::vector<int>{6, 0}));
    EXPECT_GE(cmds[1].ms - cmds[0].ms, 580);

    // Released after 700 ms: the stop goes at once.
    Press();
    ASSERT_TRUE(WaitPtz(3));
    Pump(700);
    Release();
    EXPECT_EQ(view.m_nPTZStopTimer, 0);
    ASSERT_TRUE(WaitPtz(4));
    cmds = Ptz();
    EXPECT_EQ(Codes(cmds), (std::vector<int>{6, 0, 6, 0}));
    EXPECT_GE(cmds[3].ms - cmds[2].ms, 690);
}

TEST_F(PanTiltTest, APressCancelsTheWaitingStopAndEveryReleaseStops) {
    CQuillonView& view = Connected("zt-mn42");
    Hover(view, 32788);
    ASSERT_TRUE(Overlay()->isVisible());

    // Pressed again while the stop waits: held for 800 ms, nothing stops it.
    Press();
    Pump(100);
    Release();
    Pump(100);
    Press();
    EXPECT_EQ(view.m_nPTZStopTimer, 0);
    Pump(800);
    ASSERT_TRUE(WaitPtz(2));
    EXPECT_EQ(Codes(Ptz()), (std::vector<int>{1, 1}));
    // Released far off the arrow: still the stop, at once.
    Release(QPoint(300, 200));
    ASSERT_TRUE(WaitPtz(3));
    EXPECT_EQ(Codes(Ptz()), (std::vector<int>{1, 1, 0}));

    // Hidden while pressed (the relay limit): the stop goes too.
    Pump(600);
    Press();
    ASSERT_TRUE(WaitPtz(4));
    Pump(600);
    HidePanTiltOverlay();
    QApplication::processEvents();
    EXPECT_FALSE(Overlay()->isVisible());
    ASSERT_TRUE(WaitPtz(5));
    EXPECT_EQ(Codes(Ptz()), (std::vector<int>{1, 1, 0, 1, 0}));
}

TEST_F(PanTiltTest, TheArrowGoesWhenItsCameraDrops) {
    CQuillonView& view = Connected("zt-mn42");
    Hover(view, 32788);
    ASSERT_TRUE(Overlay()->isVisible());
    // No mouse move: the dropped connection takes the arrow with it.
    cam_->process.terminate();
    EXPECT_TRUE(WaitFor([&] { return !Overlay()->isVisible(); }, 30000));
    EXPECT_FALSE(Mgr().GetDevInfoBy(0)->IsConnected());
    // Nor does a zone show it again while nothing is connected.
    Hover(view, 32786);
    EXPECT_FALSE(Overlay()->isVisible());
}

// The right arrow sits W / 20 from the right edge, halfway down: it moves
// with the picture into full screen and back, and never hangs where the
// smaller view had it.
TEST_F(PanTiltTest, TheArrowFollowsThePictureIntoFullScreenAndBack) {
    CQuillonView& view = Connected("zt-mn42");
    auto place = [&] {
        const QRect V = view.rect();
        return QPoint(V.width() - 60 - V.width() / 20, V.height() / 2 - 30);
    };
    Hover(view, 32787);
    ASSERT_TRUE(Overlay()->isVisible());
    const QPoint windowed = place();
    ASSERT_EQ(Overlay()->pos(), windowed);
    const QSize small = view.size();

    DoubleClick(&view, QPoint(small.width() / 2, small.height() / 2));
    ASSERT_TRUE(WaitFor([&] { return view.width() > small.width() && view.height() > small.height(); }));
    EXPECT_TRUE(Overlay()->isVisible());
    EXPECT_EQ(Overlay()->pos(), place()) << "left where the windowed view had it";
    EXPECT_NE(Overlay()->pos(), windowed);

    DoubleClick(&view, view.rect().center());
    ASSERT_TRUE(WaitFor([&] { return view.size() == small; }));
    EXPECT_TRUE(Overlay()->isVisible());
    EXPECT_EQ(Overlay()->pos(), windowed);
}

TEST_F(PanTiltTest, OtherModelsNeverShowTheArrow) {
    CQuillonView& view = Connected("QL-CAM-7");
    for (int command : {32786, 32787, 32788, 32789}) {
        Hover(view, command);
        EXPECT_FALSE(Overlay()->isVisible()) << command;
    }
    // One left shown (by another camera) goes at the next move.
    Overlay()->show();
    MoveTo(&view, QPoint(5, 5));
    EXPECT_FALSE(Overlay()->isVisible());
    // Nothing selected: commands send nothing.
    Mgr().m_nSelDevIndex = -1;
    view.OnCommandPanTiltUP();
    view.OnCommandPanTiltSTOP();
    Pump(200);
    EXPECT_TRUE(Ptz().empty());
}

}  // namespace
