/*
 * Tests the tab-separated string table. parse keeps numbered lines, unescapes backslash sequences
 * and drops comments and malformed lines, while load reads per-language files from a folder
 * without falling back to another language.
 */
#include "platform/sys/string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::StringTable;

TEST(StringTable, ParsesEscapesAndSkipsJunk) {
    // Of these lines only 105, 161 and 200 survive: the comment, the line without a tab and the
    // non-numeric id are dropped, and the CRLF ending is trimmed.
    auto t = StringTable::parse("# comment\n105\tNote\n161\tSetting failed(%d)\r\nbad line\n7x\tno\n200\ta\\nb\\\\c\n");
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t[105], "Note");
    EXPECT_EQ(t[161], "Setting failed(%d)");
    EXPECT_EQ(t[200], "a\nb\\c");
}

TEST(StringTable, MissingStringOrLanguageLoadsEmpty) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "strings_test";
    fs::create_directories(dir);
    std::ofstream(dir / "1041.tsv") << "2000\tスナップショット\n105\t注意\n";
    std::ofstream(dir / "1033.tsv") << "105\tNote\n";
    StringTable& st = StringTable::instance();
    st.setFolder(dir.string());
    EXPECT_EQ(st.load(2000, platform::kLangJapanese), "スナップショット");
    EXPECT_EQ(st.load(2000, platform::kLangEnglish), "") << "no fallback to another language";
    EXPECT_EQ(st.load(105, platform::kLangChineseSimplified), "");
    StringTable::SetThreadUILanguage(platform::kLangEnglish);
    EXPECT_EQ(st.load(105), "Note");
}
