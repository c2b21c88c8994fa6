/*
 * Wraps a Qt table widget in a grid interface addressed by row and column: checked calls for cell
 * text, data, sizes, focus and selection, where an index out of range returns false, null or 0.
 * Cell items are made on the first write, and reads never make them. Grid lines come from a
 * delegate that reads the grid's line flags on every paint. Row height follows the font and the
 * cell margin. Full-text tips are shown for cut-off cells, and clicks are turned into
 * notifications through the item_view_clicks helpers.
 */
#include "platform/ui/grid_ctrl.h"

#include "item_view_clicks.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <utility>

namespace platform::ui {

namespace {

// Draws the grid lines a grid asks for (Qt's own grid has both directions
// or none): the right edge of a cell for vertical lines, its bottom edge for
// horizontal ones.
class GridLineDelegate : public QStyledItemDelegate {
public:
    // lines_ points at the grid's own flags rather than holding a copy, so a later SetGridLines
    // takes effect on the next paint without touching the delegate.
    GridLineDelegate(const int* lines, QObject* parent) : QStyledItemDelegate(parent), lines_(lines) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(p, option, index);
        p->save();
        p->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        // Each cell draws only its right and bottom edges, so a shared edge between neighbours is
        // drawn once.
        if (*lines_ & GVL_VERT) p->drawLine(r.topRight(), r.bottomRight());
        if (*lines_ & GVL_HORZ) p->drawLine(r.bottomLeft(), r.bottomRight());
        p->restore();
    }

private:
    const int* lines_;
};

}  // namespace

CGridCtrl::CGridCtrl(QWidget* parent) : QTableWidget(parent) {
    setShowGrid(false);
    // The grid is the delegate's parent, so the delegate is deleted with the grid and &gridLines_
    // never outlives it.
    setItemDelegate(new GridLineDelegate(&gridLines_, this));
    // The camera list has no fixed rows or columns.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // With a minimum of 0, small widths and heights given to SetColumnWidth and SetRowHeight are
    // not raised to the style's minimum.
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    applySelectionMode();
    // This runs last in the constructor, so the row height is fitted with the widget's font and
    // the default margin.
    SetDefCellMargin(margin_);
}

// Returns null outside the grid, even with create. New items are selectable and enabled but not
// editable, matching the NoEditTriggers setting.
QTableWidgetItem* CGridCtrl::cell(int nRow, int nCol, bool create) {
    if (nRow < 0 || nRow >= rowCount() || nCol < 0 || nCol >= columnCount()) return nullptr;
    QTableWidgetItem* it = item(nRow, nCol);
    if (!it && create) {
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        setItem(nRow, nCol, it);
    }
    return it;
}

bool CGridCtrl::SetRowCount(int nRows) {
    if (nRows < 0) return false;
    setRowCount(nRows);
    return true;
}

bool CGridCtrl::SetColumnCount(int nCols) {
    if (nCols < 0) return false;
    setColumnCount(nCols);
    return true;
}

bool CGridCtrl::SetItemText(int nRow, int nCol, const QString& text) {
    QTableWidgetItem* it = cell(nRow, nCol, true);
    if (!it) return false;
    it->setText(text);
    return true;
}

QString CGridCtrl::GetItemText(int nRow, int nCol) const {
    // With create false, cell only looks items up, so this const call changes nothing.
    QTableWidgetItem* it = const_cast<CGridCtrl*>(this)->cell(nRow, nCol, false);
    return it ? it->text() : QString();
}

bool CGridCtrl::SetItemData(int nRow, int nCol, LPARAM data) {
    QTableWidgetItem* it = cell(nRow, nCol, true);
    if (!it) return false;
    it->setData(Qt::UserRole, QVariant::fromValue<qintptr>(data));
    return true;
}

LPARAM CGridCtrl::GetItemData(int nRow, int nCol) const {
    QTableWidgetItem* it = const_cast<CGridCtrl*>(this)->cell(nRow, nCol, false);
    // A cell with no item, or no data, reads as 0, because an empty QVariant converts to 0.
    return it ? static_cast<LPARAM>(it->data(Qt::UserRole).value<qintptr>()) : 0;
}

bool CGridCtrl::SetColumnWidth(int nCol, int width) {
    if (nCol < 0 || nCol >= columnCount() || width < 0) return false;
    // A width of 0 hides the column instead of sizing it, and GetColumnWidth reports hidden
    // columns as 0. A later positive width shows the column again at that width.
    setColumnHidden(nCol, width == 0);
    if (width > 0) setColumnWidth(nCol, width);
    return true;
}

int CGridCtrl::GetColumnWidth(int nCol) const {
    if (nCol < 0 || nCol >= columnCount() || isColumnHidden(nCol)) return 0;
    return columnWidth(nCol);
}

bool CGridCtrl::SetRowHeight(int nRow, int height) {
    if (nRow < 0 || nRow >= rowCount() || height < 0) return false;
    setRowHidden(nRow, height == 0);
    if (height > 0) setRowHeight(nRow, height);
    return true;
}

int CGridCtrl::GetRowHeight(int nRow) const {
    if (nRow < 0 || nRow >= rowCount() || isRowHidden(nRow)) return 0;
    return rowHeight(nRow);
}

// Returns the old focus cell. An index out of range clears the focus, and NoUpdate leaves the
// selection as it was.
CCellID CGridCtrl::SetFocusCell(int nRow, int nCol) {
    CCellID previous = GetFocusCell();
    if (nRow < 0 || nRow >= rowCount() || nCol < 0 || nCol >= columnCount())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    else
        selectionModel()->setCurrentIndex(model()->index(nRow, nCol), QItemSelectionModel::NoUpdate);
    return previous;
}

CCellID CGridCtrl::GetFocusCell() const {
    QModelIndex i = currentIndex();
    return i.isValid() ? CCellID{i.row(), i.column()} : CCellID{};
}

// Bounds are clamped to the grid. In a 5x3 grid, (-1, 0, 9, 9) selects rows 0..4 and columns 0..2.
// An empty range, or a grid with no rows (maxRow becomes -1), clears the selection.
void CGridCtrl::SetSelectedRange(int minRow, int minCol, int maxRow, int maxCol, bool forceRepaint) {
    minRow = std::max(minRow, 0);
    minCol = std::max(minCol, 0);
    maxRow = std::min(maxRow, rowCount() - 1);
    maxCol = std::min(maxCol, columnCount() - 1);
    QItemSelection sel;
    if (minRow <= maxRow && minCol <= maxCol)
        sel.select(model()->index(minRow, minCol), model()->index(maxRow, maxCol));
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    if (forceRepaint) viewport()->repaint();
}

// Gives the bounding box of every selected index, so a ragged extended selection reports its
// enclosing rectangle. The first index seeds the range while it is not yet valid.
CCellRange CGridCtrl::GetSelectedCellRange() const {
    CCellRange r;
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) {
        if (!r.IsValid()) {
            r = {i.row(), i.column(), i.row(), i.column()};
            continue;
        }
        r.minRow = std::min(r.minRow, i.row());
        r.minCol = std::min(r.minCol, i.column());
        r.maxRow = std::max(r.maxRow, i.row());
        r.maxCol = std::max(r.maxCol, i.column());
    }
    return r;
}

void CGridCtrl::applySelectionMode() {
    setSelectionBehavior(listMode_ ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    // Single selection applies only when list mode and single-row mode are both on. In item mode,
    // singleRow_ has no effect.
    setSelectionMode(singleRow_ && listMode_ ? QAbstractItemView::SingleSelection
                                             : QAbstractItemView::ExtendedSelection);
}

void CGridCtrl::SetListMode(bool on) {
    listMode_ = on;
    applySelectionMode();
}

void CGridCtrl::SetSingleRowSelection(bool on) {
    singleRow_ = on;
    applySelectionMode();
}

void CGridCtrl::SetRowResize(bool on) {
    verticalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void CGridCtrl::SetColumnResize(bool on) {
    horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void CGridCtrl::SetGridLines(int which) {
    // Only the GVL_BOTH bits are kept. The repaint is needed because the delegate reads the flags
    // only while painting.
    gridLines_ = which & GVL_BOTH;
    viewport()->update();
}

void CGridCtrl::SetBkColor(COLORREF c) {
    QPalette p = palette();
    p.setColor(QPalette::Base, ToQColor(c));
    setPalette(p);
}

void CGridCtrl::SetDefCellMargin(int pixels) {
    margin_ = std::max(0, pixels);
    fitRowHeight();
    // The padding matches margin_ on both sides, the same 2 * margin_ that fitRowHeight and
    // IsTextCut account for.
    setStyleSheet(QStringLiteral("QTableView::item { padding-left: %1px; padding-right: %1px; }").arg(margin_));
}

void CGridCtrl::fitRowHeight() {
    // A row is as high as a line of text and its margins.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2 * margin_ + 2);
}

void CGridCtrl::changeEvent(QEvent* e) {
    QTableWidget::changeEvent(e);
    // The base class handles the event first, then the rows are refitted so they follow the new
    // font.
    if (e->type() == QEvent::FontChange) fitRowHeight();
}

bool CGridCtrl::RedrawRow(int nRow) {
    if (nRow < 0 || nRow >= rowCount()) return false;
    // The union of the first and last cells gives the row's top and height. The update then spans
    // the whole viewport width.
    QRect r = visualRect(model()->index(nRow, 0)).united(visualRect(model()->index(nRow, columnCount() - 1)));
    viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
    return true;
}

bool CGridCtrl::IsTextCut(int nRow, int nCol) const {
    QString text = GetItemText(nRow, nCol);
    if (text.isEmpty() || GetColumnWidth(nCol) == 0) return false;
    // For example, a column 100 pixels wide with a margin of 3 leaves 100 - 6 - 2 = 92 pixels for
    // the text.
    int available = columnWidth(nCol) - 2 * margin_ - 2;
    return fontMetrics().horizontalAdvance(text) > available;
}

CCellID CGridCtrl::GetCellFromPt(const QPoint& pos) const {
    QModelIndex i = indexAt(pos);
    return i.isValid() ? CCellID{i.row(), i.column()} : CCellID{};
}

bool CGridCtrl::viewportEvent(QEvent* e) {
    // Every tooltip event is consumed here, returning true, so the base never shows its own tip.
    // The full text shows only for cut-off cells when titleTips_ is set; otherwise any shown tip
    // is hidden.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        CCellID c = GetCellFromPt(help->pos());
        if (titleTips_ && c.IsValid() && IsTextCut(c.row, c.col)) {
            QRect area = visualRect(model()->index(c.row, c.col));
            QToolTip::showText(help->globalPos(), GetItemText(c.row, c.col), viewport(), area);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QTableWidget::viewportEvent(e);
}

void CGridCtrl::mousePressEvent(QMouseEvent* e) {
    // afterDoubleClick_ goes to the press, release and double-click helpers alike, so they share
    // state across a click sequence. A notification is sent only when a helper returns a click.
    ItemViewPressed(afterDoubleClick_);
    QTableWidget::mousePressEvent(e);
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* e) {
    QTableWidget::mouseReleaseEvent(e);
    if (auto click = ItemViewReleased(*this, *e, afterDoubleClick_)) Notify(click->code, click->info);
}

void CGridCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    QTableWidget::mouseDoubleClickEvent(e);
    if (auto click = ItemViewDoubleClicked(*this, *e, afterDoubleClick_)) Notify(click->code, click->info);
}

// The template is not read here, but the signature matches ControlKind::create.
QWidget* MakeGridCtrl(const ControlTemplate&, QWidget* parent) { return new CGridCtrl(parent); }

}  // namespace platform::ui
