// What a camera's display name and the other registration fields may hold.
// Names become parts of snapshot and recording file names, so the ten
// characters Windows refuses in file names and every control character are
// refused wherever a name enters the list (registration and import alike).
#pragma once

#include <QString>

namespace devicelist {

// The longest name, UID and password the registration dialog takes.
constexpr int kDeviceNameMaxLength = 64;
constexpr int kUidLength = 20;
constexpr int kPasswordMaxLength = 15;

// The ten characters, in the order the refusal message lists them.
QString ForbiddenNameCharacters();
// True when name holds one of the ten characters or a control character.
bool NameHasForbiddenCharacter(const QString& name);
// The refusal shown for such a name (the same text in every language).
QString ForbiddenNameMessage();

}  // namespace devicelist
