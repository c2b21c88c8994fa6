// The exit confirmation's cases for the frame's close tests: the profile
// bit, the user's answer and whether the close goes on. A scope per case
// sets the bit and answers the confirmation box, keeping what was asked.
#pragma once

#include "core/sys_settings.h"
#include "platform/ui/message_box.h"

#include <vector>

namespace quillon::test {

struct ExitCase {
    const char* name;
    bool confirmBit;
    int answer;
    bool closes;
};

inline constexpr ExitCase kExitCases[] = {
    {"the profile asks nothing", false, platform::ui::IDNO, true},
    {"No keeps the window", true, platform::ui::IDNO, false},
    {"Yes closes it", true, platform::ui::IDYES, true},
};

class ExitCaseScope {
public:
    explicit ExitCaseScope(const ExitCase& c)
        : answerer_([this, answer = c.answer](const platform::ui::MessageBoxRequest& r) {
              asked.push_back(r);
              return answer;
          }) {
        const int32_t bits = g_objSysSettings.ctrl_bit & ~CTRL_BIT_CONFIRM_EXIT;
        g_objSysSettings.ctrl_bit = c.confirmBit ? bits | CTRL_BIT_CONFIRM_EXIT : bits;
    }
    std::vector<platform::ui::MessageBoxRequest> asked;

private:
    platform::ui::ScopedMessageBoxAnswerer answerer_;
};

}  // namespace quillon::test
