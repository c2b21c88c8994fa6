/*
 * Presents a flat, column-based list on a tree widget whose top-level items are the rows, with
 * per-column alignment, optional check boxes in column 0 and item data in column 0's user role.
 * The selection mark and selectedBefore_, the last seen selection of each row, are kept in step
 * with row indices by hand. The selection signal diffs selectedBefore_ against the new selection
 * to send one LVN_ITEMCHANGED per changed row. Insertions, clears, item data and check-box style
 * changes run with signals blocked, so they report nothing. Mouse clicks and focus changes become
 * NM_* notifications.
 */
#include "platform/ui/list_ctrl.h"

#include <algorithm>

#include "item_view_clicks.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <utility>
#include <vector>

namespace platform::ui {

namespace {

// Only the low two bits choose the alignment; any other format value gives left alignment, always
// vertically centred.
Qt::Alignment alignmentOf(int format) {
    switch (format & 0x3) {
    case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace

CListCtrl::CListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setColumnCount(0);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(0);
    // A list selects items (whole rows), never single cells.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    // The current row is the selection mark, and a move to it is reported as a change of that row.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
        if (now) {
            selectionMark_ = indexOfTopLevelItem(now);
            Notify(LVN_ITEMCHANGED, selectionMark_);
        }
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        // One notification per item whose selection changed.
        std::vector<bool> now(static_cast<size_t>(topLevelItemCount()));
        for (QTreeWidgetItem* it : selectedItems()) {
            int i = indexOfTopLevelItem(it);
            if (i >= 0) now[static_cast<size_t>(i)] = true;
        }
        // The old state is padded or cut to the current row count, so new rows compare as
        // unselected. Example: before {0,1,0}, now {0,0,1} sends LVN_ITEMCHANGED for rows 1 and 2.
        std::vector<bool> before = std::move(selectedBefore_);
        before.resize(now.size());
        selectedBefore_ = now;
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i] != before[i]) Notify(LVN_ITEMCHANGED, static_cast<int>(i));
    });
    // Only column 0 carries a check box, so only its changes count, and only while the check-box
    // style is on.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int column) {
        if (column == 0 && (exStyle_ & LVS_EX_CHECKBOXES)) Notify(LVN_ITEMCHANGED, indexOfTopLevelItem(it));
    });
}

QTreeWidgetItem* CListCtrl::itemAt(int nItem) const {
    return nItem >= 0 && nItem < topLevelItemCount() ? topLevelItem(nItem) : nullptr;
}

void CListCtrl::applyColumnLook(QTreeWidgetItem* it) const {
    for (size_t c = 0; c < formats_.size(); ++c) it->setTextAlignment(static_cast<int>(c), alignmentOf(formats_[c]));
}

// An index past the end appends: with 3 columns, nCol 5 becomes 3. Returns the index used, or -1
// for a negative one.
int CListCtrl::InsertColumn(int nCol, const QString& heading, int nFormat, int nWidth) {
    if (nCol < 0) return -1;
    const int count = columnCount();
    nCol = std::min(nCol, count);
    setColumnCount(count + 1);
    // Texts right of the new column move one place right.
    QTreeWidgetItem* head = headerItem();
    // Copies run from the last column down, so each text moves before it is overwritten: inserting
    // at 1 of 3 moves 2 to 3 and 1 to 2, then empties 1. Widths move the same way below.
    auto shift = [&](QTreeWidgetItem* it) {
        for (int c = count; c > nCol; --c) it->setText(c, it->text(c - 1));
        it->setText(nCol, QString());
    };
    shift(head);
    for (int i = 0; i < topLevelItemCount(); ++i) shift(topLevelItem(i));
    for (int c = count; c > nCol; --c) setColumnWidth(c, columnWidth(c - 1));
    head->setText(nCol, heading);
    formats_.insert(formats_.begin() + nCol, nFormat);
    head->setTextAlignment(nCol, alignmentOf(nFormat));
    for (int i = 0; i < topLevelItemCount(); ++i) applyColumnLook(topLevelItem(i));
    if (nWidth >= 0) SetColumnWidth(nCol, nWidth);
    return nCol;
}

// Texts and widths move one column left from the deleted one up; shrinking the count then drops
// the last column, which by then holds a duplicate.
bool CListCtrl::DeleteColumn(int nCol) {
    const int count = columnCount();
    if (nCol < 0 || nCol >= count) return false;
    auto shift = [&](QTreeWidgetItem* it) {
        for (int c = nCol; c + 1 < count; ++c) it->setText(c, it->text(c + 1));
    };
    shift(headerItem());
    for (int i = 0; i < topLevelItemCount(); ++i) shift(topLevelItem(i));
    for (int c = nCol; c + 1 < count; ++c) setColumnWidth(c, columnWidth(c + 1));
    formats_.erase(formats_.begin() + nCol);
    setColumnCount(count - 1);
    return true;
}

bool CListCtrl::SetColumnWidth(int nCol, int cx) {
    if (nCol < 0 || nCol >= columnCount() || cx < 0) return false;
    setColumnWidth(nCol, cx);
    return true;
}

// Widens each column to at least what its contents and header need, then narrows columns that are
// wider than that, in proportion to their extra width, until they fit the visible width or reach
// their need.
void CListCtrl::FitColumnWidths() {
    const int count = columnCount();
    std::vector<int> need(static_cast<size_t>(count)), widths(static_cast<size_t>(count));
    int total = 0, slack = 0;
    for (int c = 0; c < count; ++c) {
        const size_t i = static_cast<size_t>(c);
        need[i] = std::max(sizeHintForColumn(c), header()->sectionSizeHint(c));
        widths[i] = std::max(columnWidth(c), need[i]);
        total += widths[i];
        slack += widths[i] - need[i];
    }
    // The room inside the frame, less the vertical scroll bar that the rows
    // held now bring (the list may not be laid out yet, so it is reckoned,
    // not read from the bar).
    const int inside = 2 * frameWidth();
    int room = width() - inside;
    const int rows = topLevelItemCount();
    const int headerHeight = isHeaderHidden() ? 0 : header()->sizeHint().height();
    const Qt::ScrollBarPolicy policy = verticalScrollBarPolicy();
    // Rows are uniform in height, so row 0's height times the count tells whether they overflow
    // the space under the header.
    if (policy == Qt::ScrollBarAlwaysOn ||
        (policy == Qt::ScrollBarAsNeeded && rows > 0 && rows * sizeHintForRow(0) > height() - inside - headerHeight))
        room -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Columns that outgrow the list give back what they hold beyond their
    // texts, in proportion to it, so that the list scrolls sideways only
    // when the texts themselves need more than its width.
    int excess = std::min(total - room, slack);
    // Worked example: widths 100 and 60, needs 40 and 50, room 120 give slack 70 and excess 40.
    // Column 0 gives ceil(40*60/70)=35 and drops to 65, leaving excess 5 and slack 10. Column 1
    // then gives 5 and drops to 55, for a total of 120.
    for (int c = 0; excess > 0 && c < count; ++c) {
        const size_t i = static_cast<size_t>(c);
        const int spare = widths[i] - need[i];
        // Rounding up keeps the excess within the slack still left, so the division never meets
        // zero and the last column with spare width takes what remains.
        const int cut = std::min(spare, (excess * spare + slack - 1) / slack);
        widths[i] -= cut;
        excess -= cut;
        slack -= spare;
    }
    for (int c = 0; c < count; ++c)
        if (widths[static_cast<size_t>(c)] != columnWidth(c)) setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

int CListCtrl::GetColumnWidth(int nCol) const {
    return nCol >= 0 && nCol < columnCount() ? columnWidth(nCol) : 0;
}

// Clamps a past-the-end index to an append and returns where the row went. The new row gets the
// column alignments and, under the check-box style, an unchecked box.
int CListCtrl::InsertItem(int nItem, const QString& text) {
    if (nItem < 0) return -1;
    nItem = std::min(nItem, topLevelItemCount());
    auto* it = new QTreeWidgetItem;
    it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    it->setText(0, text);
    applyColumnLook(it);
    if (exStyle_ & LVS_EX_CHECKBOXES) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(0, Qt::Unchecked);
    }
    {
        // Signals are off, so inserting reports nothing; the mark and selectedBefore_ are shifted
        // by hand below to stay matched to the rows.
        QSignalBlocker quiet(this);
        insertTopLevelItem(nItem, it);
    }
    // Example: mark 2 with an insert at 1 gives mark 3. A mark of -1 stays, as nItem is not
    // negative here.
    if (selectionMark_ >= nItem) ++selectionMark_;
    selectedBefore_.insert(selectedBefore_.begin() + std::min<size_t>(nItem, selectedBefore_.size()), false);
    return nItem;
}

bool CListCtrl::DeleteItem(int nItem) {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it) return false;
    // The row's entry goes before the item does, so selectedBefore_ already matches the remaining
    // rows.
    if (nItem < static_cast<int>(selectedBefore_.size())) selectedBefore_.erase(selectedBefore_.begin() + nItem);
    delete it;
    if (selectionMark_ == nItem)
        selectionMark_ = -1;
    else if (selectionMark_ > nItem)
        --selectionMark_;
    return true;
}

bool CListCtrl::DeleteAllItems() {
    {
        QSignalBlocker quiet(this);
        clear();
    }
    selectedBefore_.clear();
    selectionMark_ = -1;
    return true;
}

bool CListCtrl::SetItemText(int nItem, int nSubItem, const QString& text) {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it || nSubItem < 0 || nSubItem >= std::max(1, columnCount())) return false;
    it->setText(nSubItem, text);
    return true;
}

QString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it || nSubItem < 0 || nSubItem >= std::max(1, columnCount())) return QString();
    return it->text(nSubItem);
}

bool CListCtrl::SetItemData(int nItem, DWORD_PTR data) {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it) return false;
    // Setting data raises the tree's itemChanged for column 0, which would pass for a check-box
    // change; blocking signals keeps it silent.
    QSignalBlocker quiet(this);
    it->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(data));
    return true;
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    QTreeWidgetItem* it = itemAt(nItem);
    return it ? static_cast<DWORD_PTR>(it->data(0, Qt::UserRole).value<quintptr>()) : 0;
}

// Only the selected and focused bits are known, and the current item counts as focused.
unsigned CListCtrl::GetItemState(int nItem, unsigned mask) const {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it) return 0;
    unsigned s = 0;
    if (it->isSelected()) s |= LVIS_SELECTED;
    if (currentItem() == it) s |= LVIS_FOCUSED;
    return s & mask;
}

// The search begins after nItem, so -1 starts at row 0. With no flags it returns the next row,
// e.g. 4 after 3, and -1 past the last row.
int CListCtrl::GetNextItem(int nItem, int nFlags) const {
    unsigned want = 0;
    if (nFlags & LVNI_SELECTED) want |= LVIS_SELECTED;
    if (nFlags & LVNI_FOCUSED) want |= LVIS_FOCUSED;
    for (int i = std::max(0, nItem + 1); i < topLevelItemCount(); ++i)
        if (GetItemState(i, want) == want) return i;
    return -1;
}

bool CListCtrl::SetItemState(int nItem, unsigned state, unsigned mask) {
    // -1 applies to every row, but focus only as a clear, since at most one row can be current;
    // asking to focus all rows changes no focus.
    if (nItem == -1) {
        bool ok = true;
        for (int i = 0; i < topLevelItemCount(); ++i)
            ok = SetItemState(i, state, mask & ~LVIS_FOCUSED) && ok;
        if ((mask & LVIS_FOCUSED) && !(state & LVIS_FOCUSED)) setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
        return ok;
    }
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it) return false;
    // NoUpdate moves the current row without touching the selection; the current-item signal then
    // moves the mark and notifies.
    if (mask & LVIS_FOCUSED) {
        if (state & LVIS_FOCUSED)
            setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
        else if (currentItem() == it)
            setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    }
    if (mask & LVIS_SELECTED) {
        bool on = (state & LVIS_SELECTED) != 0;
        // A single-selection list keeps one selected item.
        if (on && selectionMode() == QAbstractItemView::SingleSelection)
            for (QTreeWidgetItem* other : selectedItems())
                if (other != it) other->setSelected(false);
        it->setSelected(on);
    }
    return true;
}

int CListCtrl::GetSelectedCount() const { return static_cast<int>(selectedItems().size()); }

int CListCtrl::GetSelectionMark() const { return itemAt(selectionMark_) ? selectionMark_ : -1; }

int CListCtrl::SetSelectionMark(int nItem) {
    int previous = GetSelectionMark();
    selectionMark_ = itemAt(nItem) ? nItem : -1;
    return previous;
}

bool CListCtrl::EnsureVisible(int nItem, bool) {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it) return false;
    scrollToItem(it);
    return true;
}

// Replaces the whole style and returns the old one. Rows gain or lose check boxes only when the
// check-box bit flips, with signals off so no notification follows.
unsigned CListCtrl::SetExtendedStyle(unsigned style) {
    unsigned previous = exStyle_;
    exStyle_ = style;
    setAllColumnsShowFocus((style & LVS_EX_FULLROWSELECT) != 0);
    const bool checks = (style & LVS_EX_CHECKBOXES) != 0;
    if (checks != ((previous & LVS_EX_CHECKBOXES) != 0)) {
        QSignalBlocker quiet(this);
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = topLevelItem(i);
            if (checks) {
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(0, Qt::Unchecked);
            } else {
                it->setFlags(it->flags() & ~Qt::ItemIsUserCheckable);
                // Clearing the check-state data removes the box, where Unchecked would still draw
                // one.
                it->setData(0, Qt::CheckStateRole, QVariant());
            }
        }
    }
    return previous;
}

// False for a missing row or without the check-box style; a change is reported through the
// column-0 itemChanged signal.
bool CListCtrl::SetCheck(int nItem, bool check) {
    QTreeWidgetItem* it = itemAt(nItem);
    if (!it || !(exStyle_ & LVS_EX_CHECKBOXES)) return false;
    it->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
    return true;
}

bool CListCtrl::GetCheck(int nItem) const {
    QTreeWidgetItem* it = itemAt(nItem);
    return it && (exStyle_ & LVS_EX_CHECKBOXES) && it->checkState(0) == Qt::Checked;
}

void CListCtrl::mousePressEvent(QMouseEvent* e) {
    ItemViewPressed(afterDoubleClick_);
    QTreeWidget::mousePressEvent(e);
}

void CListCtrl::mouseReleaseEvent(QMouseEvent* e) {
    QTreeWidget::mouseReleaseEvent(e);
    if (auto click = ItemViewReleased(*this, *e, afterDoubleClick_)) Notify(click->code, click->info);
}

void CListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    QTreeWidget::mouseDoubleClickEvent(e);
    if (auto click = ItemViewDoubleClicked(*this, *e, afterDoubleClick_)) Notify(click->code, click->info);
}

void CListCtrl::focusInEvent(QFocusEvent* e) {
    QTreeWidget::focusInEvent(e);
    Notify(NM_SETFOCUS);
}

void CListCtrl::focusOutEvent(QFocusEvent* e) {
    QTreeWidget::focusOutEvent(e);
    Notify(NM_KILLFOCUS);
}

// The header shows only with the report flag; multisel allows extended selection, and fullrow sets
// the full-row style alone.
QWidget* MakeListCtrl(const ControlTemplate& c, QWidget* parent) {
    auto* list = new CListCtrl(parent);
    list->setHeaderHidden(!c.has("report"));
    if (c.has("multisel")) list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (c.has("fullrow")) list->SetExtendedStyle(LVS_EX_FULLROWSELECT);
    return list;
}

}  // namespace platform::ui
