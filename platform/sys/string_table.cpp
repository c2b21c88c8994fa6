/*
 * Looks up localized strings by numeric id in one tab-separated file per language, and caches each
 * parsed table under a mutex. The folder comes from setFolder, else QUILLON_RES, else res/strings
 * beside the executable. A missing file yields an empty table, so lookups then return empty
 * strings. Each thread's language defaults from the locale environment variables.
 */
#include "platform/sys/string_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform {

namespace {

// -1 means not yet chosen; the first ThreadUILanguage call on a thread fills it in.
thread_local int t_language = -1;

std::string programFolder() {
    char buf[4096];
    // readlink adds no terminator, so one byte is held back and n gives the length; on failure the
    // folder falls back to ".".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// Turns \n, \t and \r into control characters and any other escaped character into itself, so two
// backslashes give one. A lone trailing backslash is kept as it is.
std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            if (c == 'n')
                out += '\n';
            else if (c == 't')
                out += '\t';
            else if (c == 'r')
                out += '\r';
            else
                out += c;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

StringTable& StringTable::instance() {
    static StringTable table;
    return table;
}

// Clearing the cache makes every language be read again from the new folder.
void StringTable::setFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    tables_.clear();
}

// Each line is a decimal id, a tab and the text: "12\tHi\\n" maps 12 to "Hi" followed by a
// newline. Lines starting with '#' are skipped, as are lines with no tab or a leading tab. When an
// id repeats, the later line wins.
std::map<uint32_t, std::string> StringTable::parse(const std::string& text) {
    std::map<uint32_t, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        char* end = nullptr;
        unsigned long id = std::strtoul(line.c_str(), &end, 10);
        // strtoul must stop exactly at the tab, so "12x\tA" is skipped; the id is truncated to 32
        // bits.
        if (end != line.c_str() + tab) continue;
        out[static_cast<uint32_t>(id)] = unescape(line.substr(tab + 1));
    }
    return out;
}

// Assumes mutex_ is held, as load does. Resolves folder_ on first use.
const std::map<uint32_t, std::string>& StringTable::table(uint16_t lang) {
    auto it = tables_.find(lang);
    if (it != tables_.end()) return it->second;
    if (folder_.empty()) {
        const char* res = std::getenv("QUILLON_RES");
        folder_ = (res && *res) ? std::string(res) + "/strings" : programFolder() + "/res/strings";
    }
    std::ifstream f(folder_ + "/" + std::to_string(lang) + ".tsv", std::ios::binary);
    std::ostringstream text;
    if (f) text << f.rdbuf();
    // An empty or missing file is cached too, so it is not reopened on every lookup.
    return tables_[lang] = parse(text.str());
}

std::string StringTable::load(uint32_t id, uint16_t lang) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& t = table(lang);
    auto it = t.find(id);
    return it == t.end() ? std::string() : it->second;
}

// The language is per thread, so SetThreadUILanguage on one thread leaves the others unchanged.
uint16_t StringTable::ThreadUILanguage() {
    if (t_language < 0) t_language = ProcessDefaultLanguage();
    return static_cast<uint16_t>(t_language);
}

void StringTable::SetThreadUILanguage(uint16_t lang) { t_language = lang; }

uint16_t StringTable::ProcessDefaultLanguage() {
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string locale;
    for (const char* v : vars) {
        const char* value = std::getenv(v);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    auto starts = [&](const char* p) { return locale.rfind(p, 0) == 0; };
    if (starts("ja")) return kLangJapanese;
    // The traditional regions are tested before plain "zh", which would otherwise catch zh_TW.
    if (starts("zh_TW") || starts("zh_HK")) return kLangChineseTraditional;
    if (starts("zh")) return kLangChineseSimplified;
    if (starts("de")) return kLangGerman;
    if (starts("fr")) return kLangFrench;
    return kLangEnglish;
}

}  // namespace platform
