// The frame window: the top window that commands are routed through. A
// command (or an update request) reaching the frame goes to the active view,
// the document, the frame's own handlers and the application, in this order,
// until one handles it. A program's frame that offers commands to a panel
// first overrides OnCmdMsg and calls this one after:
//
//   bool CMainFrame::OnCmdMsg(int id, int code, const NotifyInfo& info) {
//       if (m_wndCtrlPanel1.OnCmdMsg(id, code, info)) return true;
//       return CFrameWnd::OnCmdMsg(id, code, info);
//   }
//
// The frame runs the update pass (cmd_ui.h) over every control inside it,
// with itself as the target, so update requests travel the same route.
#pragma once

#include "platform/ui/cmd_ui.h"
#include "platform/ui/wnd.h"

#include <QMainWindow>

namespace platform::ui {

class CFrameWnd : public QMainWindow, public CWnd {
    Q_OBJECT

public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // The route's other stops; each may be null, none is owned.
    void SetActiveView(CWnd* view) { view_ = view; }
    CWnd* GetActiveView() const { return view_; }
    void SetDocument(CCmdTarget* doc) { doc_ = doc; }
    CCmdTarget* GetActiveDocument() const { return doc_; }
    void SetApplication(CCmdTarget* app) { app_ = app; }

    bool OnCmdMsg(int id, int code, const NotifyInfo& info = NotifyInfo()) override;

    CUpdatePass* UpdatePass() const { return updatePass_; }

private:
    CWnd* view_ = nullptr;
    CCmdTarget* doc_ = nullptr;
    CCmdTarget* app_ = nullptr;
    CUpdatePass* updatePass_ = nullptr;
};

}  // namespace platform::ui
