// Turning a dialog's control on or off the way the camera dialogs want it: an
// edit stays readable and selectable but becomes read-only, any other control
// is enabled or disabled. A dialog without that control changes nothing.
#pragma once

namespace platform::ui {
class CDialog;
}

void CtrlEnable(platform::ui::CDialog* pDialog, int controlId, bool enable);
