/*
 * Tests for the list, combo and grid wrappers, driven through the ToolkitDialog fixture. Values
 * written with Windows-style calls are read back, and out-of-range indices are checked to fail or
 * read as empty. Clicks, keys and hover events go to the real Qt views, and the notifications they
 * raise are collected per control id. `dlg.Record` must be called for a code before the action,
 * and `dlg.SeenOf` then lists what arrived, in order. The last test builds standalone lists to
 * check how `FitColumnWidths` shares the width among the columns.
 */
#include "platform/ui/combo_box.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "toolkit_fixture.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>

using namespace platform::ui;
using toolkit_test::Seen;
using toolkit_test::ToolkitDialog;

namespace {

// Centre of a list cell in viewport coordinates, which is the space QTest mouse calls on
// `viewport()` expect.
QPoint cellCentre(CListCtrl* l, int item, int col) {
    return l->visualRect(l->model()->index(item, col)).center();
}

// Same as the list version, for a grid row and column.
QPoint cellCentre(CGridCtrl* g, int row, int col) { return g->visualRect(g->model()->index(row, col)).center(); }

}  // namespace

TEST_F(ToolkitDialog, ListHoldsColumnsItemsAndDataAsWritten) {
    auto* list = dlg.DlgItem<CListCtrl>(2001);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->InsertColumn(0, "No"), 0);
    // A width of 0 is kept as given; the read-back two lines on shows it after the column has
    // moved to 2.
    EXPECT_EQ(list->InsertColumn(1, "Event", LVCFMT_LEFT, 0), 1);
    // A column put between others moves the texts right of it along.
    EXPECT_EQ(list->InsertColumn(1, "Date/Time", LVCFMT_CENTER, 80), 1);
    // Three columns exist here, so index 7 lands at 3.
    EXPECT_EQ(list->InsertColumn(7, "Tail"), 3) << "past the end appends";
    // A negative index is refused and adds nothing, which is why the count reads 4 and not 5.
    EXPECT_EQ(list->InsertColumn(-1, "x"), -1);
    EXPECT_EQ(list->GetColumnCount(), 4);
    // "Event" was at 1 until "Date/Time" went in at 1, so it now sits at 2.
    EXPECT_EQ(list->headerItem()->text(2), "Event");
    EXPECT_EQ(list->GetColumnWidth(2), 0);
    EXPECT_EQ(list->GetColumnWidth(1), 80);

    int mark = 0x5A5A;
    for (int i = 0; i < 3; ++i) {
        // Appending at the current count returns that count, so the three items get 0, 1 and 2.
        int at = list->InsertItem(list->GetItemCount(), QString::number(i + 1));
        EXPECT_EQ(at, i);
        EXPECT_TRUE(list->SetItemText(at, 1, QStringLiteral("2015/01/0%1 03:04:05").arg(i + 1)));
        EXPECT_TRUE(list->SetItemText(at, 2, QStringLiteral("動体検知")));
    }
    // The old items 1 and 2 shift to 2 and 3, so item 2 is now the row ending in "02".
    EXPECT_EQ(list->InsertItem(1, "new"), 1) << "inserted in the middle";
    // Four items exist after the middle insert, so 99 appends at 4.
    EXPECT_EQ(list->InsertItem(99, "last"), 4);
    EXPECT_EQ(list->InsertItem(-1, "x"), -1);
    // The pointer is stored as the item's data and compared by address below.
    EXPECT_TRUE(list->SetItemData(2, reinterpret_cast<DWORD_PTR>(&mark)));
    EXPECT_EQ(list->GetItemText(2, 1), "2015/01/02 03:04:05");
    // The inserted item got only its first column, so its other texts read empty.
    EXPECT_EQ(list->GetItemText(1, 1), QString());
    EXPECT_EQ(list->GetItemText(2, 2), QStringLiteral("動体検知"));
    EXPECT_EQ(reinterpret_cast<int*>(list->GetItemData(2)), &mark);
    // Out of range reads empty and writes fail, whatever the index.
    EXPECT_EQ(list->GetItemText(9, 0), QString());
    EXPECT_EQ(list->GetItemText(0, 4), QString());
    EXPECT_EQ(list->GetItemData(-1), 0u);
    EXPECT_FALSE(list->SetItemText(5, 0, "x"));
    EXPECT_FALSE(list->SetItemData(5, 1));

    // Removing "new" moves the item holding the data from 2 back to 1, and the count goes from 5
    // to 4.
    EXPECT_TRUE(list->DeleteItem(1));
    EXPECT_EQ(list->GetItemCount(), 4);
    EXPECT_EQ(reinterpret_cast<int*>(list->GetItemData(1)), &mark) << "data stays with its item";
    // Dropping column 0 moves "Date/Time" into column 0, as the next read shows.
    EXPECT_TRUE(list->DeleteColumn(0));
    EXPECT_EQ(list->GetItemText(1, 0), "2015/01/02 03:04:05");
    EXPECT_TRUE(list->DeleteAllItems());
    EXPECT_EQ(list->GetItemCount(), 0);
    // With no items the search from -1 finds nothing and gives -1.
    EXPECT_EQ(list->GetNextItem(-1, LVNI_ALL), -1);
}

TEST_F(ToolkitDialog, ListSelectionFocusAndChecksReadBack) {
    auto* list = dlg.DlgItem<CListCtrl>(2001);
    list->InsertColumn(0, "Name", LVCFMT_LEFT, 100);
    for (int i = 0; i < 5; ++i) list->InsertItem(i, QStringLiteral("cam%1").arg(i));
    // Recording must start before the state changes, or their notifications are not kept.
    dlg.Record(2001, LVN_ITEMCHANGED);

    EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), -1);
    EXPECT_TRUE(list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
    // The mask picks which bits to change and the state gives their new values, so item 3 gets
    // both selection and focus.
    EXPECT_TRUE(list->SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
    // Only items 0 to 4 exist, so item 7 fails.
    EXPECT_FALSE(list->SetItemState(7, LVIS_SELECTED, LVIS_SELECTED));
    std::vector<int> selected;
    // Passing -1 starts at the first item, passing i searches after i, and -1 ends the loop.
    for (int i = list->GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list->GetNextItem(i, LVNI_SELECTED))
        selected.push_back(i);
    EXPECT_EQ(selected, (std::vector<int>{1, 3}));
    EXPECT_EQ(list->GetSelectedCount(), 2);
    EXPECT_EQ(list->GetNextItem(-1, LVNI_FOCUSED), 3);
    EXPECT_EQ(list->GetNextItem(-1, LVNI_FOCUSED | LVNI_SELECTED), 3);
    EXPECT_EQ(list->GetItemState(3, LVIS_FOCUSED | LVIS_SELECTED), LVIS_FOCUSED | LVIS_SELECTED);
    EXPECT_EQ(list->GetItemState(1, LVIS_FOCUSED), 0u);
    EXPECT_EQ(list->GetSelectionMark(), 3);
    // Program changes notify too, once per item that changed.
    ASSERT_GE(dlg.SeenOf(2001, LVN_ITEMCHANGED).size(), 2u);
    // Item 1 was selected first, so its notification comes first.
    EXPECT_EQ(dlg.SeenOf(2001, LVN_ITEMCHANGED).front().item, 1);

    // Index -1 applies to every item, and state 0 under the selected mask clears the selection
    // everywhere.
    EXPECT_TRUE(list->SetItemState(-1, 0, LVIS_SELECTED));
    EXPECT_EQ(list->GetSelectedCount(), 0);
    // Items 0 to 4 exist, so 4 can be scrolled to and 5 cannot.
    EXPECT_TRUE(list->EnsureVisible(4, false));
    EXPECT_FALSE(list->EnsureVisible(5, false));

    EXPECT_FALSE(list->SetCheck(0)) << "no check boxes until the style asks for them";
    // Check boxes come with `LVS_EX_CHECKBOXES`; the full-row flag is set alongside it.
    list->SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    EXPECT_TRUE(list->SetCheck(2));
    EXPECT_TRUE(list->GetCheck(2));
    EXPECT_FALSE(list->GetCheck(1));
    // Index 5 is the end of five items, so the new item is 5.
    int added = list->InsertItem(5, "cam5");
    EXPECT_FALSE(list->GetCheck(added)) << "new items come unchecked";
    EXPECT_TRUE(list->SetCheck(added));
    EXPECT_TRUE(list->GetCheck(added));
}

TEST_F(ToolkitDialog, ListClicksReportTheItemAndColumnUnderTheMouse) {
    auto* list = dlg.DlgItem<CListCtrl>(2001);
    list->InsertColumn(0, "No", LVCFMT_LEFT, 40);
    list->InsertColumn(1, "Name", LVCFMT_LEFT, 80);
    for (int i = 0; i < 3; ++i) {
        list->InsertItem(i, QString::number(i + 1));
        list->SetItemText(i, 1, QStringLiteral("カメラ%1").arg(i));
    }
    // Each code to be checked is recorded separately for control 2001.
    for (int code : {NM_CLICK, NM_DBLCLK, NM_RCLICK, NM_KILLFOCUS}) dlg.Record(2001, code);

    // A Seen entry holds the control id, the code, the item and the column under the mouse.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(list, 2, 1));
    EXPECT_EQ(dlg.SeenOf(2001, NM_CLICK), (std::vector<Seen>{{2001, NM_CLICK, 2, 1}}));
    EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 2) << "the click selected the item";
    EXPECT_EQ(list->GetSelectionMark(), 2);

    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cellCentre(list, 0, 0));
    EXPECT_EQ(dlg.SeenOf(2001, NM_DBLCLK), (std::vector<Seen>{{2001, NM_DBLCLK, 0, 0}}));
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, cellCentre(list, 1, 1));
    EXPECT_EQ(dlg.SeenOf(2001, NM_RCLICK), (std::vector<Seen>{{2001, NM_RCLICK, 1, 1}}));
    // Below the last item there is no item and no column.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    EXPECT_EQ(dlg.SeenOf(2001, NM_CLICK).back(), (Seen{2001, NM_CLICK, -1, -1}));

    // Focus has to be on the list first so that moving it to control 2006 raises exactly one
    // kill-focus.
    list->setFocus();
    dlg.GetDlgItem(2006)->setFocus();
    EXPECT_EQ(dlg.SeenOf(2001, NM_KILLFOCUS).size(), 1u);
}

TEST_F(ToolkitDialog, ComboListsItemsWithDataAndSelection) {
    auto* combo = dlg.DlgItem<CComboBox>(2005);
    ASSERT_TRUE(combo);
    dlg.Record(2005, CBN_SELCHANGE);
    // An empty combo has no selection and reports `CB_ERR`.
    EXPECT_EQ(combo->GetCurSel(), CB_ERR);
    EXPECT_EQ(combo->AddString(QStringLiteral("すべて")), 0);
    EXPECT_EQ(combo->AddString("cam1"), 1);
    // Inserting at 1 pushes "cam1" to index 2.
    EXPECT_EQ(combo->InsertString(1, "Cam0"), 1);
    // -1 appends, here at 3 after three entries.
    EXPECT_EQ(combo->InsertString(-1, "cam2"), 3);
    // Unlike the list, the combo refuses an index past the end instead of appending.
    EXPECT_EQ(combo->InsertString(9, "x"), CB_ERR);
    int slot = 0;
    // A successful `SetItemData` returns 0, while index 4 is past the four entries and gives
    // `CB_ERR`.
    EXPECT_EQ(combo->SetItemData(2, reinterpret_cast<uintptr_t>(&slot)), 0);
    EXPECT_EQ(combo->SetItemData(4, 1), CB_ERR);
    EXPECT_EQ(reinterpret_cast<int*>(combo->GetItemData(2)), &slot);
    // Reading data out of range returns `CB_ERR` as an unsigned value.
    EXPECT_EQ(combo->GetItemData(4), static_cast<uintptr_t>(CB_ERR));
    EXPECT_EQ(combo->GetLBText(1), "Cam0");
    // Start -1 searches from the first entry, and the match is on the whole text without regard to
    // case.
    EXPECT_EQ(combo->FindStringExact(-1, "CAM0"), 1) << "whole text, any case";
    // Starting at 1 searches after entry 1 and wraps round to reach 1 itself.
    EXPECT_EQ(combo->FindStringExact(1, "cam0"), 1) << "the search wraps round";
    // A prefix alone does not count as an exact match.
    EXPECT_EQ(combo->FindStringExact(-1, "cam"), CB_ERR);

    EXPECT_EQ(combo->SetCurSel(2), 2);
    EXPECT_EQ(combo->GetCurSel(), 2);
    // Entry 2 is "cam1" after the insert at 1, and it shows as the dialog item's text.
    EXPECT_EQ(dlg.GetDlgItemText(2005), "cam1");
    EXPECT_EQ(combo->SetCurSel(7), CB_ERR);
    EXPECT_EQ(combo->GetCurSel(), CB_ERR) << "a bad index clears the selection";
    EXPECT_TRUE(dlg.SeenOf(2005, CBN_SELCHANGE).empty()) << "the program's choice does not notify";

    // `DeleteString` returns the number of entries left, 3, so index 3 is then out of range.
    EXPECT_EQ(combo->DeleteString(0), 3);
    EXPECT_EQ(combo->DeleteString(3), CB_ERR);
    combo->ResetContent();
    EXPECT_EQ(combo->GetCount(), 0);
}

TEST_F(ToolkitDialog, GridHoldsCellsDataFocusAndSelection) {
    auto* grid = dlg.DlgItem<CGridCtrl>(2002);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid->SetRowCount(16));
    ASSERT_TRUE(grid->SetColumnCount(4));
    // List mode with single-row selection makes a cell click select its whole row, as the click
    // test checks.
    grid->SetListMode(true);
    grid->SetSingleRowSelection(true);
    int slot = 0;
    for (int r = 0; r < 16; ++r) grid->SetItemText(r, 0, QString::number(r + 1));
    EXPECT_TRUE(grid->SetItemText(3, 1, QStringLiteral("玄関カメラ")));
    EXPECT_TRUE(grid->SetItemText(3, 2, "ABCD1234EFGH5678IJKL"));
    EXPECT_TRUE(grid->SetItemData(3, 2, reinterpret_cast<LPARAM>(&slot)));
    EXPECT_EQ(grid->GetItemText(3, 2), "ABCD1234EFGH5678IJKL");
    EXPECT_EQ(reinterpret_cast<int*>(grid->GetItemData(3, 2)), &slot);
    // Cells without data read 0, whether they hold text or were never written.
    EXPECT_EQ(grid->GetItemData(3, 1), 0) << "a cell without data";
    EXPECT_EQ(grid->GetItemData(4, 2), 0) << "a cell never written";
    EXPECT_EQ(grid->GetItemText(-1, 2), QString()) << "a row outside the grid reads as empty";
    EXPECT_EQ(grid->GetItemText(16, 0), QString());
    // Four columns give indices 0 to 3, so column 4 is refused.
    EXPECT_FALSE(grid->SetItemText(0, 4, "x"));

    EXPECT_TRUE(grid->SetColumnWidth(0, 20));
    EXPECT_TRUE(grid->SetColumnWidth(1, 150));
    // Width 0 hides the column, and `isColumnHidden` reports it.
    EXPECT_TRUE(grid->SetColumnWidth(2, 0));
    EXPECT_TRUE(grid->SetColumnWidth(3, 0));
    EXPECT_EQ(grid->GetColumnWidth(2), 0);
    EXPECT_TRUE(grid->isColumnHidden(2));
    EXPECT_EQ(grid->GetColumnWidth(1), 150);

    grid->SetSelectedRange(3, 0, 3, 3);
    // `SetFocusCell` returns the previous focus cell, which is the invalid default at first.
    EXPECT_EQ(grid->SetFocusCell(3, 2), CCellID{});
    EXPECT_EQ(grid->GetFocusCell(), (CCellID{3, 2})) << "a hidden column can hold the focus cell";
    EXPECT_EQ(grid->GetSelectedCellRange(), (CCellRange{3, 0, 3, 3}));
    grid->SetSelectedRange(5, 0, 5, 3);
    EXPECT_EQ(grid->GetSelectedCellRange(), (CCellRange{5, 0, 5, 3})) << "the range replaces the old one";
    // Row 20 is past the 16 rows, so focus becomes invalid while the old cell {3, 2} is still
    // returned.
    EXPECT_EQ(grid->SetFocusCell(20, 0), (CCellID{3, 2}));
    EXPECT_FALSE(grid->GetFocusCell().IsValid());
    // All -1 clears the selection.
    grid->SetSelectedRange(-1, -1, -1, -1);
    EXPECT_FALSE(grid->GetSelectedCellRange().IsValid());
}

TEST_F(ToolkitDialog, GridClicksReportRowAndColumnAndKeysMoveTheRow) {
    auto* grid = dlg.DlgItem<CGridCtrl>(2002);
    grid->SetRowCount(4);
    grid->SetColumnCount(3);
    grid->SetListMode(true);
    grid->SetSingleRowSelection(true);
    // Three 40-pixel columns span 120 pixels; the test expects the viewport's bottom-right corner
    // to lie outside the cells.
    for (int c = 0; c < 3; ++c) grid->SetColumnWidth(c, 40);
    for (int code : {NM_CLICK, NM_DBLCLK, NM_RCLICK}) dlg.Record(2002, code);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 2, 1));
    EXPECT_EQ(dlg.SeenOf(2002, NM_CLICK), (std::vector<Seen>{{2002, NM_CLICK, 2, 1}}));
    // A click in list mode selects columns 0 to 2 of the row but puts the focus on the clicked
    // cell.
    EXPECT_EQ(grid->GetSelectedCellRange(), (CCellRange{2, 0, 2, 2})) << "a click selects the whole row";
    EXPECT_EQ(grid->GetFocusCell(), (CCellID{2, 1}));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 1, 2));
    EXPECT_EQ(dlg.SeenOf(2002, NM_DBLCLK), (std::vector<Seen>{{2002, NM_DBLCLK, 1, 2}}));
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, cellCentre(grid, 3, 0));
    EXPECT_EQ(dlg.SeenOf(2002, NM_RCLICK), (std::vector<Seen>{{2002, NM_RCLICK, 3, 0}}));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->viewport()->width() - 2, grid->viewport()->height() - 2));
    EXPECT_EQ(dlg.SeenOf(2002, NM_CLICK).back(), (Seen{2002, NM_CLICK, -1, -1})) << "off the cells";

    grid->SetSelectedRange(1, 0, 1, 2);
    grid->SetFocusCell(1, 1);
    grid->setFocus();
    // Down moves the focus from row 1 to 2 and takes the row selection with it.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->GetFocusCell().row, 2);
    EXPECT_EQ(grid->GetSelectedCellRange(), (CCellRange{2, 0, 2, 2}));
    // Two presses of Up go from row 2 to 1 and then 0.
    QTest::keyClick(grid, Qt::Key_Up);
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(grid->GetFocusCell().row, 0);
}

TEST_F(ToolkitDialog, GridTitleTipsShowOnlyCutTexts) {
    auto* grid = dlg.DlgItem<CGridCtrl>(2002);
    grid->SetRowCount(2);
    grid->SetColumnCount(1);
    // 60 pixels is too narrow for the long name but wide enough for "cam".
    grid->SetColumnWidth(0, 60);
    const QString longName = QStringLiteral("とても長いカメラの名前がここに入ります");
    grid->SetItemText(0, 0, longName);
    grid->SetItemText(1, 0, "cam");
    EXPECT_TRUE(grid->IsTextCut(0, 0));
    EXPECT_FALSE(grid->IsTextCut(1, 0));

    // Sends a tooltip help event straight to the viewport at the cell centre, so no hover delay is
    // needed.
    auto hover = [&](int row) {
        QPoint at = cellCentre(grid, row, 0);
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(grid->viewport(), &help);
    };
    hover(0);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), longName);
    // Polls every 20 ms for up to 3 seconds and returns true once the tooltip has hidden.
    auto tipGoes = [] {
        for (int waited = 0; QToolTip::isVisible() && waited < 3000; waited += 20) QTest::qWait(20);
        return !QToolTip::isVisible();
    };
    hover(1);
    EXPECT_TRUE(tipGoes()) << "a text that fits gets no tip";
    // With title tips off, even a cut text gets no tip.
    grid->EnableTitleTips(false);
    hover(0);
    EXPECT_TRUE(tipGoes()) << "title tips off";
}

TEST(ListColumns, FitTheirTextsWithinTheListWhileTheTextsTogetherCan) {
    // Makes sure an application object exists before widgets are built.
    gui_test::App();
    const QString longTitle = QStringLiteral("UDPポート番号 (long)");
    // Each case gives the starting widths, the title of column 3, the number of rows, and whether
    // all columns should fit without horizontal scrolling.
    struct Case {
        const char* what;
        std::vector<int> widths;
        QString lastTitle;
        int rows;
        bool fitsWithoutScrolling;
    } cases[] = {
        {"titles that fit keep their widths", {40, 190, 80, 86}, QStringLiteral("Port"), 1, true},
        {"a cut title takes from the columns with room to spare", {40, 190, 80, 86}, longTitle, 1, true},
        {"the rows' scroll bar is left room", {40, 190, 80, 86}, longTitle, 40, true},
        {"texts wider than the list together scroll it", {40, 190, 80, 86}, longTitle.repeated(4), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CListCtrl list;
        // The starting widths add up to 396 against a list 400 pixels wide.
        list.resize(400, 120);
        const char* titles[] = {"No", "UID", "IP"};
        for (int i = 0; i < 3; ++i) list.InsertColumn(i, QString::fromLatin1(titles[i]), LVCFMT_LEFT, c.widths[i]);
        list.InsertColumn(3, c.lastTitle, LVCFMT_LEFT, c.widths[3]);
        for (int r = 0; r < c.rows; ++r) {
            // Row numbers are padded to two digits, so the first reads "01".
            list.InsertItem(r, QStringLiteral("%1").arg(r + 1, 2, 10, QChar(u'0')));
            list.SetItemText(r, 1, QStringLiteral("NEWUSERCAMA000WXYZ99"));
        }
        // Widths are fitted before the list is shown, and the checks run once it has been exposed.
        list.FitColumnWidths();
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        int total = 0;
        for (int i = 0; i < 4; ++i) {
            // A column needs the larger of its header's size hint and every cell's size hint.
            int need = list.header()->sectionSizeHint(i);
            for (int r = 0; r < c.rows; ++r) need = std::max(need, list.sizeHintForIndex(list.model()->index(r, i)).width());
            EXPECT_GE(list.GetColumnWidth(i), need) << "column " << i;
            total += list.GetColumnWidth(i);
        }
        // Only the 40-row case overflows vertically, so only there should the rows' scroll bar
        // show.
        EXPECT_EQ(list.verticalScrollBar()->isVisible(), c.rows > 1);
        if (c.fitsWithoutScrolling) {
            EXPECT_LE(total, list.viewport()->width());
            // With the short title nothing is cut, so each column keeps its starting width.
            if (c.lastTitle == QStringLiteral("Port")) {
                for (int i = 0; i < 4; ++i) EXPECT_EQ(list.GetColumnWidth(i), c.widths[static_cast<size_t>(i)]) << i;
            }
        } else {
            // The title repeated four times cannot fit, so the columns together exceed the
            // viewport and the list scrolls.
            EXPECT_GT(total, list.viewport()->width());
        }
    }
}
