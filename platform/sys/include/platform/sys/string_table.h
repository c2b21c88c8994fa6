// String tables: texts looked up by (string id, language id), one file per
// language in a resource folder. A string missing from a language loads
// empty; there is no fallback to another language.
//
// File format (UTF-8): one string per line, "id<TAB>text", where the text
// writes a line break as \n, a tab as \t and a backslash as \\. Lines that
// are empty or start with '#' are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Windows language ids of the tables the program ships.
enum LangId : uint16_t {
    kLangEnglish = 1033,
    kLangJapanese = 1041,
    kLangChineseSimplified = 2052,
    kLangChineseTraditional = 1028,
    kLangGerman = 1031,
    kLangFrench = 1036,
};

class StringTable {
public:
    // The process's tables. Loaded on first use from the folder given by
    // setFolder, else $QUILLON_RES/strings, else res/strings beside the
    // program (the build copies them there).
    static StringTable& instance();

    void setFolder(const std::string& folder);
    // The text of id in lang; empty when the table or the string is missing.
    std::string load(uint32_t id, uint16_t lang);
    // The text of id in the calling thread's UI language.
    std::string load(uint32_t id) { return load(id, ThreadUILanguage()); }

    static uint16_t ThreadUILanguage();
    static void SetThreadUILanguage(uint16_t lang);
    // The language a thread starts with, from the system locale (LANG,
    // LC_ALL, LC_MESSAGES): ja -> Japanese, zh_TW/zh_HK -> traditional
    // Chinese, zh -> simplified Chinese, de, fr, else English.
    static uint16_t ProcessDefaultLanguage();

    // Parses one table file's text; exposed for tests.
    static std::map<uint32_t, std::string> parse(const std::string& text);

private:
    const std::map<uint32_t, std::string>& table(uint16_t lang);

    std::mutex mutex_;
    std::string folder_;
    std::map<uint16_t, std::map<uint32_t, std::string>> tables_;
};

}  // namespace platform
