// A mail message and its wire form. Everything that comes from data (the
// addresses, the subject) is checked or made safe here, before any of it can
// reach the SMTP dialogue: addresses must be plain mailbox addresses, header
// values lose CR and LF, non-ASCII subjects become RFC 2047 encoded words, and
// the body travels as UTF-8 in base64 so that no line of it can end the data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

struct MailMessage {
    std::string from;     // one address ("a@b.example" or "Name <a@b.example>")
    std::string to;       // one or more addresses separated by commas
    std::string subject;  // UTF-8
    std::string body;     // UTF-8; line ends of any kind become CRLF
};

// The bare address of one mailbox: surrounding blanks trimmed, an optional
// display name before "<...>" dropped. nullopt unless it is a dot-atom local
// part, one '@' and a domain of letters, digits, '-' and '.' labels (or an
// address literal in brackets), printable ASCII only, at most 254 characters.
std::optional<std::string> ParseMailAddress(std::string_view text);

// Every address of a comma-separated list, in order; empty pieces (a doubled
// or trailing comma) are skipped. nullopt when a piece is not an address or
// when no address is left.
std::optional<std::vector<std::string>> ParseMailAddressList(std::string_view text);

// A header value from data: CR and LF removed; when the text is not plain
// printable ASCII it becomes UTF-8 "B" encoded words, each at most 75
// characters, cut only between whole characters and folded onto new lines.
std::string EncodeHeaderText(std::string_view utf8);

// The message as it goes on the wire.
struct ComposedMail {
    std::string envelopeFrom;             // bare sender address
    std::vector<std::string> recipients;  // bare recipient addresses
    std::string content;                  // headers and body, CRLF line ends
};

// Checks the addresses and builds the wire form. On failure returns nullopt
// and puts the reason into *error (when given).
std::optional<ComposedMail> ComposeMail(const MailMessage& message, std::string* error = nullptr);

// Standard base64 of bytes, optionally broken into lines of lineLength
// characters joined by CRLF (0: one line).
std::string Base64Encode(std::string_view bytes, size_t lineLength = 0);

}  // namespace platform::net
