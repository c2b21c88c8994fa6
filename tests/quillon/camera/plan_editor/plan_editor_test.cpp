// The weekly recording plan editor: its pixels, the mouse, the plan texts and
// the mode switches.
#include "camera/DlgDevSchRec.h"
#include "fit_check.h"
#include "gui_env.h"
#include "platform/sys/string_table.h"
#include "platform/ui/resources.h"

#include <QImage>
#include <QTest>

#include <filesystem>

using namespace platform::ui;

namespace {

// One day with every half-hour cell off: a plan text holds 48 characters, one per half hour, as
// the tests below read them.
const QString kAllOff(48, u'0');

// Each test runs with the Japanese string table and the source tree's resources, so the dialog's
// texts and layout are the Japanese ones; TearDown sets an empty resource root and English back so
// later tests inherit neither.
class PlanEditor : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    }
    void TearDown() override {
        SetResourceRoot(QString());
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
    }
};

// Opens the editor on seven plan texts, row 0 being Sunday as the drag test below shows, and on
// the three mode flags; the window is destroyed when the object leaves scope, and a failed Create
// prints the template's error beside the failure.
struct Open {
    CDlgDevSchRec dlg;
    explicit Open(const QString (&plans)[7], uint8_t event = 0, uint8_t full = 0, uint8_t plan = 0) {
        for (int d = 0; d < 7; ++d) dlg.m_csPlan[d] = plans[d];
        dlg.m_bRecEvent = event;
        dlg.m_bRecFullTime = full;
        dlg.m_bRecSchedule = plan;
        EXPECT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError());
        // The renders and mouse events below act only on a dialog that is shown, so the window is
        // waited on until exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    ~Open() { dlg.DestroyWindow(); }
    // Rendered into a 32-bit image (a window grab may come in the screen's
    // lower colour depth).
    QImage Image() {
        QImage img(dlg.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        dlg.render(&img);
        return img;
    }
    // The middle of a cell.
    QPoint Middle(int day, int halfHour) const { return CellRect(dlg.m_rcGrid, day, halfHour).center() + QPoint(1, 1); }
};

}  // namespace

// On opening, 47 characters open as an empty day, 60 keep their first 48, and any character but
// '1' counts as off. Saving writes every day as exactly 48 characters of '0' and '1', so "x1x1"
// plus 44 ones comes back as "0101" plus 44 ones, and the empty Thursday comes back all off.
TEST_F(PlanEditor, PlansOpenAndSaveAsFortyEightCharacters) {
    const QString monday = QString(46, u'1') + "00";
    const QString plans[7] = {QString(47, u'1'), monday, QString(60, u'1'), "x1x1" + QString(44, u'1'), "", kAllOff, kAllOff};
    Open o(plans);
    EXPECT_EQ(o.dlg.m_stTable.cells[0][0], 0) << "47 characters open as an empty day";
    EXPECT_EQ(o.dlg.m_stTable.cells[1][45], 1);
    EXPECT_EQ(o.dlg.m_stTable.cells[1][46], 0);
    EXPECT_EQ(o.dlg.m_stTable.cells[2][47], 1) << "extra characters are ignored";
    EXPECT_EQ(o.dlg.m_stTable.cells[3][0], 0) << "only '1' marks";
    EXPECT_EQ(o.dlg.m_stTable.cells[3][1], 1);
    // Save builds m_csPlan from the cell table, not from the texts it was given, which is why each
    // day is checked against its normalised form.
    o.dlg.OnBnClickedBtn1();
    EXPECT_EQ(o.dlg.m_csPlan[0], kAllOff);
    EXPECT_EQ(o.dlg.m_csPlan[1], monday);
    EXPECT_EQ(o.dlg.m_csPlan[2], QString(48, u'1'));
    EXPECT_EQ(o.dlg.m_csPlan[3], "0101" + QString(44, u'1'));
    EXPECT_EQ(o.dlg.m_csPlan[4], kAllOff);
}

TEST_F(PlanEditor, LinesAndFillsSitAtTheirPixels) {
    // The drawing functions on a 32-bit image, where every colour is exact.
    const QRect grid(10, 10, 700, 232);
    QImage img(800, 300, QImage::Format_ARGB32);
    img.fill(Qt::white);
    ModelInfo table;
    table.cells[0][0] = 1;
    {
        QPainter p(&img);
        DrawTableRect(p, grid, Qt::white);
        DrawTableData(p, grid, table);
    }
    const QRect cell0 = CellRect(grid, 0, 0);
    const QRect cell1 = CellRect(grid, 0, 1);
    // Cells are placed from the grid's bottom-right corner: with the grid at (10,10) sized
    // 700x232, right()+1 is 710 and bottom()+1 is 242, so cell 0 starts at (182, 60).
    EXPECT_EQ(cell0.topLeft(), QPoint(grid.right() + 1 - 528, grid.bottom() + 1 - 182));
    EXPECT_EQ(QColor(img.pixel(cell0.center())), QColor(0, 255, 0)) << "a marked cell is green";
    EXPECT_EQ(QColor(img.pixel(cell0.left() + 1, cell0.top() + 1)), QColor(0, 255, 0)) << "inside its lines";
    EXPECT_EQ(QColor(img.pixel(cell1.center())), QColor(Qt::white));
    // A pixel on a cell's left edge lies on the vertical line before it: cell 0 starts an hour, so
    // its line is blue, while cell 1 starts a half hour and its line is grey.
    EXPECT_EQ(QColor(img.pixel(cell0.left(), cell0.center().y())), QColor(0, 0, 255)) << "hour lines are blue";
    EXPECT_EQ(QColor(img.pixel(cell1.left(), cell1.center().y())), QColor(0x64, 0x64, 0x64)) << "half hours grey";
    EXPECT_EQ(QColor(img.pixel(cell1.center().x(), cell1.top() + kCellHeight)), QColor(Qt::black))
        << "day lines are black";

    // And in the dialog, a marked cell shows.
    const QString plans[7] = {"1" + QString(47, u'0'), kAllOff, kAllOff, kAllOff, kAllOff, kAllOff, kAllOff};
    Open o(plans);
    const QImage shown = o.Image();
    // The rendered dialog is checked against a threshold of 240 on green rather than an exact
    // colour: marked cell 0 passes and unmarked cell 1 does not.
    EXPECT_GT(QColor(shown.pixel(CellRect(o.dlg.m_rcGrid, 0, 0).center())).green(), 240);
    EXPECT_LT(QColor(shown.pixel(CellRect(o.dlg.m_rcGrid, 0, 1).center())).green(), 240);
}

TEST_F(PlanEditor, TheMousePaintsOnlyInsideCells) {
    const QString plans[7] = {kAllOff, kAllOff, kAllOff, kAllOff, kAllOff, kAllOff, kAllOff};
    Open o(plans);
    CDlgDevSchRec& d = o.dlg;
    const QRect c = CellRect(d.m_rcGrid, 2, 10);

    // The cell's top-left pixel and the middle of its left edge both lie on lines, and a press on
    // either marks nothing; one pixel in from the corner is inside and marks the cell.
    d.OnLButtonDown(c.topLeft());  // on the grid lines
    d.OnLButtonDown(QPoint(c.left(), c.center().y()));
    EXPECT_EQ(d.m_stTable.cells[2][10], 0);
    d.OnLButtonDown(c.topLeft() + QPoint(1, 1));  // one pixel inside
    EXPECT_EQ(d.m_stTable.cells[2][10], 1);
    d.OnRButtonDown(o.Middle(2, 10));
    EXPECT_EQ(d.m_stTable.cells[2][10], 0);
    // This press marks nothing either: the saved texts below hold only Sunday's cell 16.
    d.OnLButtonDown(CellArea(d.m_rcGrid).topLeft() - QPoint(5, 5));  // outside

    // A drag with the left button over Sunday 08:00-09:00 (cells 16 and 17).
    QTest::mousePress(&d, Qt::LeftButton, {}, o.Middle(0, 16));
    // The move carries the held left button in buttons() and NoButton as its own button, as the
    // motion of a real drag does.
    QMouseEvent move(QEvent::MouseMove, o.Middle(0, 17), d.mapToGlobal(o.Middle(0, 17)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &move);
    QTest::mouseRelease(&d, Qt::LeftButton, {}, o.Middle(0, 17));
    // Moves that do nothing: both buttons, Shift, Ctrl.
    d.OnMouseMove(Qt::LeftButton | Qt::RightButton, {}, o.Middle(0, 20));
    d.OnMouseMove(Qt::LeftButton, Qt::ShiftModifier, o.Middle(0, 21));
    d.OnMouseMove(Qt::RightButton, Qt::ControlModifier, o.Middle(0, 16));
    // The right button clears: with only Alt held, the move clears cell 17, while the moves with
    // both buttons, with Shift and with Ctrl leave cells 20, 21 and 16 as they were. Sunday
    // therefore saves with 16 marked and 17 off.
    d.OnMouseMove(Qt::RightButton, Qt::AltModifier, o.Middle(0, 17));  // Alt is no part of it
    d.OnBnClickedBtn1();
    EXPECT_EQ(d.m_csPlan[0], QString(16, u'0') + "10" + QString(30, u'0'));
    for (int day = 1; day < 7; ++day) EXPECT_EQ(d.m_csPlan[day], kAllOff) << day;
}

// The schedule box is checked when full-time or plan is set, the plan radio shows unless full-time
// is set without plan, and with both set the save keeps plan and drops full-time; the event flag
// is saved as given.
TEST_F(PlanEditor, ModeSwitchesInAndOut) {
    const QString plans[7] = {kAllOff, kAllOff, kAllOff, kAllOff, kAllOff, kAllOff, kAllOff};
    struct Case {
        uint8_t event, full, plan;
        int schedule, radioPlan, radioFull;      // shown at opening
        uint8_t savedEvent, savedFull, savedPlan;  // saved without a change
    } cases[] = {
        {0, 0, 0, 0, 1, 0, 0, 0, 0},
        {1, 1, 0, 1, 0, 1, 1, 1, 0},
        {0, 0, 1, 1, 1, 0, 0, 0, 1},
        {1, 1, 1, 1, 1, 1, 1, 0, 1},  // both radios show checked; "by the plan" wins
    };
    for (const Case& c : cases) {
        Open o(plans, c.event, c.full, c.plan);
        CDlgDevSchRec& d = o.dlg;
        EXPECT_EQ(d.IsDlgButtonChecked(CDlgDevSchRec::IDC_CHECK_SCHEDULE), c.schedule);
        EXPECT_EQ(d.IsDlgButtonChecked(CDlgDevSchRec::IDC_RADIO_PLAN), c.radioPlan);
        EXPECT_EQ(d.IsDlgButtonChecked(CDlgDevSchRec::IDC_RADIO_FULLTIME), c.radioFull);
        d.OnBnClickedBtn1();
        EXPECT_EQ(d.m_bRecEvent, c.savedEvent);
        EXPECT_EQ(d.m_bRecFullTime, c.savedFull);
        EXPECT_EQ(d.m_bRecSchedule, c.savedPlan);
    }
    // Unchecked schedule: both off whatever the radios show; a click makes
    // the radios exclusive.
    Open o(plans, 0, 1, 1);
    // With the schedule box unchecked, the save clears full-time and plan, although the dialog
    // opened with both radios checked.
    o.dlg.CheckDlgButton(CDlgDevSchRec::IDC_CHECK_SCHEDULE, 0);
    o.dlg.OnBnClickedBtn1();
    EXPECT_EQ(o.dlg.m_bRecFullTime + o.dlg.m_bRecSchedule, 0);
    QWidget* fullTime = o.dlg.GetDlgItem(CDlgDevSchRec::IDC_RADIO_FULLTIME);
    // Six pixels from the left at half height aims at the radio's mark; after the click the plan
    // radio is unchecked, so the two no longer both show checked.
    QTest::mouseClick(fullTime, Qt::LeftButton, {}, QPoint(6, fullTime->height() / 2));  // on its mark
    EXPECT_EQ(o.dlg.IsDlgButtonChecked(CDlgDevSchRec::IDC_RADIO_PLAN), 0);
    EXPECT_EQ(o.dlg.IsDlgButtonChecked(CDlgDevSchRec::IDC_RADIO_FULLTIME), 1);
}

// The kept picture, in Japanese: the texts fit, and the week's plan shows in
// the picture itself, cell by cell.
TEST_F(PlanEditor, Screenshot) {
    // Sunday marks cells 16 to 35 (08:00 to 18:00), Monday the whole day, Thursday cells 0 and 2,
    // and Saturday all but its last hour; the loop below compares all 336 cells with these texts.
    const QString plans[7] = {QString(16, u'0') + QString(20, u'1') + QString(12, u'0'), QString(48, u'1'), kAllOff,
                              kAllOff, "1010" + QString(44, u'0'), kAllOff, QString(46, u'1') + "00"};
    Open o(plans, 1, 0, 1);
    CDlgDevSchRec& d = o.dlg;
    EXPECT_EQ(fit_check::Report(&d).toStdString(), "");
    EXPECT_EQ(d.GetWindowText(), QStringLiteral("録画設定"));
    EXPECT_EQ(d.GetDlgItemText(CDlgDevSchRec::IDC_RADIO_PLAN), QStringLiteral("スケジュールに従う"));
    EXPECT_EQ(d.IsDlgButtonChecked(CDlgDevSchRec::IDC_CHECK_EVENT), 1);
    EXPECT_EQ(d.IsDlgButtonChecked(CDlgDevSchRec::IDC_RADIO_PLAN), 1);

    const QImage shot = o.Image();
    ASSERT_EQ(shot.size(), d.size());
    for (int day = 0; day < 7; ++day)
        for (int half = 0; half < 48; ++half) {
            const bool marked = plans[day][half] == u'1';
            const QColor seen(shot.pixel(CellRect(d.m_rcGrid, day, half).center()));
            // A cell reads as marked when green is above 240 and red and blue are below 16, which
            // white cells fail.
            EXPECT_EQ(seen.green() > 240 && seen.red() < 16 && seen.blue() < 16, marked)
                << "day " << day << ", half hour " << half << ": " << qPrintable(seen.name());
        }
    // The texts are drawn: dark pixels on the buttons' faces.
    for (int id : {CDlgDevSchRec::IDC_BTN_SAVE, CDlgDevSchRec::IDC_BTN_CANCEL}) {
        // Each button's rectangle, taken in dialog coordinates and clipped to the image, is
        // scanned for pixels with a grey below 96; more than 20 such pixels stands for drawn text.
        const QRect r = fit_check::RectIn(d.GetDlgItem(id), &d).intersected(shot.rect());
        int ink = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) ink += qGray(shot.pixel(x, y)) < 96;
        EXPECT_GT(ink, 20) << "button " << id;
    }
    const std::filesystem::path artifacts = std::filesystem::path(QUILLON_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    // The picture is kept under the build tree's artifacts folder, which is created first if
    // absent.
    EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / "plan_editor.png").string())));
}
