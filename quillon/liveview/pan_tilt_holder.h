// Where the program's one pan/tilt overlay is kept. The application object
// owns the pointer (CQuillonApp::m_pPanTiltDlg, by deriving from
// CPanTiltHolder and installing itself); until it exists, and in tests, a
// holder of this module stands in. The view creates, shows, hides and
// deletes the overlay; the tile hides it when the relay limit cuts a
// connection. The overlay clears the pointer when it is destroyed.
// GUI thread only.
#pragma once

class CDialogPanTilt;

class CPanTiltHolder {
public:
    CPanTiltHolder() = default;
    virtual ~CPanTiltHolder();
    CPanTiltHolder(const CPanTiltHolder&) = delete;
    CPanTiltHolder& operator=(const CPanTiltHolder&) = delete;

    // The overlay, or null while none exists.
    CDialogPanTilt* m_pPanTiltDlg = nullptr;

    // The installed holder (the application object), else the module's own.
    static CPanTiltHolder& Current();
    // The application object installs itself; null goes back to the
    // module's own holder. A holder being destroyed uninstalls itself.
    static void Install(CPanTiltHolder* holder);
};

// Hides the overlay when it exists and is shown (the relay limit).
void HidePanTiltOverlay();
