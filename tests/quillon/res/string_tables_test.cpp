// Every string id that the program loads, in its code, dialog templates and
// menus, is in the tables that quillon/res/strings/scope.txt puts it in: all
// six, or all but German and French. No language shows an empty message.
// And the texts listed in quoted_texts.tsv read in the English and Japanese
// tables exactly as listed there.
#include "platform/sys/string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = QUILLON_SOURCE_DIR;
// The six table ids, each read from quillon/res/strings/<id>.tsv by Tables. 1031 and 1036 are the
// two that BelongsIn leaves out for NoGermanFrench.
constexpr uint16_t kAllTables[] = {1033, 1041, 2052, 1028, 1031, 1036};

// Reads the whole file as unchanged bytes, so UTF-8 text and tabs reach the regexes and the parser
// as stored.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// C++ text without its comments (an example in a comment loads nothing).
std::string WithoutComments(const std::string& code) {
    static const std::regex comments(R"(//[^\n]*|/\*[\s\S]*?\*/)");
    return std::regex_replace(code, comments, " ");
}

// The string ids a piece of C++ loads: the argument of LoadString(N),
// LoadStr(N) and StrId(N) (an id kept in a table), the second of
// SetDlgItemString(control, N), and constants named kStr<Capital>... = N.
void CollectFromCode(const std::string& code, std::map<uint32_t, std::string>& ids, const std::string& where) {
    // Each of the three alternatives has its own capture group, and only one matches at a time,
    // hence the loop over groups. \b keeps MyStrId(9994) out, and the required parenthesis keeps
    // LoadStringFrom(9993) out. SetDlgItemString needs a number that closes the call after a
    // comma, with no parentheses or semicolon before it. kStr must be followed by a capital, so
    // kStrNote = 105 counts but kStreamInfoSize does not.
    static const std::regex calls(
        R"(\b(?:LoadString|LoadStr|StrId)\s*\(\s*(\d+)\s*\)|\bSetDlgItemString\s*\([^;()]*?,\s*(\d+)\s*\)|\bkStr[A-Z]\w*\s*(?:=|\{)\s*(\d+))");
    const std::string text = WithoutComments(code);
    for (std::sregex_iterator it(text.begin(), text.end(), calls), end; it != end; ++it) {
        for (size_t g = 1; g < it->size(); ++g) {
            // emplace keeps the first place an id was found; later sightings change nothing.
            if ((*it)[g].matched) ids.emplace(static_cast<uint32_t>(std::stoul((*it)[g].str())), where);
        }
    }
}

// The string ids a template or menu (JSON) names: numeric values of keys
// such as "string", "stringId", "textId", "captionId", "tipId".
void CollectFromResource(const std::string& json, std::map<uint32_t, std::string>& ids, const std::string& where) {
    // Matches only keys whose value is a bare number: any key containing string or String, or
    // ending in TextId, CaptionId or TipId. So "captionId": 111 counts, while "caption": "x" and
    // "id": 5 do not.
    static const std::regex keys(R"re("(?:\w*[sS]tring\w*|\w*[tT]extId|\w*[cC]aptionId|\w*[tT]ipId)"\s*:\s*(\d+))re");
    for (std::sregex_iterator it(json.begin(), json.end(), keys), end; it != end; ++it) {
        ids.emplace(static_cast<uint32_t>(std::stoul((*it)[1].str())), where);
    }
}

std::map<uint32_t, std::string> LoadedIds() {
    std::map<uint32_t, std::string> ids;
    // Searches quillon and platform/ui recursively. The recorded place is the path relative to the
    // source root, used only in failure messages.
    for (const fs::path& root : {kSource / "quillon", kSource / "platform/ui"}) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const fs::path& p = e.path();
            const std::string where = fs::relative(p, kSource).string();
            if (p.extension() == ".cpp" || p.extension() == ".h") CollectFromCode(FileText(p), ids, where);
            if (p.extension() == ".json") CollectFromResource(FileText(p), ids, where);
        }
    }
    return ids;
}

enum class Scope { AllSix, NoGermanFrench };

// Each line of scope.txt is a rule word followed by ids or ranges. For example, "no-german-french
// 1500-1502 1600" marks 1500, 1501, 1502 and 1600, and blank or # lines are skipped. Only that one
// rule exists: any other word is reported, but its ids still get NoGermanFrench. Ids not listed
// default to AllSix through scopeOf.
std::map<uint32_t, Scope> ScopeRules() {
    std::map<uint32_t, Scope> rules;
    std::istringstream in(FileText(kSource / "quillon/res/strings/scope.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string rule, range;
        words >> rule;
        const Scope scope = Scope::NoGermanFrench;
        EXPECT_EQ(rule, "no-german-french") << line;
        while (words >> range) {
            const size_t dash = range.find('-');
            // A range without a dash gives first == last. A non-number makes stoul throw, which
            // fails the test.
            const uint32_t first = std::stoul(range.substr(0, dash));
            const uint32_t last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
            for (uint32_t id = first; id <= last; ++id) rules[id] = scope;
        }
    }
    return rules;
}

// Only NoGermanFrench excludes tables; AllSix falls through to true.
bool BelongsIn(Scope scope, uint16_t lang) {
    switch (scope) {
        case Scope::NoGermanFrench:
            return lang != 1031 && lang != 1036;
        case Scope::AllSix:
            break;
    }
    return true;
}

std::map<uint16_t, std::map<uint32_t, std::string>> Tables() {
    std::map<uint16_t, std::map<uint32_t, std::string>> tables;
    for (uint16_t lang : kAllTables) {
        tables[lang] = platform::StringTable::parse(
            FileText(kSource / "quillon/res/strings" / (std::to_string(lang) + ".tsv")));
    }
    return tables;
}

}  // namespace

// The expected ids, traced: 165 and 2018 from LoadString and LoadStr, and 1158 and 57344 as the
// last arguments of SetDlgItemString. 105 comes from kStrNote, 1413 and 1417 from StrId, and 111,
// 1102, 2007, 400 and 401 from the JSON. 9991 to 9994 must not appear.
TEST(StringTables, TheCollectorFindsIdsInEveryFormTheProgramUses) {
    std::map<uint32_t, std::string> ids;
    CollectFromCode(
        "box(LoadString(165), LoadStr( 2018 ));\n"
        "SetDlgItemString(IDC_NAME, 1158); SetDlgItemString(0, 57344);\n"
        "constexpr uint32_t kStrNote = 105;\n"
        "constexpr size_t kStreamInfoSize = 8;\n"
        "constexpr Pair kTexts[] = {{3, StrId(1413)}, {16, StrId( 1417 )}};\n"
        "// LoadString(9991) in a comment\n/* LoadStr(9992) */ LoadStringFrom(9993); MyStrId(9994);\n",
        ids, "code");
    CollectFromResource(R"({"caption": "x", "captionId": 111, "controls": [{"id": 5, "stringId": 1102,)"
                        R"( "tipId": 2007, "textId": 400, "string": 401}]})",
                        ids, "json");
    std::set<uint32_t> found;
    for (const auto& [id, where] : ids) found.insert(id);
    EXPECT_EQ(found, (std::set<uint32_t>{105, 111, 165, 400, 401, 1102, 1158, 1413, 1417, 2007, 2018, 57344}));
}

// The check runs both ways: an id must be in every table its scope names and absent from the
// others. So a NoGermanFrench id found in the German table fails, just as one missing from the
// Japanese table does.
TEST(StringTables, EveryLoadedIdIsInTheTablesItsScopeNames) {
    const auto rules = ScopeRules();
    const auto tables = Tables();
    auto scopeOf = [&](uint32_t id) {
        auto it = rules.find(id);
        return it == rules.end() ? Scope::AllSix : it->second;
    };
    for (const auto& [id, where] : LoadedIds()) {
        for (uint16_t lang : kAllTables) {
            const bool present = tables.at(lang).count(id) != 0;
            EXPECT_EQ(present, BelongsIn(scopeOf(id), lang))
                << "string " << id << " (loaded in " << where << ") " << (present ? "is in" : "is missing from")
                << " table " << lang;
        }
    }
    // The tables keep to the scopes too, whether or not code loads the id yet.
    for (const auto& [lang, table] : tables) {
        // Every table entry, whether code loads it or not, must sit in a table its scope allows
        // and must have non-empty text.
        for (const auto& [id, text] : table) {
            EXPECT_TRUE(BelongsIn(scopeOf(id), lang)) << "string " << id << " does not belong in table " << lang;
            EXPECT_FALSE(text.empty()) << "string " << id << " is empty in table " << lang;
        }
    }
}

// Pins two texts exactly. The Japanese table has its own wording, while the other five tables,
// German and French included, carry the English.
TEST(StringTables, NoteAndSettingFailedReadAsTheProgramShowsThem) {
    const auto tables = Tables();
    EXPECT_EQ(tables.at(1041).at(105), "注意");
    EXPECT_EQ(tables.at(1041).at(161), "設定に失敗しました。(%d)");
    for (uint16_t lang : {1033, 2052, 1028, 1031, 1036}) {
        EXPECT_EQ(tables.at(lang).at(105), "Note") << lang;
        EXPECT_EQ(tables.at(lang).at(161), "Setting failed(%d)") << lang;
    }
}

namespace {

// One checked line of quoted_texts.tsv.
struct QuotedText {
    uint32_t id = 0;
    uint16_t table = 0;  // 1033 or 1041
    bool whole = true;   // else the table's text begins with it
    std::string text;
    // Nonzero only for lines after the [awaiting] marker. TheTextsReadAsListed skips such a line
    // until this id is in the English or the Japanese table.
    uint32_t gate = 0;  // awaiting: checked once this id is in both tables
    int line = 0;
};

// Fields are tab-separated: the id, en or ja, = for the whole text or ^ for a prefix, the text,
// and after the [awaiting] marker a fifth field holding the gate id. A malformed line is reported
// and skipped rather than stopping the read.
std::vector<QuotedText> QuotedTexts() {
    std::vector<QuotedText> out;
    std::istringstream in(FileText(kSource / "tests/quillon/res/quoted_texts.tsv"));
    std::string line;
    bool awaiting = false;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        if (line == "[awaiting]") {
            awaiting = true;
            continue;
        }
        std::vector<std::string> f;
        // Splits on every tab and keeps empty fields, so a line with a stray tab has too many
        // fields and is rejected.
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        const bool shaped = f.size() == (awaiting ? 5u : 4u) && (f[1] == "en" || f[1] == "ja") &&
                            (f[2] == "=" || f[2] == "^") && !f[3].empty();
        EXPECT_TRUE(shaped) << "quoted_texts.tsv line " << n << ": " << line;
        if (!shaped) continue;
        QuotedText q;
        q.id = static_cast<uint32_t>(std::stoul(f[0]));
        q.table = f[1] == "en" ? 1033 : 1041;
        q.whole = f[2] == "=";
        // Escaped as in the tables ("\n" a line break), and read the same way.
        q.text = platform::StringTable::parse("1\t" + f[3])[1];
        if (awaiting) q.gate = static_cast<uint32_t>(std::stoul(f[4]));
        q.line = n;
        out.push_back(std::move(q));
    }
    return out;
}

}  // namespace

TEST(StringTables, TheTextsReadAsListed) {
    const auto tables = Tables();
    const auto quoted = QuotedTexts();
    ASSERT_FALSE(quoted.empty());
    for (const QuotedText& q : quoted) {
        // An awaiting line is skipped while its gate id is absent from both the English and the
        // Japanese tables. Lines without a gate are always checked.
        if (q.gate != 0 && !(tables.at(1033).count(q.gate) || tables.at(1041).count(q.gate))) continue;
        SCOPED_TRACE(testing::Message() << "quoted_texts.tsv line " << q.line);
        const auto& table = tables.at(q.table);
        const auto it = table.find(q.id);
        ASSERT_NE(it, table.end()) << "string " << q.id << " is missing from table " << q.table;
        const std::string& text = it->second;
        if (q.whole) {
            EXPECT_EQ(text, q.text) << "string " << q.id << " in table " << q.table;
        } else {
            // compare(0, size, text) == 0 means the table's text starts with q.text. A table text
            // shorter than q.text fails.
            EXPECT_EQ(text.compare(0, q.text.size(), q.text), 0)
                << "string " << q.id << " in table " << q.table << " reads \"" << text << "\", not beginning \""
                << q.text << "\"";
        }
    }
}
