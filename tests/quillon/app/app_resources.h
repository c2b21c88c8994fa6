// The program's resources for the tests of the program itself: copies of
// quillon/res, made once per test program and removed when it ends.
#pragma once

#include <string>

namespace quillon::test {

// The folder of the copy (what QUILLON_RES or SetResourceRoot gets).
const std::string& AppResources();
// A second copy without the control panel's template.
const std::string& AppResourcesWithoutPanel();

}  // namespace quillon::test
