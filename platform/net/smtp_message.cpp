/*
 * Builds a plain-text mail message for SMTP. ComposeMail checks the sender with ParseMailAddress
 * and the recipients with ParseMailAddressList, then writes the Date, From, To, Subject,
 * Message-ID and MIME headers, followed by a body base64-encoded in 76-column lines. Addresses
 * lose any display name and must be a dot-atom local part plus a domain or bracketed literal. The
 * subject goes through EncodeHeaderText, which keeps short printable ASCII as it is and otherwise
 * splits UTF-8 into base64 encoded words. On failure no message is returned, and a reason is
 * written to the caller's string when one is given.
 */
#include "platform/net/smtp_message.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace platform::net {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// RFC 5322 "atext": the characters a dot-atom may hold besides the dots.
bool IsAtext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}':
    case '~':
        return true;
    default:
        return false;
    }
}

// Rejects empty text, a leading or trailing dot and two dots in a row, so every label between dots
// is non-empty; "a..b" fails at the second dot.
bool IsDotAtom(std::string_view s, bool (*allowed)(char)) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    char prev = 0;
    for (char c : s) {
        if (c == '.') {
            if (prev == '.') return false;
        } else if (!allowed(c)) {
            return false;
        }
        prev = c;
    }
    return true;
}

bool IsDomainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsDomain(std::string_view d) {
    // A bracketed literal skips the label checks below and only restricts its inner characters.
    if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
        // An address literal: digits, hex, dots and colons (IPv4 or "IPv6:...").
        std::string_view in = d.substr(1, d.size() - 2);
        if (in.empty()) return false;
        for (char c : in) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '.' || c == ':' || c == 'I' || c == 'P' || c == 'v';
            if (!ok) return false;
        }
        return true;
    }
    if (!IsDotAtom(d, IsDomainChar)) return false;
    // No label may start or end with a hyphen or be longer than 63.
    size_t start = 0;
    // IsDotAtom has already ruled out empty labels, so front() and back() are valid here. For
    // "ex.com" the labels are [0,2) and [3,6); start then becomes 7, which exceeds the size and
    // ends the loop.
    while (start <= d.size()) {
        size_t end = d.find('.', start);
        if (end == std::string_view::npos) end = d.size();
        std::string_view label = d.substr(start, end - start);
        if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        start = end + 1;
    }
    return true;
}

bool IsPlainPrintableAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string RemoveLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

std::string NormaliseLineEnds(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR LF pair yields one CRLF, and a lone CR or LF also becomes CRLF: "a\rb\nc\r\n"
            // turns into "a\r\nb\r\nc\r\n".
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Date in the RFC 5322 form, always UTC, independent of the locale.
std::string DateHeaderValue() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r (POSIX) fills tm from UTC without sharing static storage between threads; the % 7
    // and % 12 below keep the table indices in range.
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::string MessageId(const std::string& sender) {
    // One generator per thread, seeded once, so concurrent callers need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%016llx.%llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(std::time(nullptr)));
    // The sender is already validated and holds an '@'; the domain is whatever follows the last
    // one.
    std::string domain = sender.substr(sender.rfind('@') + 1);
    return "<" + std::string(buf) + "@" + domain + ">";
}

}  // namespace

std::string Base64Encode(std::string_view bytes, size_t lineLength) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Reserves about 4 output characters per 3 input bytes, plus 2 per line break.
    out.reserve((bytes.size() + 2) / 3 * 4 + (lineLength ? bytes.size() / lineLength * 2 : 0));
    size_t column = 0;
    auto put = [&](char c) {
        // A break goes before a character only once the line is full, so output never ends in
        // CRLF; 57 bytes give exactly 76 characters and no break. A lineLength of 0 keeps
        // everything on one line.
        if (lineLength && column == lineLength) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One leftover byte gives two characters and "==", two bytes give three characters and "=";
    // "M" encodes as "TQ==".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::optional<std::string> ParseMailAddress(std::string_view text) {
    std::string_view s = Trim(text);
    // In the "Name <addr>" form the last '<' opens the address; the name before it is dropped but
    // may hold no control characters or angle brackets.
    if (!s.empty() && s.back() == '>') {
        size_t open = s.rfind('<');
        if (open == std::string_view::npos) return std::nullopt;
        // The display name is dropped, but it must still be one line of text.
        for (unsigned char c : s.substr(0, open)) {
            if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return std::nullopt;
        }
        s = Trim(s.substr(open + 1, s.size() - open - 2));
    }
    // At most 254 characters in all; the check on at below caps the local part at 64.
    if (s.empty() || s.size() > 254 || !IsPlainPrintableAscii(s)) return std::nullopt;
    size_t at = s.rfind('@');
    if (at == std::string_view::npos || at == 0 || at > 64) return std::nullopt;
    std::string_view local = s.substr(0, at);
    std::string_view domain = s.substr(at + 1);
    if (!IsDotAtom(local, IsAtext) || !IsDomain(domain)) return std::nullopt;
    return std::string(s);
}

std::optional<std::vector<std::string>> ParseMailAddressList(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Splits at every comma. Empty pieces, as in a trailing comma, are skipped; one bad piece
    // fails the whole list. The loop ends once start passes the end of the text.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = Trim(text.substr(start, comma - start));
        if (!piece.empty()) {
            auto address = ParseMailAddress(piece);
            if (!address) return std::nullopt;
            out.push_back(std::move(*address));
        }
        start = comma + 1;
    }
    // Text holding only commas and spaces gives no recipients, which counts as failure.
    if (out.empty()) return std::nullopt;
    return out;
}

std::string EncodeHeaderText(std::string_view utf8) {
    std::string clean = RemoveLineBreaks(utf8);
    // Plain ASCII of a sensible length goes as it is; anything else (non-ASCII,
    // control characters, text that could look like an encoded word, very long
    // lines) becomes encoded words, which carry any bytes safely.
    if (IsPlainPrintableAscii(clean) && clean.find("=?") == std::string::npos && clean.size() <= 900) {
        return clean;
    }
    // "=?UTF-8?B?" + text + "?=" is at most 75 characters: 63 characters of
    // base64, so 45 bytes of text per word (whole characters only).
    constexpr size_t kMaxBytesPerWord = 45;
    std::string out;
    size_t i = 0;
    while (i < clean.size()) {
        size_t end = i;
        while (end < clean.size()) {
            size_t len = 1;
            unsigned char c = static_cast<unsigned char>(clean[end]);
            // The lead byte gives the sequence length: 0xF0 and above 4 bytes, 0xE0 3, 0xC0 2,
            // anything else 1.
            if (c >= 0xF0) len = 4;
            else if (c >= 0xE0) len = 3;
            else if (c >= 0xC0) len = 2;
            // A character never splits across words; a broken sequence is cut
            // at the next lead byte.
            size_t n = 1;
            while (n < len && end + n < clean.size() &&
                   (static_cast<unsigned char>(clean[end + n]) & 0xC0) == 0x80) {
                ++n;
            }
            // Ends the word when this character would take it past 45 bytes. The end > i test lets
            // the first character always go in, so each pass makes progress. With 2-byte
            // characters, 22 fit (44 bytes) and the 23rd would make 46.
            if (end + n - i > kMaxBytesPerWord && end > i) break;
            end += n;
        }
        // Words after the first are folded onto continuation lines that begin with a space.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64Encode(std::string_view(clean).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::optional<ComposedMail> ComposeMail(const MailMessage& message, std::string* error) {
    // Every validation failure returns through here, so error is only written when the result is
    // empty.
    auto fail = [&](const char* why) -> std::optional<ComposedMail> {
        if (error) *error = why;
        return std::nullopt;
    };
    auto from = ParseMailAddress(message.from);
    if (!from) return fail("the sender is not a valid mail address");
    auto to = ParseMailAddressList(message.to);
    if (!to) return fail("the recipients are not a list of valid mail addresses");

    ComposedMail mail;
    mail.envelopeFrom = *from;
    mail.recipients = *to;

    std::string& c = mail.content;
    c += "Date: " + DateHeaderValue() + "\r\n";
    // Only the bare address goes out, in angle brackets; any display name was dropped by the
    // parser.
    c += "From: <" + *from + ">\r\n";
    c += "To: ";
    for (size_t i = 0; i < to->size(); ++i) {
        // Each recipient after the first is folded onto its own continuation line.
        if (i) c += ",\r\n ";
        c += "<" + (*to)[i] + ">";
    }
    c += "\r\n";
    c += "Subject: " + EncodeHeaderText(message.subject) + "\r\n";
    c += "Message-ID: " + MessageId(*from) + "\r\n";
    c += "MIME-Version: 1.0\r\n";
    c += "Content-Type: text/plain; charset=UTF-8\r\n";
    c += "Content-Transfer-Encoding: base64\r\n";
    c += "\r\n";
    // Line ends are normalised before encoding, so the decoded body always uses CRLF.
    c += Base64Encode(NormaliseLineEnds(message.body), 76);
    c += "\r\n";
    return mail;
}

}  // namespace platform::net
