// The combo box of the "combobox" kind, with the list calls the program's
// dialogs use. Indexes are 0-based; CB_ERR (-1) reports a bad index or no
// selection. Only the user's choice notifies (CBN_SELCHANGE with the new
// index), not SetCurSel.
//
//   auto* combo = DlgItem<CComboBox>(1261);
//   combo->ResetContent();
//   int i = combo->AddString(name);
//   combo->SetItemData(i, reinterpret_cast<DWORD_PTR>(pDev));
//   combo->SetCurSel(0);
#pragma once

#include "platform/ui/controls.h"

#include <QComboBox>
#include <cstdint>

namespace platform::ui {

constexpr int CB_ERR = -1;

class CComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit CComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

    // Returns the new item's index.
    int AddString(const QString& text);
    // At nIndex (-1: at the end); CB_ERR past the end.
    int InsertString(int nIndex, const QString& text);
    // Returns the number of items left, CB_ERR for a bad index.
    int DeleteString(int nIndex);
    void ResetContent();
    int GetCount() const { return count(); }

    int GetCurSel() const { return currentIndex(); }
    // -1 or a bad index clears the selection and returns CB_ERR.
    int SetCurSel(int nIndex);

    int SetItemData(int nIndex, uintptr_t data);
    // CB_ERR (as a value) for a bad index.
    uintptr_t GetItemData(int nIndex) const;
    QString GetLBText(int nIndex) const;
    // The first item from after nStart whose whole text matches ignoring
    // case (-1: from the start, wrapping round), else CB_ERR.
    int FindStringExact(int nStart, const QString& text) const;
};

QWidget* MakeComboBox(const ControlTemplate& c, QWidget* parent);

}  // namespace platform::ui
