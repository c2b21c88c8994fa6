// The update pass: requests that bring the enabled, checked and text states
// of controls and menu items up to date travel the command route
// (CN_UPDATE_COMMAND_UI to the target's OnCmdMsg, with a CCmdUI naming the
// control), so that the handler that owns a command also decides its state:
//
//   BindUpdateCommandUI(1515, &CCtrlPanel1::OnUpdateSnapShot);
//   void OnUpdateSnapShot(CCmdUI* ui) { ui->Enable(m_pDev && m_pDev->m_bVideoOn); }
//
// A window with an update pass (the frame) runs one after every burst of
// input to it, of commands from its controls or of messages posted to its
// windows, and at least every kUpdateIntervalMs, over every control with an
// id inside it (pages of pages included, other top-level windows not).
#pragma once

#include "platform/ui/wnd.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QTimer;

namespace platform::ui {

class CCmdUI {
public:
    // One control (other) or one menu item (item).
    CCmdUI(int id, QWidget* other, QAction* item = nullptr) : m_nID(id), m_pOther(other), m_pItem(item) {}
    virtual ~CCmdUI() = default;

    virtual void Enable(bool on = true);
    // 0 unchecked, 1 checked, 2 indeterminate (check boxes).
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(bool on = true) { SetCheck(on ? 1 : 0); }
    virtual void SetText(const QString& text);

    // Whether a handler touched the state (what it did stays on the control).
    bool WasHandled() const { return m_bHandled; }

    const int m_nID;
    QWidget* const m_pOther;
    QAction* const m_pItem;

private:
    bool m_bHandled = false;
};

// Sends one update request for each control with an id inside root (not
// inside other top-level windows) to target. Controls without an update
// handler keep their state.
void UpdateDialogControls(CCmdTarget* target, QWidget* root);

constexpr int kUpdateIntervalMs = 500;

// Runs the update pass of one window for a target (usually the window's own
// CWnd). Owned by the window: it goes with it.
class CUpdatePass : public QObject {
    Q_OBJECT

public:
    CUpdatePass(QWidget* window, CCmdTarget* target);
    ~CUpdatePass() override;

    // A pass soon (passes asked for meanwhile are one pass).
    void Request();
    // A pass now; passes asked for during it are dropped.
    void RunNow();
    int PassCount() const { return passes_; }

    // The pass of the window that holds w, if it has one.
    static CUpdatePass* Of(QWidget* w);
    // Tells the pass of w's window that a command or message was handled.
    static void NoteActivity(QWidget* w);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPointer<QWidget> window_;
    CCmdTarget* target_;
    QTimer* interval_ = nullptr;
    bool pending_ = false;
    bool running_ = false;
    int passes_ = 0;
};

}  // namespace platform::ui
