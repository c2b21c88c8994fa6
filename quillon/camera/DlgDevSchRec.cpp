/*
 * Draws and edits the weekly recording grid inside the dialog's group box, and moves its contents
 * between the caller's day strings and mode flags. OnInitDialog fixes the grid rectangle from the
 * group box, fills the cell table from the plan strings and sets the check boxes. Painting draws
 * the empty grid and then the marked cells. Mouse presses and drags go through Mark to
 * DrawTableField, which changes one cell and repaints only that cell. Save writes the table back
 * as one string of 48 '0' and '1' characters per day, reads the modes and passes the whole dialog
 * to the store callback before closing.
 */
#include "camera/DlgDevSchRec.h"

#include "camera/camera_text.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QMouseEvent>

using namespace platform::ui;

namespace {

const QColor kBlue(0, 0, 255);       // COLORREF 0xFF0000 is blue: its low byte is red
const QColor kGrey(0x64, 0x64, 0x64);
const QColor kGreen(0, 255, 0);

constexpr uint32_t kStrFirstDay = 1347;  // 1347..1353: Sunday..Saturday

}  // namespace

QRect CellArea(const QRect& g) {
    // The corners come from the exclusive right and bottom, so the last cell ends on the
    // rectangle's last pixel. For example, right 599 and bottom 299 give r 600 and b 300, and the
    // area runs from (72, 118) to (599, 299).
    const int r = g.right() + 1, b = g.bottom() + 1;  // the Part's exclusive corner
    return QRect(QPoint(r - 48 * kCellWidth, b - 7 * kCellHeight), QPoint(r - 1, b - 1));
}

// Cells count from the area's top-left corner. In the example, day 0 half hour 0 is (72, 118, 11,
// 26), and day 6 half hour 47 starts at (589, 274) and ends at (599, 299).
QRect CellRect(const QRect& g, int day, int halfHour) {
    const QRect area = CellArea(g);
    return QRect(area.left() + kCellWidth * halfHour, area.top() + kCellHeight * day, kCellWidth, kCellHeight);
}

void DrawTableRect(QPainter& p, const QRect& g, const QColor& background) {
    const int r = g.right() + 1, b = g.bottom() + 1, left = g.left();
    for (int d = 0; d < 7; ++d)
        for (int i = 0; i < 48; ++i) p.fillRect(CellRect(g, d, i), background);
    p.setPen(QPen(Qt::black, 1));
    // There are nine horizontal lines, one more than the seven rows: j = 8 lies at b - 208, the
    // top of the label row above the cells.
    for (int j = 0; j <= 8; ++j) p.drawLine(left, b - kCellHeight * j, r, b - kCellHeight * j);
    // Vertical lines are counted from the right edge. Even k fall on whole hours and are blue, odd
    // k on half hours and grey; because 48 is even, the leftmost line is blue as well.
    for (int k = 0; k <= 48; ++k) {
        p.setPen(QPen(k % 2 == 0 ? kBlue : kGrey, 1));
        p.drawLine(r - kCellWidth * k, b - 7 * kCellHeight, r - kCellWidth * k, b);
    }
    p.setPen(QPen(kGrey, 1));
    p.drawLine(r, b - 8 * kCellHeight, r, b);
    p.fillRect(QRect(left, b - 7 * kCellHeight - 1, r - left, 2), kGrey);

    // Labels placed from the cell area, so they stay on their lines whatever
    // the dialog's font makes of the group box.
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::TransparentMode);
    const int lineHeight = QFontMetrics(p.font()).height();
    auto text = [&](int x, int y, const QString& t) {
        p.drawText(QRect(x, y, 200, lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, t);
    };
    // Day names sit 99 pixels left of the cell area (r - 627 against r - 528), one per row.
    for (int d = 0; d < 7; ++d) text(r - 627, b - 18 - kCellHeight * (6 - d), LoadString(kStrFirstDay + d));
    // Hour h is written in the label row at the left edge of half hour 2h (r - 528 + 22h), and
    // two-digit hours move 5 pixels left.
    for (int h = 1; h <= 23; ++h) text(r - 528 + 22 * h - (h >= 10 ? 5 : 0), b - 200, QString::asprintf("%d", h));
}

void DrawTableData(QPainter& p, const QRect& g, const ModelInfo& table) {
    for (int d = 0; d < 7; ++d) {
        for (int i = 0; i < 48; ++i) {
            // The fill starts one pixel in, so the cell's left and top lines stay visible.
            if (table.cells[d][i]) p.fillRect(CellRect(g, d, i).adjusted(1, 1, 0, 0), kGreen);
        }
    }
}

QRect DrawTableField(const QPoint& pt, const QRect& g, ModelInfo& table, int bFill) {
    if (!(pt.x() > g.left() && pt.x() < g.right() + 1 && pt.y() > g.top() && pt.y() < g.bottom() + 1)) return QRect();
    for (int d = 0; d < 7; ++d) {
        for (int i = 0; i < 48; ++i) {
            // Example with the area starting at x 72: x 73..82 hits half hour 0, x 83 is a line,
            // and x 84..93 hits half hour 1.
            const QRect c = CellRect(g, d, i);
            // Strictly inside: a point on a grid line belongs to no cell.
            if (pt.x() > c.left() && pt.x() < c.left() + kCellWidth && pt.y() > c.top() && pt.y() < c.top() + kCellHeight) {
                // Any nonzero bFill marks the cell.
                table.cells[d][i] = bFill ? 1 : 0;
                return c.adjusted(1, 1, 0, 0);
            }
        }
    }
    return QRect();
}

CDlgDevSchRec::CDlgDevSchRec(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_SAVE, &CDlgDevSchRec::OnBnClickedBtn1);
    BindCommand(IDC_BTN_CANCEL, &CDlgDevSchRec::OnBnClickedBtn2);
    BindCommand(IDC_RADIO_PLAN, &CDlgDevSchRec::OnClickedRadioPlan);
    BindCommand(IDC_RADIO_FULLTIME, &CDlgDevSchRec::OnClickedRadioFullTime);
    // With tracking off, move events arrive only while a button is held, which is all that drag
    // painting needs.
    setMouseTracking(false);
}

void CDlgDevSchRec::LoadUIString() {
    SetDlgItemString(0, 1338);
    SetDlgItemString(IDC_GROUP, 1339);
    SetDlgItemString(1229, 1340);
    SetDlgItemString(IDC_CHECK_SCHEDULE, 1341);
    SetDlgItemString(IDC_CHECK_EVENT, 1342);
    SetDlgItemString(IDC_RADIO_PLAN, 1343);
    SetDlgItemString(IDC_RADIO_FULLTIME, 1344);
    SetDlgItemString(IDC_BTN_SAVE, 1345);
    SetDlgItemString(IDC_BTN_CANCEL, 1346);
}

bool CDlgDevSchRec::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    // The two radio buttons are exclusive only when clicked (the handlers
    // below), so both can show checked as a stored mode may say.
    for (int id : {IDC_RADIO_PLAN, IDC_RADIO_FULLTIME}) {
        if (auto* b = DlgItem<QAbstractButton>(id); b && b->group()) b->group()->setExclusive(false);
    }
    if (QWidget* group = GetDlgItem(IDC_GROUP)) {
        QRect r = group->geometry();
        // The grid is always 240 pixels tall from the group box's top, whatever the box's own
        // height, and is then inset by 4 on every side.
        r.setBottom(r.top() + 240 - 1);
        m_rcGrid = r.adjusted(4, 4, -4, -4);
    }

    m_stTable = ModelInfo{};
    for (int d = 0; d < 7; ++d) {
        // A day whose string has fewer than 48 characters stays empty. Longer strings are read
        // only up to 48, and any character other than '1' leaves its cell unmarked.
        if (m_csPlan[d].size() < 48) continue;
        for (int i = 0; i < 48; ++i) m_stTable.cells[d][i] = m_csPlan[d][i] == u'1' ? 1 : 0;
    }
    // With neither schedule nor full time set, the schedule box is unchecked and the plan radio is
    // preselected, so one mode is ready when the box is checked.
    if (!m_bRecSchedule && !m_bRecFullTime) {
        CheckDlgButton(IDC_CHECK_SCHEDULE, 0);
        CheckDlgButton(IDC_RADIO_PLAN, 1);
        CheckDlgButton(IDC_RADIO_FULLTIME, 0);
    } else {
        CheckDlgButton(IDC_CHECK_SCHEDULE, 1);
        CheckDlgButton(IDC_RADIO_PLAN, m_bRecSchedule ? 1 : 0);
        CheckDlgButton(IDC_RADIO_FULLTIME, m_bRecFullTime ? 1 : 0);
    }
    CheckDlgButton(IDC_CHECK_EVENT, m_bRecEvent ? 1 : 0);
    return true;
}

void CDlgDevSchRec::OnClickedRadioPlan() {
    CheckDlgButton(IDC_RADIO_PLAN, 1);
    CheckDlgButton(IDC_RADIO_FULLTIME, 0);
}

void CDlgDevSchRec::OnClickedRadioFullTime() {
    CheckDlgButton(IDC_RADIO_FULLTIME, 1);
    CheckDlgButton(IDC_RADIO_PLAN, 0);
}

void CDlgDevSchRec::OnBnClickedBtn1() {
    for (int d = 0; d < 7; ++d) {
        // The strings are rebuilt from the table each time, so short or malformed days come back
        // as full 48-character strings.
        QString plan(48, u'0');
        for (int i = 0; i < 48; ++i) {
            if (m_stTable.cells[d][i]) plan[i] = u'1';
        }
        m_csPlan[d] = plan;
    }
    m_bRecEvent = IsDlgButtonChecked(IDC_CHECK_EVENT) ? 1 : 0;
    if (IsDlgButtonChecked(IDC_CHECK_SCHEDULE)) {
        // The plan radio wins whenever it is checked, so a stored pair with both flags set comes
        // back as plan only.
        const bool byPlan = IsDlgButtonChecked(IDC_RADIO_PLAN) != 0;
        m_bRecSchedule = byPlan ? 1 : 0;
        m_bRecFullTime = byPlan ? 0 : 1;
    } else {
        m_bRecSchedule = m_bRecFullTime = 0;
    }
    // The members already hold the new values here, even when the store fails and the dialog stays
    // open.
    if (m_store) {
        if (const int failure = m_store(*this); failure != 0) {
            camera_dialogs::ShowSettingFailed(this, failure);
            return;
        }
    }
    EndDialog(IDOK);
}

void CDlgDevSchRec::OnBnClickedBtn2() { EndDialog(IDCANCEL); }

void CDlgDevSchRec::Mark(const QPoint& point, int value) {
    // Points outside the cell area, such as on the labels, change nothing.
    if (!CellArea(m_rcGrid).contains(point)) return;
    const QRect changed = DrawTableField(point, m_rcGrid, m_stTable, value);
    if (!changed.isEmpty()) repaint(changed);
}

void CDlgDevSchRec::OnLButtonDown(const QPoint& point) { Mark(point, 1); }
void CDlgDevSchRec::OnRButtonDown(const QPoint& point) { Mark(point, 0); }

void CDlgDevSchRec::OnMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QPoint& point) {
    // Exactly one button and no Shift or Ctrl.
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) return;
    if (buttons == Qt::LeftButton) Mark(point, 1);
    else if (buttons == Qt::RightButton) Mark(point, 0);
}

void CDlgDevSchRec::paintEvent(QPaintEvent* e) {
    CDialog::paintEvent(e);
    QPainter p(this);
    p.setFont(font());
    DrawTableRect(p, m_rcGrid, palette().window().color());
    DrawTableData(p, m_rcGrid, m_stTable);
}

void CDlgDevSchRec::mousePressEvent(QMouseEvent* e) {
    // Other buttons mark nothing but still reach the base class.
    if (e->button() == Qt::LeftButton) OnLButtonDown(e->pos());
    else if (e->button() == Qt::RightButton) OnRButtonDown(e->pos());
    CDialog::mousePressEvent(e);
}

void CDlgDevSchRec::mouseMoveEvent(QMouseEvent* e) {
    OnMouseMove(e->buttons(), e->modifiers(), e->pos());
    CDialog::mouseMoveEvent(e);
}
