// Per-user folders as the freedesktop base-directory and user-dirs rules
// define them, and the one helper that joins path pieces. Paths are UTF-8
// and use '/'; none of these functions creates anything except MakeFolders.
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::string DataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string ConfigHome();
// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs when it is set
// there, else $HOME/Documents.
std::string DocumentsFolder();
// $HOME, else the password database's home directory, else "/".
std::string HomeFolder();

// a + '/' + b with exactly one '/' between them; '\' in either becomes '/'.
// An empty a gives b, an empty b gives a.
std::string JoinPath(const std::string& a, const std::string& b);

// Creates folder and its missing parents with mode (for the new ones);
// true when the folder exists afterwards.
bool MakeFolders(const std::string& folder, unsigned mode = 0700);

}  // namespace platform
