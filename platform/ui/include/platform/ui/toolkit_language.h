// The toolkit's own texts (the standard buttons of message boxes and button
// boxes, the file dialogs) in the interface language. Only Japanese has a
// translation of them: the other string tables carry English texts, so the
// toolkit stays English with them and one window never mixes two languages.
#pragma once

#include <cstdint>

namespace platform::ui {

// Installs Qt's Japanese translation of its own texts (qtbase_ja.qm from the
// system's Qt translations folder) for 1041 and removes it for every other
// language id. Called on the application's thread; elsewhere, or without an
// application, it does nothing. False when Japanese was asked for and the
// translation could not be loaded (the toolkit then stays English).
bool UseToolkitLanguage(uint16_t langId);

}  // namespace platform::ui
