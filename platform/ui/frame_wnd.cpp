#include "platform/ui/frame_wnd.h"

namespace platform::ui {

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent), CWnd(this) {
    updatePass_ = new CUpdatePass(this, this);
}

CFrameWnd::~CFrameWnd() {
    // The pass must not route into a frame that is half gone.
    delete updatePass_;
    updatePass_ = nullptr;
}

bool CFrameWnd::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    if (view_ && view_->OnCmdMsg(id, code, info)) return true;
    if (doc_ && doc_->OnCmdMsg(id, code, info)) return true;
    if (CWnd::OnCmdMsg(id, code, info)) return true;
    return app_ && app_->OnCmdMsg(id, code, info);
}

}  // namespace platform::ui
