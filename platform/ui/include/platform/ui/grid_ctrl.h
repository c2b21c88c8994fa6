// The grid of the "grid" kind (the camera list): rows x columns of text
// cells, each with item data; columns of width 0 are hidden; a focus cell and
// a selected range; no editing. Texts that do not fit their cell show whole in
// a title tip while the mouse rests on them.
//
//   CGridCtrl* grid = DlgItem<CGridCtrl>(156);
//   grid->SetRowCount(16);
//   grid->SetColumnCount(4);
//   grid->SetListMode(true);
//   grid->SetSingleRowSelection(true);
//   grid->SetItemText(r, 2, uid);
//   grid->SetItemData(r, 2, reinterpret_cast<LPARAM>(pDev));
//   grid->SetSelectedRange(r, 0, r, 3);
//   grid->SetFocusCell(r, 2);
//
// Notifications to the dialog: NM_CLICK and NM_RCLICK on release, NM_DBLCLK,
// each with the cell's row (item) and column (subItem), -1 off the cells.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/controls.h"

#include <QTableWidget>

namespace platform::ui {

struct CCellID {
    int row = -1;
    int col = -1;
    bool IsValid() const { return row >= 0 && col >= 0; }
    bool operator==(const CCellID&) const = default;
};

struct CCellRange {
    int minRow = -1, minCol = -1, maxRow = -1, maxCol = -1;
    bool IsValid() const { return minRow >= 0 && minCol >= 0 && maxRow >= minRow && maxCol >= minCol; }
    bool operator==(const CCellRange&) const = default;
};

constexpr int GVL_NONE = 0;
constexpr int GVL_HORZ = 1;
constexpr int GVL_VERT = 2;
constexpr int GVL_BOTH = 3;

class CGridCtrl : public QTableWidget, public NotifySource {
    Q_OBJECT

public:
    explicit CGridCtrl(QWidget* parent = nullptr);

    bool SetRowCount(int nRows);
    bool SetColumnCount(int nCols);
    int GetRowCount() const { return rowCount(); }
    int GetColumnCount() const { return columnCount(); }

    bool SetItemText(int nRow, int nCol, const QString& text);
    // Empty outside the grid.
    QString GetItemText(int nRow, int nCol) const;
    bool SetItemData(int nRow, int nCol, LPARAM data);
    // 0 outside the grid or for a cell never given data.
    LPARAM GetItemData(int nRow, int nCol) const;

    // 0 hides the column.
    bool SetColumnWidth(int nCol, int width);
    int GetColumnWidth(int nCol) const;
    bool SetRowHeight(int nRow, int height);
    int GetRowHeight(int nRow) const;

    // Returns the previous focus cell; a cell outside the grid clears it.
    CCellID SetFocusCell(int nRow, int nCol);
    CCellID GetFocusCell() const;
    // Selects exactly the cells of the range (an invalid range clears the
    // selection); forceRepaint repaints at once instead of on the next paint.
    void SetSelectedRange(int minRow, int minCol, int maxRow, int maxCol, bool forceRepaint = false);
    // The smallest range holding every selected cell; invalid when none is.
    CCellRange GetSelectedCellRange() const;

    // List mode: a click selects whole rows; single row selection keeps one.
    void SetListMode(bool on);
    bool GetListMode() const { return listMode_; }
    void SetSingleRowSelection(bool on);
    void EnableTitleTips(bool on) { titleTips_ = on; }
    bool GetTitleTips() const { return titleTips_; }
    void SetRowResize(bool on);
    void SetColumnResize(bool on);
    void SetGridLines(int which);  // GVL_NONE, GVL_HORZ, GVL_VERT, GVL_BOTH
    int GetGridLines() const { return gridLines_; }
    void SetBkColor(COLORREF c);
    void SetDefCellMargin(int pixels);
    int GetDefCellMargin() const { return margin_; }

    bool RedrawRow(int nRow);
    void Refresh() { viewport()->update(); }

    // Whether the cell's text is wider than the cell shows (what gets a
    // title tip).
    bool IsTextCut(int nRow, int nCol) const;
    // The cell at a point of the grid's viewport; invalid off the cells.
    CCellID GetCellFromPt(const QPoint& viewportPos) const;

protected:
    bool viewportEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void fitRowHeight();
    QTableWidgetItem* cell(int nRow, int nCol, bool create);
    void applySelectionMode();

    bool listMode_ = false;
    bool singleRow_ = false;
    bool titleTips_ = true;
    int gridLines_ = GVL_BOTH;
    int margin_ = 2;
    bool afterDoubleClick_ = false;  // see item_view_clicks.h
};

QWidget* MakeGridCtrl(const ControlTemplate& c, QWidget* parent);

}  // namespace platform::ui
