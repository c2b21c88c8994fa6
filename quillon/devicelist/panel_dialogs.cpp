// The dialogs the control panel opens when the program offers no others.
#include "devicelist/panel_links.h"

#include "camera/DlgEventPlay.h"
#include "camera/DlgListEvent.h"
#include "camera/DlgVideoPlay.h"
#include "core/DlgSysSettings.h"
#include "devicelist/DlgLanSearch.h"
#include "liveview/QuillonView.h"
#include "widgets/DlgFlash.h"

// Each dialog is built on the stack and runs its own modal loop, so these calls return only once
// the dialog closes.
void CPanelDialogs::Notice(QWidget* owner, const QString& text, unsigned seconds) {
    CDlgFlash dlg(text, seconds, owner);
    dlg.DoModal();
}

void CPanelDialogs::SysSettings(QWidget* owner, SysSettingsHost* host) {
    CDlgSysSettings dlg(owner, host);
    dlg.DoModal();
}

void CPanelDialogs::VideoPlay(QWidget* owner, CVideoWndMgr* liveView) {
    CDlgVideoPlay dlg(owner);
    // The player takes its camera filter from m_pMgr; a null liveView is passed through as it is.
    dlg.m_pMgr = liveView;
    dlg.DoModal();
}

void CPanelDialogs::ListEvent(QWidget* owner, int mode, CVideoWndMgr* liveView) {
    CDlgListEvent dlg(mode, owner);
    dlg.m_pMgr = liveView;
    dlg.DoModal();
}

void CPanelDialogs::LanSearch(QWidget* owner) {
    CDlgLanSearch dlg(owner);
    dlg.DoModal();
}

void CPanelDialogs::EventPlay(QWidget* owner, const QString& devName) {
    // Without the global live view there are no slots to take the named camera from, so no dialog
    // opens.
    if (g_QuillonView == nullptr) return;
    CDlgEventPlay dlg(owner);
    dlg.m_csDevName = devName;
    // The manager comes from the global view, not from a caller's argument as in VideoPlay and
    // ListEvent.
    dlg.m_pMgr = &g_QuillonView->GetVideoWndMgr();
    dlg.DoModal();
}
