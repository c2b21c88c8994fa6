#include "widgets/ButtonPv.h"

#include "fixture_root.h"
#include "gui_env.h"
#include "platform/ui/dialog.h"

#include <QDialog>
#include <functional>
#include <QTest>
#include <QTimer>

using namespace platform::ui;
using widgets_test::kStateColours;

namespace {

// A dialog with image-button places 1515 ... and a default OK button; it is
// shown (not modal) so that tests can drive it step by step.
class CDlgButtons : public CDialog {
public:
    CDlgButtons() : CDialog(9101) {
        BindCommand(1515, &CDlgButtons::OnBnClickedBtnSnapShot);
        BindCommand(IDOK, &CDlgButtons::OnBnClickedOk);
    }
    void OnBnClickedBtnSnapShot() { ++snapshots; }
    void OnBnClickedOk() { ++oks; }
    bool Open() {
        if (!Create(nullptr)) return false;
        activateWindow();
        return QTest::qWaitForWindowActive(this);
    }
    int snapshots = 0, oks = 0;
};

class ButtonPv : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        ASSERT_TRUE(dlg_.Open());
        // Start with the mouse away from the buttons: a move to where the
        // mouse already is would report nothing.
        QTest::mouseMove(&dlg_, QPoint(dlg_.width() - 3, dlg_.height() / 2));
    }
    // An image button in place of 1515 with the five solid test bitmaps.
    CButtonPv* AttachedButton() {
        auto* btn = new CButtonPv;
        EXPECT_EQ(btn->AutoLoad(1515, &dlg_), 1);
        btn->SetStateBitmaps(1, 2, 3, 4, 5);
        return btn;
    }
    // The control panel's tooltip look: 30 s up, 50 ms to show, 300 px wide.
    static int QuickTip(CButtonPv* btn, const QString& text) {
        const QMargins margins(1, 1, 1, 1);
        const COLORREF bk = 0xC8FFFF, fg = 0;
        return btn->SetToolTip(&text, 30000, 50, -1, &margins, 300, &bk, &fg);
    }
    widgets_test::FixtureRoot root_{false};
    CDlgButtons dlg_;
};

QColor centre(QWidget* w) { return w->grab().toImage().pixelColor(w->width() / 2, w->height() / 2); }

}  // namespace

TEST(ButtonPvState, ChoosesTheStateInItsOrder) {
    using B = CButtonPv;
    struct Case {
        unsigned state, action;
        bool hover;
        B::State expected;
    } cases[] = {
        {0, B::ODA_DRAWENTIRE, false, B::kNormal},
        {B::ODS_SELECTED, B::ODA_SELECT, false, B::kPressed},
        {B::ODS_SELECTED | B::ODS_FOCUS, B::ODA_SELECT, true, B::kPressed},
        {B::ODS_DISABLED, B::ODA_DRAWENTIRE, true, B::kDisabled},
        {B::ODS_SELECTED | B::ODS_DISABLED, B::ODA_DRAWENTIRE, false, B::kNormal},  // neither rule holds
        {B::ODS_SELECTED | B::ODS_DISABLED, B::ODA_DRAWENTIRE, true, B::kHover},
        {0, B::ODA_DRAWENTIRE, true, B::kHover},
        {B::ODS_FOCUS, B::ODA_DRAWENTIRE, true, B::kHover},
        {B::ODS_FOCUS, B::ODA_DRAWENTIRE, false, B::kFocus},
        {0, B::ODA_FOCUS, false, B::kFocus},  // a focus change draws the focus look
    };
    for (const Case& c : cases)
        EXPECT_EQ(B::ChooseState(c.state, c.action, c.hover), c.expected) << c.state << "/" << c.action << "/" << c.hover;
}

TEST_F(ButtonPv, AttachesToItsPlaceAndTakesTheBitmapSize) {
    auto* btn = new CButtonPv;
    btn->SetStateBitmaps(1, 2, 3, 4, 5);
    EXPECT_FALSE(btn->IsReady()) << "an unattached button ignores its bitmaps";
    EXPECT_EQ(btn->AutoLoad(4711, &dlg_), 0);
    QWidget plain;
    EXPECT_EQ(btn->AutoLoad(1515, &plain), 0);
    QPoint topLeft = dlg_.GetDlgItem(1515)->pos();
    ASSERT_EQ(btn->AutoLoad(1515, &dlg_), 1);
    EXPECT_TRUE(btn->IsAttached());
    EXPECT_EQ(btn->ControlId(), 1515u);
    EXPECT_EQ(dlg_.GetDlgItem(1515), btn);
    btn->SetStateBitmaps(1, 2, 3, 4, 5);
    EXPECT_TRUE(btn->IsReady());
    EXPECT_EQ(btn->size(), QSize(40, 20));
    EXPECT_EQ(btn->pos(), topLeft);
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kNormal]);
    // Another look: missing bitmaps draw nothing for their states.
    btn->SetStateBitmaps(2, 77, 77, 77, 77);
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kPressed]);
    delete btn;
}

TEST_F(ButtonPv, DrawsTheBitmapOfEachState) {
    auto* btn = AttachedButton();
    dlg_.GetDlgItem(IDOK)->setFocus();
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kNormal]);
    btn->setDown(true);
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kPressed]);
    btn->setDown(false);
    btn->setEnabled(false);
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kDisabled]);
    btn->setEnabled(true);
    btn->setFocus();
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kFocus]);
    QTest::mouseMove(btn, QPoint(5, 5));
    EXPECT_TRUE(btn->IsHover());
    EXPECT_EQ(centre(btn), kStateColours[CButtonPv::kHover]) << "hover wins over focus";
    delete btn;
}

TEST_F(ButtonPv, HoversOnlyInTheActiveWindowAndKeepsCaptureWhileTheLeftButtonIsDown) {
    auto* btn = AttachedButton();
    QPoint outside = btn->geometry().bottomRight() + QPoint(30, 30);

    QWidget other;
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::mouseMove(btn, QPoint(5, 5));
    EXPECT_FALSE(btn->IsHover()) << "no hover look in an inactive window";
    EXPECT_FALSE(btn->HasCapture());
    QTest::mouseMove(&dlg_, outside);

    dlg_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg_));
    QTest::mouseMove(btn, QPoint(5, 5));
    EXPECT_TRUE(btn->IsHover());
    EXPECT_TRUE(btn->HasCapture());
    QTest::mouseMove(&dlg_, outside);
    EXPECT_FALSE(btn->IsHover());
    EXPECT_FALSE(btn->HasCapture()) << "moving off releases the capture";

    QTest::mouseMove(btn, QPoint(5, 5));
    QTest::mousePress(btn, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(btn, btn->mapFrom(&dlg_, outside));
    EXPECT_FALSE(btn->IsHover());
    EXPECT_TRUE(btn->HasCapture()) << "the left button holds the capture";
    QTest::mouseRelease(btn, Qt::LeftButton, {}, btn->mapFrom(&dlg_, outside));
    EXPECT_FALSE(btn->HasCapture());
    EXPECT_EQ(dlg_.snapshots, 0) << "released outside: no click";
    delete btn;
}

TEST_F(ButtonPv, EnterClicksTheFocusedImageButtonNotTheDefaultButton) {
    auto* btn = AttachedButton();
    btn->setFocus();
    ASSERT_TRUE(btn->hasFocus());
    QTest::keyClick(btn, Qt::Key_Return);
    QTest::keyClick(btn, Qt::Key_Enter);
    EXPECT_EQ(dlg_.snapshots, 2);
    EXPECT_EQ(dlg_.oks, 0);
    QTest::keyClick(dlg_.GetDlgItem(IDOK), Qt::Key_Return);
    EXPECT_EQ(dlg_.oks, 1) << "elsewhere Enter still reaches the default button";
    delete btn;
}

TEST_F(ButtonPv, TooltipsAreCreatedOrRefusedAsTheirRulesSay) {
    const QString text = QStringLiteral("写真を撮影します。");
    const QString empty;
    const QMargins margins(1, 1, 1, 1);
    const COLORREF bk = 0xC8FFFF, fg = 0;

    CButtonPv loose;
    EXPECT_EQ(loose.SetToolTip(&text, 30000, 1000, -1, &margins, 300, &bk, &fg), 0) << "not attached";
    EXPECT_EQ(loose.ResetToolTip(), 0);
    EXPECT_EQ(loose.DeleteToolTip(), 0);

    auto* btn = new CButtonPv;
    ASSERT_EQ(btn->AutoLoad(1515, &dlg_), 1);
    EXPECT_EQ(btn->SetToolTip(&empty, 30000, 1000, -1, &margins, 300, &bk, &fg), 0) << "empty text";
    EXPECT_EQ(btn->ToolTip(), nullptr);
    ASSERT_EQ(btn->SetToolTip(&text, 30000, 1000, -1, &margins, 300, &bk, &fg), 1);
    CToolTipCtrl* tip = btn->ToolTip();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->GetDelayTime(CToolTipCtrl::TTDT_AUTOPOP), 30000);
    EXPECT_EQ(tip->GetDelayTime(CToolTipCtrl::TTDT_INITIAL), 1000);
    EXPECT_EQ(tip->GetDelayTime(CToolTipCtrl::TTDT_RESHOW), CToolTipCtrl::kDefaultReshow);
    EXPECT_EQ(tip->GetMargin(), margins);
    EXPECT_EQ(tip->GetMaxTipWidth(), 300);
    EXPECT_EQ(ToQColor(tip->GetTipBkColor()), QColor(255, 255, 200));
    EXPECT_EQ(tip->GetTipTextColor(), 0u);
    EXPECT_EQ(tip->GetToolText(btn), text);
    EXPECT_EQ(tip->GetToolCount(), 1);

    const QString other = QStringLiteral("録画した動画を再生します。");
    EXPECT_EQ(btn->SetToolTip(&other, 1, 1, 1, &margins, 300, &bk, &fg), 0) << "one tooltip at a time";
    EXPECT_EQ(btn->ToolTip(), tip);
    EXPECT_EQ(btn->ToolTipText(), text);
    EXPECT_EQ(btn->DeleteToolTip(), 1);
    EXPECT_EQ(btn->DeleteToolTip(), 0);
    EXPECT_EQ(btn->ResetToolTip(), 0);

    // Texts are cut at 1,023 UTF-16 units, never inside a surrogate pair.
    QString longText(2000, QChar('a'));
    ASSERT_EQ(btn->SetToolTip(&longText, -1, -1, -1, nullptr, -1, nullptr, nullptr), 1);
    EXPECT_EQ(btn->ToolTipText().size(), 1023);
    btn->DeleteToolTip();
    QString pair = QString(1022, QChar('a')) + QString::fromUcs4(U"\U0001F600") + "tail";
    ASSERT_EQ(btn->SetToolTip(&pair, -1, -1, -1, nullptr, -1, nullptr, nullptr), 1);
    EXPECT_EQ(btn->ToolTipText().size(), 1022);
    delete btn;
}

TEST_F(ButtonPv, TheTooltipShowsAfterItsDelayAndHidesOnAPress) {
    auto* btn = AttachedButton();
    ASSERT_EQ(QuickTip(btn, QStringLiteral("スピーカーがオフになっています。\nクリックするとオンになります。")), 1);
    QTest::mouseMove(btn, QPoint(5, 5));
    EXPECT_FALSE(btn->ToolTip()->IsTipShown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return btn->ToolTip()->IsTipShown(); }, 5000));
    EXPECT_LE(btn->ToolTip()->width(), 300 + 2 * (1 + 1 + 2));
    QTest::mousePress(btn, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(btn->ToolTip()->IsTipShown());
    QTest::mouseRelease(btn, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dlg_.snapshots, 1);
    EXPECT_TRUE(btn->HasCapture()) << "still hovering after the click";
    delete btn;
}

TEST_F(ButtonPv, NoTipStaysOrShowsOverAModalDialogOpenedFromItsWindow) {
    auto* btn = AttachedButton();
    ASSERT_EQ(QuickTip(btn, QStringLiteral("本アプリケーションのシステムを設定します。")), 1);
    CToolTipCtrl* tip = btn->ToolTip();
    // Runs `inside` in a modal dialog of the button's window, then closes it.
    auto inModal = [&](const std::function<void(QDialog&)>& inside) {
        QDialog modal(&dlg_);
        QTimer::singleShot(0, &modal, [&] {
            inside(modal);
            modal.reject();
        });
        modal.exec();
    };

    // A tip shown when the dialog opens goes at once.
    QTest::mouseMove(btn, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->IsTipShown(); }, 5000));
    bool shownInside = true;
    inModal([&](QDialog&) { shownInside = tip->IsTipShown(); });
    EXPECT_FALSE(shownInside);

    // A tip still waiting for its delay when the dialog opens never shows
    // over it: a timer longer than its delays, started after its own, fires after it.
    QTest::mouseMove(&dlg_, QPoint(dlg_.width() - 3, dlg_.height() / 2));
    ASSERT_FALSE(tip->IsTipShown());
    QTest::mouseMove(btn, QPoint(6, 6));
    bool shownLater = true;
    inModal([&](QDialog&) {
        bool fired = false;
        QTimer::singleShot(4 * CToolTipCtrl::kDefaultReshow, [&] { fired = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 5000));
        shownLater = tip->IsTipShown();
    });
    EXPECT_FALSE(shownLater);
    delete btn;
}

// Two image buttons side by side with tips, as on the control panel.
class ButtonPvTips : public ButtonPv {
protected:
    void SetUp() override {
        ButtonPv::SetUp();
        first_ = AttachedButton();
        second_ = new CButtonPv;
        ASSERT_EQ(second_->AutoLoad(1516, &dlg_), 1);
        second_->SetStateBitmaps(1, 2, 3, 4, 5);
        ASSERT_EQ(QuickTip(first_, QStringLiteral("写真を撮影します。")), 1);
        // The second waits long enough that no pause of a loaded machine
        // between two moves can pass for resting on it.
        const QString text = QStringLiteral("録画した動画を再生します。");
        const QMargins margins(1, 1, 1, 1);
        const COLORREF bk = 0xC8FFFF, fg = 0;
        ASSERT_EQ(second_->SetToolTip(&text, 30000, 2000, -1, &margins, 300, &bk, &fg), 1);
    }
    void TearDown() override {
        delete first_;
        delete second_;
    }
    // Which of the two tips show.
    std::pair<bool, bool> Shown() const {
        return {first_->ToolTip()->IsTipShown(), second_->ToolTip()->IsTipShown()};
    }
    // Lets a span longer than the second button's delay pass, then reads
    // which tips show.
    std::pair<bool, bool> ShownAfterTheDelays() {
        bool fired = false;
        QTimer::singleShot(2 * second_->ToolTip()->GetDelayTime(CToolTipCtrl::TTDT_INITIAL), [&] { fired = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 10000));
        return Shown();
    }
    QPoint Background() const { return QPoint(dlg_.width() - 3, dlg_.height() / 2); }
    CButtonPv* first_ = nullptr;
    CButtonPv* second_ = nullptr;
};

using Tips = std::pair<bool, bool>;

TEST_F(ButtonPvTips, ATipGoesWithThePointerAndACrossedButtonShowsNone) {
    QTest::mouseMove(first_, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_->ToolTip()->IsTipShown(); }, 5000));

    // Straight onto the neighbour and on to the background: the first tip
    // goes as the pointer leaves its button, the neighbour's never comes.
    QTest::mouseMove(second_, QPoint(5, 5));
    EXPECT_EQ(Shown(), Tips(false, false)) << "the tip stayed after its button was left";
    QTest::mouseMove(&dlg_, Background());
    EXPECT_EQ(ShownAfterTheDelays(), Tips(false, false)) << "a button only crossed showed its tip";

    // Resting on one, then on the other: one tip at a time.
    QTest::mouseMove(first_, QPoint(6, 6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_->ToolTip()->IsTipShown(); }, 5000));
    QTest::mouseMove(second_, QPoint(6, 6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second_->ToolTip()->IsTipShown(); }, 10000));
    EXPECT_EQ(Shown(), Tips(false, true));

    // The pointer leaves the window from over the button: as the window
    // system reports it, a leave for the widget under it and its window.
    QEvent leaveButton(QEvent::Leave), leaveWindow(QEvent::Leave);
    QCoreApplication::sendEvent(second_, &leaveButton);
    QCoreApplication::sendEvent(&dlg_, &leaveWindow);
    EXPECT_EQ(Shown(), Tips(false, false)) << "the tip stayed after the pointer left the window";
}

TEST_F(ButtonPvTips, ATipGoesWhenAnotherWindowTakesTheFocusOrItsButtonIsDisabled) {
    QTest::mouseMove(first_, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_->ToolTip()->IsTipShown(); }, 5000));
    QWidget other;  // a modeless window opened over the dialog
    other.resize(80, 40);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(Shown(), Tips(false, false));
    // Back to an inactive dialog: no tip shows over the other window.
    QTest::mouseMove(&dlg_, Background());
    QTest::mouseMove(first_, QPoint(7, 7));
    EXPECT_EQ(ShownAfterTheDelays(), Tips(false, false)) << "a tip showed in an inactive window";

    dlg_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg_));
    QTest::mouseMove(first_, QPoint(8, 8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_->ToolTip()->IsTipShown(); }, 5000));
    first_->setEnabled(false);
    EXPECT_EQ(Shown(), Tips(false, false)) << "the tip of a disabled button stayed";
}

TEST_F(ButtonPvTips, TipsTakeTheirTextsWidthAndWrapOnlyPastTheMaximum) {
    // The control panel's margins: a frame line, the padding and 1 px.
    const int chrome = 2 * (1 + 2 + 1);
    struct Case {
        QString text;
        bool wraps;
    } cases[] = {
        {QStringLiteral("写真を撮影します。"), false},
        {QStringLiteral("スピーカーがオフになっています。\nクリックするとオンになります。"), false},
        {QStringLiteral("このボタンを押すと、選択されているホロミの映像を静止画として保存先フォルダーに保存します。"
                        "保存先は設定画面で変更できます。"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        first_->DeleteToolTip();
        ASSERT_EQ(QuickTip(first_, c.text), 1);
        QTest::mouseMove(&dlg_, Background());
        QTest::mouseMove(first_, QPoint(5, 5));
        CToolTipCtrl* tip = first_->ToolTip();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tip->IsTipShown(); }, 5000));
        const QFontMetrics fm(tip->font());
        int longest = 0;
        for (const QString& line : c.text.split(QLatin1Char('\n'))) longest = std::max(longest, fm.horizontalAdvance(line));
        const int lines = static_cast<int>(c.text.count(QLatin1Char('\n'))) + 1;
        if (!c.wraps) {
            EXPECT_GE(tip->width(), longest + chrome) << "a short tip was wrapped";
            EXPECT_LE(tip->width(), longest + chrome + 4);
            EXPECT_LT(tip->height(), (lines + 1) * fm.lineSpacing() + chrome) << "more lines than the text has";
        } else {
            EXPECT_EQ(tip->width(), 300 + chrome) << "a long tip wraps at the maximum";
            // Every wrapped line shows: the box holds the text at that width.
            const QRect need = fm.boundingRect(QRect(0, 0, 300, 10000), Qt::TextWordWrap, c.text);
            EXPECT_GE(tip->height(), need.height() + chrome);
        }
    }
}
