/*
 * One process-wide answerer in a function-local static decides RunModal's result;
 * ScopedModalAnswerer swaps it in and restores the previous one, so nested scopes unwind in order.
 */
#include "devicelist/modal_dialogs.h"

namespace {
ModalAnswerer& Answerer() {
    static ModalAnswerer answerer;
    return answerer;
}
}  // namespace

int RunModal(platform::ui::CDialog& dlg) {
    if (Answerer()) return Answerer()(dlg);
    return dlg.DoModal();
}

ScopedModalAnswerer::ScopedModalAnswerer(ModalAnswerer answerer) : previous_(std::move(Answerer())) {
    Answerer() = std::move(answerer);
}

ScopedModalAnswerer::~ScopedModalAnswerer() { Answerer() = std::move(previous_); }
