// The template dialog: a QDialog built from its dialog template (res/dialogs),
// run modally with DoModal or created as a child page with Create. Controls
// are found by their template ids; their texts, check states, enabled and
// shown states are read and set by id; their notifications reach the handlers
// bound with BindCommand/BindNotify (wnd.h).
//
// Life of a dialog, as its callers expect it:
//   CDlgDevInfo dlg(nullptr);      // constructed on the caller's stack
//   dlg.m_bAddMode = 1;            // data members set before DoModal
//   if (dlg.DoModal() == IDOK) ... // builds, OnInitDialog, modal loop
// The controls are built again on every DoModal; timers end when the modal
// loop ends. Every dialog carries the program icon (resource 101) unless it
// sets its own with SetIcon.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <map>
#include <memory>

class QButtonGroup;

namespace platform::ui {

class CDialog : public QDialog, public CWnd {
    Q_OBJECT

public:
    explicit CDialog(int templateId, QWidget* parent = nullptr);
    ~CDialog() override;

    // Builds the dialog, runs OnInitDialog and the modal loop; returns the
    // code given to EndDialog, or -1 when the template cannot be loaded.
    int DoModal();
    // Builds the dialog without a modal loop, runs OnInitDialog and shows it;
    // false when the template cannot be loaded. A "child" template becomes a
    // page inside parent at (0, 0), where Enter and Esc do not end it (OnOK
    // and OnCancel do nothing); any other becomes a window owned by parent.
    bool Create(QWidget* parent);
    // A child page's end: OnDestroy, timers stopped, window hidden.
    void DestroyWindow();
    void EndDialog(int result);

    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnDestroy();
    void OnClose() override;
    bool OnCmdMsg(int id, int code, const NotifyInfo& info = NotifyInfo()) override;

    static constexpr unsigned kProgramIcon = 101;

    int TemplateId() const { return templateId_; }
    const DialogTemplate& Template() const { return template_; }
    // Why the last build failed (empty after a good one).
    const QString& TemplateError() const { return templateError_; }

    // Controls by id.
    QWidget* GetDlgItem(int id) const;
    template <class T>
    T* DlgItem(int id) const {
        return qobject_cast<T*>(GetDlgItem(id));
    }
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    int IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, int check);
    void EnableDlgItem(int id, bool enable);
    bool IsDlgItemEnabled(int id) const;
    void ShowDlgItem(int id, bool show);
    // Moves control id to (x, y), gives it a new width or height where w or h
    // is not negative, and shows it (the layouts of resizable dialogs).
    void PlaceDlgItem(int id, int x, int y, int w = -1, int h = -1);
    // Whether the control has its visible style (whether or not the dialog is
    // on screen).
    bool IsDlgItemVisible(int id) const;
    // The number in an edit: leading and trailing blanks are skipped, an
    // optional '-' when signed; anything else, no digits, or a number out of
    // range (int when signed, unsigned otherwise) is not translated and reads
    // as 0. A signed result is returned as its unsigned bit pattern.
    unsigned GetDlgItemInt(int id, bool* translated = nullptr, bool isSigned = true) const;
    void SetDlgItemInt(int id, unsigned value, bool isSigned = true);

    // Checks radio button `check` and clears every other radio button whose
    // id lies in first..last; the checked one of the range, or 0.
    void CheckRadioButton(int first, int last, int check);
    int GetCheckedRadioButton(int first, int last) const;

    void SetWindowText(const QString& text) { setWindowTitle(text); }
    QString GetWindowText() const { return windowTitle(); }

    // LoadUIString helpers: the text of a string id, and a control (or, with
    // id 0, the caption) given the text of a string id.
    static QString LoadStr(uint32_t stringId) { return LoadString(stringId); }
    void SetDlgItemString(int id, uint32_t stringId);

    // Dialog units of this dialog's font.
    BaseUnits GetBaseUnits() const { return units_; }
    QRect MapDialogRect(const QRect& dlu) const { return platform::ui::MapDialogRect(dlu, units_); }

    // Puts `replacement` in the place of control `id` (same place, size,
    // id, shown and enabled states, text, focus order) and routes its
    // notifications as the control's; the old widget is destroyed. The
    // replacement becomes a child of the dialog.
    bool SubclassDlgItem(int id, QWidget* replacement);

public slots:
    void accept() override;
    void reject() override;

private:
    bool build();
    void clearControls();
    QWidget* buildControl(const ControlTemplate& c, QButtonGroup*& radioGroup);
    void route(QWidget* w, const QString& kind, int id);

    int templateId_;
    bool child_ = false;
    bool ended_ = false;
    int endResult_ = IDCANCEL;
    DialogTemplate template_;
    QString templateError_;
    BaseUnits units_;
    std::map<int, QWidget*> controls_;
    std::map<int, QString> kinds_;
    QList<QWidget*> owned_;
    QList<QButtonGroup*> groups_;
    // Cleared when the dialog's own part ends: its controls outlive it until
    // the widget base deletes them, and a focus or selection change on the
    // way must not route into handlers that are already gone.
    std::shared_ptr<bool> routing_ = std::make_shared<bool>(true);
};

}  // namespace platform::ui
