/*
 * Keeps the installed holder in a module-level pointer and falls back to a function-local static
 * holder, so Current always yields one. Install carries an existing overlay pointer over to the
 * new holder.
 */
#include "liveview/pan_tilt_holder.h"

#include "liveview/DialogPanTilt.h"

namespace {

CPanTiltHolder* g_installed = nullptr;

CPanTiltHolder& OwnHolder() {
    static CPanTiltHolder holder;
    return holder;
}

}  // namespace

CPanTiltHolder::~CPanTiltHolder() {
    // Compares first, so destroying a holder that was never installed, or was since replaced,
    // leaves the installed one alone.
    if (g_installed == this) g_installed = nullptr;
}

CPanTiltHolder& CPanTiltHolder::Current() { return g_installed ? *g_installed : OwnHolder(); }

void CPanTiltHolder::Install(CPanTiltHolder* holder) {
    // The overlay already made stays reachable through the new holder.
    CPanTiltHolder& before = Current();
    if (holder && holder != &before && !holder->m_pPanTiltDlg) {
        holder->m_pPanTiltDlg = before.m_pPanTiltDlg;
        before.m_pPanTiltDlg = nullptr;
    }
    g_installed = holder;
}

void HidePanTiltOverlay() {
    CDialogPanTilt* dlg = CPanTiltHolder::Current().m_pPanTiltDlg;
    if (dlg && dlg->isVisible()) dlg->hide();
}
