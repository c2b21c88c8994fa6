// The list control of the "listview" kind: rows of items with text columns,
// item data, selection, focus and optional check boxes, read and written the
// way the program's dialogs name them.
//
//   auto* list = DlgItem<CListCtrl>(1108);
//   list->InsertColumn(0, LoadStr(1469), LVCFMT_LEFT, 200);
//   int row = list->InsertItem(list->GetItemCount(), QStringLiteral("1"));
//   list->SetItemText(row, 1, name);
//   list->SetItemData(row, reinterpret_cast<DWORD_PTR>(pDev));
//   for (int i = list->GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list->GetNextItem(i, LVNI_SELECTED)) ...
//
// Notifications to the dialog: NM_CLICK, NM_RCLICK (on release) and
// NM_DBLCLK with the item and column under the mouse (-1 off the items),
// LVN_ITEMCHANGED with the item whose selection, focus or check changed (also
// when the program changed it), NM_SETFOCUS and NM_KILLFOCUS.
#pragma once

#include "platform/ui/controls.h"

#include <QTreeWidget>
#include <cstdint>
#include <vector>

namespace platform::ui {

using DWORD_PTR = uintptr_t;

constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

constexpr unsigned LVIS_FOCUSED = 0x1;
constexpr unsigned LVIS_SELECTED = 0x2;

constexpr int LVNI_ALL = 0x0;
constexpr int LVNI_FOCUSED = 0x1;
constexpr int LVNI_SELECTED = 0x2;

constexpr unsigned LVS_EX_GRIDLINES = 0x01;
constexpr unsigned LVS_EX_CHECKBOXES = 0x04;
constexpr unsigned LVS_EX_FULLROWSELECT = 0x20;

class CListCtrl : public QTreeWidget, public NotifySource {
    Q_OBJECT

public:
    explicit CListCtrl(QWidget* parent = nullptr);

    // Columns. A width of -1 leaves the default; 0 is a column nobody sees.
    // Returns the new column's index, -1 for a negative index.
    int InsertColumn(int nCol, const QString& heading, int nFormat = LVCFMT_LEFT, int nWidth = -1);
    bool DeleteColumn(int nCol);
    int GetColumnCount() const { return columnCount(); }
    bool SetColumnWidth(int nCol, int cx);
    int GetColumnWidth(int nCol) const;
    // Widens every column so that its title and the texts of the rows it
    // holds now show whole in the list's font; when the columns then outgrow
    // the list (less the vertical scroll bar its rows need), those wider than their
    // texts give back the difference, so the list scrolls sideways only when
    // the texts alone need more than its width.
    void FitColumnWidths();

    // Items. InsertItem puts the item at nItem (at the end when nItem is past
    // it) and returns its index, -1 when nItem is negative.
    int InsertItem(int nItem, const QString& text);
    bool DeleteItem(int nItem);
    bool DeleteAllItems();
    int GetItemCount() const { return topLevelItemCount(); }
    bool SetItemText(int nItem, int nSubItem, const QString& text);
    // Empty for an item or column that does not exist.
    QString GetItemText(int nItem, int nSubItem) const;
    bool SetItemData(int nItem, DWORD_PTR data);
    // 0 for an item that does not exist.
    DWORD_PTR GetItemData(int nItem) const;

    // The next item after nItem (-1: from the start) that has all the states
    // of nFlags (LVNI_SELECTED, LVNI_FOCUSED; LVNI_ALL: any), else -1.
    int GetNextItem(int nItem, int nFlags) const;
    // Sets the states of mask to those of state; nItem -1 means every item
    // (focus only ever goes to one).
    bool SetItemState(int nItem, unsigned state, unsigned mask);
    unsigned GetItemState(int nItem, unsigned mask) const;
    int GetSelectedCount() const;
    // The item the last selection started from (the user's click, the
    // keyboard or the program's focus); -1 when none.
    int GetSelectionMark() const;
    int SetSelectionMark(int nItem);
    bool EnsureVisible(int nItem, bool bPartialOK);

    unsigned SetExtendedStyle(unsigned style);  // returns the previous one
    unsigned GetExtendedStyle() const { return exStyle_; }
    bool SetCheck(int nItem, bool check = true);
    bool GetCheck(int nItem) const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    QTreeWidgetItem* itemAt(int nItem) const;
    void applyColumnLook(QTreeWidgetItem* it) const;

    std::vector<int> formats_;
    unsigned exStyle_ = 0;
    int selectionMark_ = -1;
    std::vector<bool> selectedBefore_;
    bool afterDoubleClick_ = false;  // see item_view_clicks.h
};

// The widget of the "listview" kind (template styles: report, fullrow,
// multisel).
QWidget* MakeListCtrl(const ControlTemplate& c, QWidget* parent);

}  // namespace platform::ui
