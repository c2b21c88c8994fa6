/*
 * Checks the text helpers the settings code uses: SplitString, the UTF-16/UTF-8 conversions
 * CStrFromWSTRU and BSTRFromCStrU, StoredTextToInt, FillPlaceholders, and the per-thread language
 * switch through CSysSettings::SetLanguage and StringTable. Conversion cases pass buffers of an
 * exact size to pin down truncation and terminator rules; language cases load strings from the
 * source tree's string folder.
 */
#include "core/string_funcs.h"
#include "core/sys_settings.h"
#include "platform/sys/string_table.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

using platform::StringTable;

TEST(SplitString, PiecesBetweenSeparators) {
    struct Case {
        const char* source;
        QStringList want;
    };
    const Case cases[] = {
        {"a;b", {"a", "b"}},    {"a;b;", {"a", "b"}},       {";", {""}},        {";;", {"", ""}},
        {"a;;b", {"a", "", "b"}}, {";a", {"", "a"}},        {"abc", {"abc"}},   {"名前;UID;", {"名前", "UID"}},
    };
    for (const Case& c : cases) {
        // Pre-filled to show the output is replaced, not appended to. A trailing separator adds no
        // piece, so ';' gives one empty piece and 'a;b;' two pieces.
        QStringList out{"old"};
        SplitString(QString::fromUtf8(c.source), out, u';');
        EXPECT_EQ(out, c.want) << c.source;
    }
    QStringList untouched{"x", "y"};
    // A null source leaves the output list as it was.
    SplitString(QString(), untouched, u';');
    EXPECT_EQ(untouched, QStringList({"x", "y"}));
}

TEST(Conversions, Utf16ToUtf8CutsAtAWholeCharacterAndAlwaysTerminates) {
    const QString jp = QStringLiteral("ホロミ");  // three bytes each in UTF-8
    char big[128];
    EXPECT_TRUE(CStrFromWSTRU(CP_ACP, jp, big, sizeof big));
    EXPECT_STREQ(big, "ホロミ");

    // capacity counts the terminating zero: three characters need 9 + 1 = 10 bytes, 9 keeps two (6
    // + 1), 3 keeps none. The result is true when at least one character fits and false when the
    // output is empty.
    struct Case {
        size_t capacity;
        const char* want;
        bool ok;
    };
    for (const Case& c : {Case{10, "ホロミ", true}, Case{9, "ホロ", true}, Case{7, "ホロ", true}, Case{4, "ホ", true},
                          Case{3, "", false}, Case{1, "", false}}) {
        // Exactly capacity bytes on the heap: a write past them is caught.
        auto buf = std::make_unique<char[]>(c.capacity);
        std::memset(buf.get(), 'Z', c.capacity);
        EXPECT_EQ(CStrFromWSTRU(CP_ACP, jp, buf.get(), c.capacity), c.ok) << c.capacity;
        EXPECT_STREQ(buf.get(), c.want) << c.capacity;
    }

    // Capacity 0 must not write even the terminator.
    char keep[4] = {'k', 'k', 'k', 0};
    EXPECT_FALSE(CStrFromWSTRU(CP_ACP, jp, keep, 0));
    EXPECT_STREQ(keep, "kkk") << "no room at all: untouched";
    EXPECT_FALSE(CStrFromWSTRU(CP_ACP, u"abc", 0, keep, sizeof keep));
    EXPECT_STREQ(keep, "") << "len 0 gives the empty text";

    EXPECT_TRUE(CStrFromWSTRU(CP_ACP, u"abcdef", 2, big, sizeof big));
    EXPECT_STREQ(big, "ab") << "only the first len units";
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    // A lone high surrogate becomes U+FFFD, whose UTF-8 bytes EF BF BD sit between a and b.
    EXPECT_TRUE(CStrFromWSTRU(CP_UTF8, lone, 3, big, sizeof big));
    EXPECT_STREQ(big, "a\xEF\xBF\xBD" "b");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // a surrogate pair
    // The emoji takes four UTF-8 bytes, so it fits only with a capacity of 5.
    EXPECT_FALSE(CStrFromWSTRU(CP_ACP, emoji, big, 4)) << "the pair is never split";
    EXPECT_TRUE(CStrFromWSTRU(CP_ACP, emoji, big, 5));
    EXPECT_STREQ(big, "\xF0\x9F\x98\x80");

    // Over-long input into the largest buffer callers use.
    const QString longText(5000, QChar(0x30DB));
    auto buf = std::make_unique<char[]>(1024);
    // Each U+30DB is three bytes: 1023 / 3 = 341 whole characters fill the buffer, the last byte
    // holding the zero.
    EXPECT_TRUE(CStrFromWSTRU(CP_ACP, longText, buf.get(), 1024));
    EXPECT_EQ(std::strlen(buf.get()), 1023u);
    EXPECT_EQ(QString::fromUtf8(buf.get()), longText.left(341));
    EXPECT_EQ(CStrFromWSTRU(CP_ACP, jp), "ホロミ");
}

TEST(Conversions, Utf8ToUtf16NeverReadsPastAFixedWidthField) {
    QString out = "old";
    EXPECT_TRUE(BSTRFromCStrU(CP_ACP, "ホロミ cam", out));
    EXPECT_EQ(out, QStringLiteral("ホロミ cam"));
    // Empty and null input both give false and clear the output.
    EXPECT_FALSE(BSTRFromCStrU(CP_ACP, "", out));
    EXPECT_TRUE(out.isEmpty());
    out = "old";
    EXPECT_FALSE(BSTRFromCStrU(CP_ACP, nullptr, out));
    EXPECT_TRUE(out.isEmpty());

    // A field filled to its last byte, no zero byte, ending inside a character.
    const char text[] = "abcホ";  // 3 + 3 bytes
    auto field = std::make_unique<char[]>(5);
    std::memcpy(field.get(), text, 5);
    // Five of six bytes cut the last character in half; the partial bytes are dropped, leaving
    // abc.
    EXPECT_TRUE(BSTRFromCStrU(CP_ACP, field.get(), 5, out));
    EXPECT_EQ(out, "abc");
    auto full = std::make_unique<char[]>(6);
    std::memcpy(full.get(), text, 6);
    EXPECT_TRUE(BSTRFromCStrU(CP_ACP, full.get(), 6, out));
    EXPECT_EQ(out, QStringLiteral("abcホ"));
    const char withZero[8] = {'u', 'i', 'd', 0, 'x', 'x', 'x', 'x'};
    // Stops at the first zero byte inside the field.
    EXPECT_TRUE(BSTRFromCStrU(CP_ACP, withZero, sizeof withZero, out));
    EXPECT_EQ(out, "uid");
    EXPECT_TRUE(BSTRFromCStrU(CP_ACP, "a\xFF" "b", out));
    EXPECT_EQ(out, QString::fromUtf16(u"a\uFFFDb"));
}

TEST(Conversions, StoredIntegers) {
    struct Case {
        const char* text;
        int want;
    };
    // Leading blanks and a sign are accepted and parsing stops at the first non-digit, so '0x10'
    // is 0 and '1 2' is 1; out-of-range values saturate at the int32 limits.
    for (const Case& c : {Case{"41", 41}, Case{"  -7x", -7}, Case{"+3", 3}, Case{"", 0}, Case{"abc", 0}, Case{"-", 0},
                          Case{"1 2", 1}, Case{"99999999999", INT32_MAX}, Case{"-99999999999", INT32_MIN},
                          Case{"0x10", 0}})
        EXPECT_EQ(StoredTextToInt(QString::fromUtf8(c.text)), c.want) << c.text;
}

TEST(Conversions, PlaceholdersFilledInOrderNeverFromTheValues) {
    struct Case {
        const char* text;
        QStringList values;
        const char* want;
    };
    // Values are inserted as they stand and never scanned again, so 'a%s%d%1.avi' survives; '%%'
    // becomes '%', a placeholder without a value stays, and an unknown or lone '%' is kept.
    const Case cases[] = {
        {"%d cameras imported, %d lines skipped.", {"3", "2"}, "3 cameras imported, 2 lines skipped."},
        {"The recording %s could not be deleted: %s", {"a%s%d%1.avi", "No space"}, "The recording a%s%d%1.avi could not be deleted: No space"},
        {"100%% of %s", {"x"}, "100% of x"},
        {"%s and %s", {"one"}, "one and %s"},
        {"%x %", {"v"}, "%x %"},
        {"", {"v"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillPlaceholders(QString::fromUtf8(c.text), c.values), QString::fromUtf8(c.want)) << c.text;
}

TEST(SetLanguage, SwitchesTheCallingThreadsStringTable) {
    StringTable::instance().setFolder(QUILLON_SOURCE_DIR "/quillon/res/strings");
    struct Case {
        int value;
        uint16_t id;
    };
    // Values 0 to 3 map to four ids; 4 and -1 get the same id as 0.
    for (const Case& c : {Case{0, 1033}, Case{1, 1028}, Case{2, 2052}, Case{3, 1041}, Case{4, 1033}, Case{-1, 1033}}) {
        CSysSettings::SetLanguage(c.value);
        EXPECT_EQ(StringTable::ThreadUILanguage(), c.id) << c.value;
    }
    CSysSettings::SetLanguage(0);
    // load without a language argument uses the id the calling thread switched to.
    EXPECT_EQ(StringTable::instance().load(105), "Note");
    EXPECT_EQ(StringTable::instance().load(2000).rfind("The selected location cannot be used.", 0), 0u)
        << "no message is empty in English";
    CSysSettings::SetLanguage(3);
    EXPECT_EQ(StringTable::instance().load(105), "注意");
    EXPECT_NE(StringTable::instance().load(2000).find("\n"), std::string::npos);

    // Per thread: another thread keeps its own language.
    uint16_t other = 0;
    // The switch inside this thread does not reach the main thread, which keeps the id set by
    // SetLanguage(3).
    std::thread([&] {
        CSysSettings::SetLanguage(0);
        other = StringTable::ThreadUILanguage();
    }).join();
    EXPECT_EQ(other, 1033);
    EXPECT_EQ(StringTable::ThreadUILanguage(), 1041);
}

TEST(StringTables, EveryLanguageHasItsTable) {
    // Message 161 differs only in the 1041 table, and every table has a non-empty message 2000.
    for (int lang : {1033, 1041, 2052, 1028, 1031, 1036}) {
        EXPECT_EQ(StringTable::instance().load(161, static_cast<uint16_t>(lang)),
                  lang == 1041 ? "設定に失敗しました。(%d)" : "Setting failed(%d)")
            << lang;
        EXPECT_FALSE(StringTable::instance().load(2000, static_cast<uint16_t>(lang)).empty()) << lang;
    }
}
