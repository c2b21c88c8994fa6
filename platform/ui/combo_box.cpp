/*
 * Gives QComboBox index-based list calls that return CB_ERR for indexes out of range.
 */
#include "platform/ui/combo_box.h"

namespace platform::ui {

int CComboBox::AddString(const QString& text) {
    addItem(text);
    return count() - 1;
}

int CComboBox::InsertString(int nIndex, const QString& text) {
    // -1 appends, and so does an index equal to count: with 3 items, index 3 adds a fourth.
    if (nIndex < -1 || nIndex > count()) return CB_ERR;
    if (nIndex == -1) nIndex = count();
    insertItem(nIndex, text);
    return nIndex;
}

int CComboBox::DeleteString(int nIndex) {
    if (nIndex < 0 || nIndex >= count()) return CB_ERR;
    removeItem(nIndex);
    // Returns the number of items left.
    return count();
}

void CComboBox::ResetContent() {
    clear();
    if (isEditable()) clearEditText();
}

int CComboBox::SetCurSel(int nIndex) {
    if (nIndex < 0 || nIndex >= count()) {
        // An index out of range clears the selection as well as returning CB_ERR.
        setCurrentIndex(-1);
        return CB_ERR;
    }
    setCurrentIndex(nIndex);
    return nIndex;
}

int CComboBox::SetItemData(int nIndex, uintptr_t data) {
    if (nIndex < 0 || nIndex >= count()) return CB_ERR;
    setItemData(nIndex, QVariant::fromValue<quintptr>(data));
    return 0;
}

uintptr_t CComboBox::GetItemData(int nIndex) const {
    // Returns CB_ERR cast to uintptr_t, which cannot be told apart from stored data of the same
    // value.
    if (nIndex < 0 || nIndex >= count()) return static_cast<uintptr_t>(CB_ERR);
    return static_cast<uintptr_t>(itemData(nIndex).value<quintptr>());
}

QString CComboBox::GetLBText(int nIndex) const { return nIndex >= 0 && nIndex < count() ? itemText(nIndex) : QString(); }

int CComboBox::FindStringExact(int nStart, const QString& text) const {
    const int n = count();
    if (n == 0) return CB_ERR;
    // Starts after nStart and wraps around: with 4 items and nStart 2 it checks 3, 0, 1, 2. An
    // out-of-range nStart searches from 0; the match ignores case.
    int first = (nStart < 0 || nStart >= n) ? 0 : nStart + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    }
    return CB_ERR;
}

QWidget* MakeComboBox(const ControlTemplate& c, QWidget* parent) {
    auto* b = new CComboBox(parent);
    // The "dropdown" style makes the box editable.
    b->setEditable(c.has("dropdown"));
    return b;
}

}  // namespace platform::ui
