// Names that come from a user, a file or a camera (device names) become part
// of a file name only through SafeFileNamePart: the result holds no path
// separator ('/' or '\'), no NUL or other control character, does not start
// with a dot and contains no "..", so it can never leave its folder or hide
// itself. Ordinary names (Japanese included) come back unchanged.
#pragma once

#include <QString>

// Every separator and control character becomes '_', leading dots become
// '_', and each ".." becomes "._"; an empty result is "_".
QString SafeFileNamePart(const QString& name);
