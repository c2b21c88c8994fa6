/*
 * Reads, queries and writes INI stores whose sections and keys are ASCII-lowercased. load reads
 * the file through ReadRegularFile and fills data_ with each key as written and its value.
 * sectionNames_ keeps the first spelling of each section for save. The get family and set use the
 * same folded keys, so "Mail"/"Port" and "mail"/"port" name one entry.
 */
#include "platform/sys/ini.h"

#include "platform/sys/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace platform {

namespace {
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// One line per file and process: the configuration is read again by every
// part that needs a value from it.
void TellRefused(const std::string& path, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    // insert reports false for a path that is already in the set, so each path is reported at most
    // once.
    if (!told.insert(path).second) return;
    std::fprintf(stderr, "quillon: %s ignored (%s): the defaults hold\n", path.c_str(), why.c_str());
}
}  // namespace

// Only A-Z are lowered; UTF-8 bytes pass unchanged, so non-ASCII names that differ in case stay
// distinct.
std::string IniFile::fold(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IniFile::load(const std::string& path) {
    data_.clear();
    sectionNames_.clear();
    struct stat st {};
    // Only a missing file is silently empty; any other stat error goes on to ReadRegularFile,
    // whose reason is then reported.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
    std::string why;
    const std::optional<std::string> bytes = ReadRegularFile(path, kMaxIniFileBytes, &why);
    if (!bytes) {
        TellRefused(path, why);
        return false;
    }
    std::istringstream in(*bytes);
    std::string line, section;
    bool first = true;
    while (std::getline(in, line)) {
        // A UTF-8 byte order mark is dropped from the first line only, so that the first section
        // header is still recognised.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            size_t close = t.find(']');
            // A header without ']' is skipped and the previous section stays current; text after
            // ']' is ignored.
            if (close == std::string::npos) continue;
            section = trim(t.substr(1, close - 1));
            sectionNames_.emplace(fold(section), section);
            // Creates the section even when it holds no keys, so save writes it back.
            data_[fold(section)];
            continue;
        }
        size_t eq = t.find('=');
        // Keys before the first section header are dropped. The first '=' splits, so "url=a=b"
        // gives key "url" and value "a=b".
        if (eq == std::string::npos || section.empty()) continue;
        std::string key = trim(t.substr(0, eq));
        if (key.empty()) continue;
        // A repeated key overwrites the earlier one, so the last line wins, with its own spelling.
        data_[fold(section)][fold(key)] = {key, trim(t.substr(eq + 1))};
    }
    return true;
}

bool IniFile::save(const std::string& path) const {
    std::ostringstream out;
    for (const auto& [fsec, keys] : data_) {
        auto name = sectionNames_.find(fsec);
        // Sections and keys come out in folded order (std::map), not file order, and comments and
        // skipped lines are not written back.
        out << '[' << (name != sectionNames_.end() ? name->second : fsec) << "]\n";
        for (const auto& [fkey, kv] : keys) out << kv.first << '=' << kv.second << '\n';
        out << '\n';
    }
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << out.str();
        if (!f.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
    auto s = data_.find(fold(section));
    if (s == data_.end()) return std::nullopt;
    auto k = s->second.find(fold(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second.second;
}

std::string IniFile::get(const std::string& section, const std::string& key,
                         const std::string& fallback) const {
    auto v = get(section, key);
    return v ? *v : fallback;
}

int IniFile::getInt(const std::string& section, const std::string& key, int fallback) const {
    auto v = get(section, key);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v->c_str(), &end, 10);
    // Text with no leading digits gives the fallback; trailing text is ignored, so "12ms" gives
    // 12.
    if (end == v->c_str()) return fallback;
    // Values outside int are clamped, so "99999999999" gives INT_MAX.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
    // A line break in a name or value would start a line of its own in the
    // file and could plant a key or section there: line breaks become spaces.
    auto oneLine = [](std::string s) {
        for (char& c : s)
            if (c == '\n' || c == '\r') c = ' ';
        return s;
    };
    std::string sec = oneLine(section), k = oneLine(key);
    // emplace keeps an existing spelling, so a section keeps the name it was first given.
    sectionNames_.emplace(fold(sec), sec);
    data_[fold(sec)][fold(k)] = {k, oneLine(value)};
}

std::string DeploymentConfigPath() {
    // An empty QUILLON_CONFIG counts as unset.
    if (const char* env = std::getenv("QUILLON_CONFIG"); env && *env) return env;
    char buf[4096];
    // readlink does not add a terminator, so n bounds the string. On failure the bare name is
    // resolved against the working folder.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "quillon.ini";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/quillon.ini";
}

}  // namespace platform
