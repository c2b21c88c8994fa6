// Text fields of the command records: written cut at a whole character
// within their width, read up to their width whether or not a zero ends
// them.
#include "liveview/ioctrl_catalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogueText, FieldsAreCutAtAWholeCharacterAndReadWithinTheirWidth) {
    struct Case {
        std::string text;
        size_t width;
        std::string stored;
    } cases[] = {
        {"short", 32, "short"},
        {std::string(40, 'a'), 32, std::string(31, 'a')},
        {"パスワードパスワードパスワード", 32, "パスワードパスワード"},  // 3-byte characters: 30 bytes fit
        {"ab" "\xC3\xA9", 4, "ab"},                                     // a 2-byte character does not fit in 3
        {"", 8, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> field(c.width + 4, 0xEE);
        ioctrl::PutText(field.data(), c.width, c.text);
        EXPECT_EQ(ioctrl::GetText(field.data(), c.width), c.stored) << c.text;
        EXPECT_EQ(field[c.width - 1], 0) << "always ends with a zero";
        EXPECT_EQ(field[c.width], 0xEE) << "never past the field";
    }
    const uint8_t full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ioctrl::GetText(full, 4), "abcd");

    const auto passwd = ioctrl::SetPasswdReq("old", std::string(50, 'n'));
    ASSERT_EQ(passwd.size(), 64u);
    EXPECT_EQ(ioctrl::GetText(passwd.data(), 32), "old");
    EXPECT_EQ(ioctrl::GetText(passwd.data() + 32, 32), std::string(31, 'n'));
}

}  // namespace
