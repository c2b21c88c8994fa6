// Enabling a dialog's control the way the camera dialogs want it: an edit
// field stays enabled (its text can still be selected and copied) and only
// becomes read-only; every other control is enabled or disabled.
#pragma once

namespace platform::ui {
class CDialog;
}

// Finds control controlId of dialog; none (or no dialog): nothing happens.
void CtrlEnable(platform::ui::CDialog* dialog, int controlId, bool enable);
