/*
 * Works out per-user folders from the environment, the password database and the user-dirs file,
 * and joins and creates paths. HomeFolder is the base for the XDG fallbacks, the $HOME expansion
 * and the "disabled" check. DocumentsFolder reads user-dirs.dirs under ConfigHome before falling
 * back to home/Documents, and MakeFolders creates a path one prefix at a time.
 */
#include "platform/sys/folders.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An XDG variable counts only when it holds an absolute path; relative
// values are to be ignored.
std::string xdgOr(const char* name, const char* fallbackUnderHome) {
    std::string v = env(name);
    // A relative value such as "share" is treated as if the variable were unset.
    if (!v.empty() && v[0] == '/') return v;
    return JoinPath(HomeFolder(), fallbackUnderHome);
}

std::string backslashesToSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: a shell
// assignment of a double-quoted text that is either absolute or starts with
// $HOME/.
std::string documentsFromUserDirs(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // The key must come first after leading blanks, so a commented-out "#XDG_DOCUMENTS_DIR="
        // line never matches.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') continue;
        size_t close = value.find('"', 1);
        if (close == std::string::npos) continue;
        // Keeps only the text between the quotes; anything after the closing quote is ignored.
        value = value.substr(1, close - 1);
        // With HOME=/home/u, "$HOME/Docs" becomes /home/u/Docs; other variables stay as written
        // and then fail the absolute-path check.
        if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
        if (!value.empty() && value[0] == '/') {
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            // A documents folder that is the home folder itself is how
            // user-dirs says "disabled"; the usual default applies then.
            if (value != HomeFolder()) return value;
        }
    }
    // Empty when the file is missing or has no usable entry, and the caller then uses
    // home/Documents.
    return {};
}

}  // namespace

std::string HomeFolder() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    // Reached only when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string DataHome() { return xdgOr("XDG_DATA_HOME", ".local/share"); }

std::string ConfigHome() { return xdgOr("XDG_CONFIG_HOME", ".config"); }

std::string DocumentsFolder() {
    std::string fromFile = documentsFromUserDirs(JoinPath(ConfigHome(), "user-dirs.dirs"));
    return fromFile.empty() ? JoinPath(HomeFolder(), "Documents") : fromFile;
}

std::string JoinPath(const std::string& a, const std::string& b) {
    std::string left = backslashesToSlashes(a);
    std::string right = backslashesToSlashes(b);
    if (left.empty()) return right;
    if (right.empty()) return left;
    while (left.size() > 1 && left.back() == '/') left.pop_back();
    size_t skip = right.find_first_not_of('/');
    right = skip == std::string::npos ? std::string() : right.substr(skip);
    if (left == "/") return left + right;
    return right.empty() ? left : left + "/" + right;
}

bool MakeFolders(const std::string& folder, unsigned mode) {
    if (folder.empty()) return false;
    std::string path = backslashesToSlashes(folder);
    struct stat st {};
    // Visits each prefix that ends before a '/' and then the full path: "/x/y" checks "/x", then
    // "/x/y". Starting at 1 skips the empty prefix of an absolute path.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // EEXIST is accepted because another process may create the folder between the stat and
        // the mkdir; the final stat decides whether a folder is there.
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
