/*
 * Tests the mail-building helpers without any network: address parsing and list splitting, header
 * encoding, composing a whole message, and Base64. The inputs include CR and LF placed to start
 * new header lines or SMTP commands. The checks confirm that none of it survives into the output.
 */
#include "platform/net/smtp_message.h"

#include <gtest/gtest.h>

using namespace platform::net;

TEST(MailAddress, AcceptsMailboxesAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"alice@example.org", "alice@example.org"},
        {"  a.b+tag@mail-1.example.org\t", "a.b+tag@mail-1.example.org"},
        {"Alice Example <alice@example.org>", "alice@example.org"},
        {"MailDaemon@127.0.0.1", "MailDaemon@127.0.0.1"},
        {"x@[127.0.0.1]", "x@[127.0.0.1]"},
        {"", nullptr},
        {"alice", nullptr},
        {"@example.org", nullptr},
        {"alice@", nullptr},
        {"alice@@example.org", nullptr},
        {"al ice@example.org", nullptr},
        {"a..b@example.org", nullptr},
        {".a@example.org", nullptr},
        {"a@-example.org", nullptr},
        {"a@example..org", nullptr},
        {"a@example.org>", nullptr},
        {"a@example.org\r\nRCPT TO:<victim@example.org>", nullptr},
        {"a@example.org>\r\nDATA", nullptr},
        {"j\xC3\xBCrgen@example.org", nullptr},
        {"a@exa_mple.org", nullptr},
    };
    // A case whose expected value is nullptr must be refused. Any other must parse to exactly the
    // expected text, which for the angle-bracket form is only the part inside.
    for (const auto& c : cases) {
        auto got = ParseMailAddress(c.text);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.expected);
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

TEST(MailAddress, ListSplitsAtCommasAndSkipsEmptyPieces) {
    // The trailing commas give empty pieces, which are skipped.
    auto two = ParseMailAddressList("a@x.example, B <b@y.example>,,");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(*two, (std::vector<std::string>{"a@x.example", "b@y.example"}));
    // Input with no address at all, whether empty or only a blank piece, counts as failure. One
    // bad piece also fails the whole list.
    EXPECT_FALSE(ParseMailAddressList("").has_value());
    EXPECT_FALSE(ParseMailAddressList(" , ").has_value());
    EXPECT_FALSE(ParseMailAddressList("a@x.example, not an address").has_value());
}

TEST(MailHeader, LineBreaksAreRemovedAndNonAsciiIsEncodedInShortWords) {
    EXPECT_EQ(EncodeHeaderText("Alarm:Door"), "Alarm:Door");
    // CR and LF are dropped, not replaced, so the would-be Bcc line runs on as ordinary subject
    // text.
    EXPECT_EQ(EncodeHeaderText("Alarm:x\r\nBcc: evil@example.org"), "Alarm:xBcc: evil@example.org");

    // Long Japanese text: several words, none longer than 75 characters, the
    // only line breaks the folding ones.
    std::string japanese;
    for (int i = 0; i < 40; ++i) japanese += "\xE3\x83\x9B";  // ホ
    // "Alarm:" plus 40 three-byte characters is 126 bytes, or 168 Base64 characters. A
    // 75-character word keeps 63 of those after the 12 taken by "=?UTF-8?B?" and "?=", so at least
    // three words are needed.
    std::string encoded = EncodeHeaderText("Alarm:\r\n" + japanese);
    size_t start = 0, words = 0;
    while (start < encoded.size()) {
        // Words are split at the CRLF-space folds, and start skips the three fold characters.
        size_t end = encoded.find("\r\n ", start);
        if (end == std::string::npos) end = encoded.size();
        std::string word = encoded.substr(start, end - start);
        EXPECT_LE(word.size(), 75u);
        EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        EXPECT_EQ(word.find_first_of("\r\n"), std::string::npos);
        ++words;
        start = end + 3;
    }
    EXPECT_GE(words, 3u);
}

TEST(MailCompose, HeadersCannotBeInjectedAndTheBodyCannotEndTheData) {
    MailMessage m;
    m.from = "sender@example.org";
    m.to = "a@example.org,b@example.org";
    m.subject = "Alarm:cam\r\nBcc: victim@example.org\nX-Evil: 1";
    // A lone dot line would end the DATA phase if it were sent as is. Base64 keeps both the dot
    // line and QUIT out of the content.
    m.body = "line one\n.\nQUIT\r\nline four";
    std::string error;
    auto mail = ComposeMail(m, &error);
    ASSERT_TRUE(mail.has_value()) << error;
    EXPECT_EQ(mail->envelopeFrom, "sender@example.org");
    EXPECT_EQ(mail->recipients, (std::vector<std::string>{"a@example.org", "b@example.org"}));
    const std::string& c = mail->content;
    EXPECT_EQ(c.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(c.find("\nX-Evil:"), std::string::npos);
    EXPECT_EQ(c.find("\r\n.\r\n"), std::string::npos);
    EXPECT_EQ(c.find("QUIT"), std::string::npos);  // the body travels in base64
    EXPECT_NE(c.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);

    // The failing cases also check that the error text names the field at fault.
    m.from = "bad sender";
    EXPECT_FALSE(ComposeMail(m, &error).has_value());
    EXPECT_NE(error.find("sender"), std::string::npos);
    m.from = "sender@example.org";
    m.to = "";
    EXPECT_FALSE(ComposeMail(m, &error).has_value());
    EXPECT_NE(error.find("recipients"), std::string::npos);
}

TEST(MailCompose, Base64MatchesTheStandardVectors) {
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
    // The second argument breaks the output into lines of that many characters joined by CRLF,
    // with none after the last line.
    EXPECT_EQ(Base64Encode("foobarfoobar", 8), "Zm9vYmFy\r\nZm9vYmFy");
}
