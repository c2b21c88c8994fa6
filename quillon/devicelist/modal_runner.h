// How the camera-list dialogs run the camera dialogs they open (remote
// settings, device information, recording plan): modally, unless a test
// put a runner in place that answers them without a modal loop.
#pragma once

#include "platform/ui/dialog.h"

#include <functional>

namespace devicelist {

using ModalRunner = std::function<int(platform::ui::CDialog&)>;

// dlg.DoModal(), or the runner in place.
int RunModal(platform::ui::CDialog& dlg);
// Installs a runner (empty: DoModal again); returns the previous one.
ModalRunner SetModalRunner(ModalRunner runner);

class ScopedModalRunner {
public:
    explicit ScopedModalRunner(ModalRunner r) : previous_(SetModalRunner(std::move(r))) {}
    ~ScopedModalRunner() { SetModalRunner(std::move(previous_)); }
    ScopedModalRunner(const ScopedModalRunner&) = delete;
    ScopedModalRunner& operator=(const ScopedModalRunner&) = delete;

private:
    ModalRunner previous_;
};

}  // namespace devicelist
