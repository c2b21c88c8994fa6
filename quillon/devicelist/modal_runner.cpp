/*
 * A single runner in a function-local static replaces DoModal while it is non-empty;
 * SetModalRunner swaps it and returns the previous one for restoring.
 */
#include "devicelist/modal_runner.h"

namespace devicelist {

namespace {
ModalRunner& Runner() {
    static ModalRunner runner;
    return runner;
}
}  // namespace

int RunModal(platform::ui::CDialog& dlg) {
    ModalRunner& r = Runner();
    return r ? r(dlg) : dlg.DoModal();
}

ModalRunner SetModalRunner(ModalRunner runner) {
    ModalRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}

}  // namespace devicelist
