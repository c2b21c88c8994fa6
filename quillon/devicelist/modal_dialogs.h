// The modal dialogs the camera list and its registration dialog open (remote
// settings, device information, the recording plan editor) run through one
// function, so tests can answer them instead of running their modal loops.
#pragma once

#include "platform/ui/dialog.h"

#include <functional>

// The answer for a dialog: it may read and set the dialog's members, and
// returns the code DoModal would have returned.
using ModalAnswerer = std::function<int(platform::ui::CDialog& dlg)>;

// dlg.DoModal(), or the answerer's answer while one is in place.
int RunModal(platform::ui::CDialog& dlg);

// Puts an answerer in place for a scope (GUI thread).
class ScopedModalAnswerer {
public:
    explicit ScopedModalAnswerer(ModalAnswerer answerer);
    ~ScopedModalAnswerer();
    ScopedModalAnswerer(const ScopedModalAnswerer&) = delete;
    ScopedModalAnswerer& operator=(const ScopedModalAnswerer&) = delete;

private:
    ModalAnswerer previous_;
};
