/*
 * Converts program text between UTF-16 QStrings and UTF-8 byte buffers, cutting only at whole
 * characters, and offers small helpers for splitting, reading a leading integer and filling
 * placeholders. Every codePage argument is ignored, so 8-bit text is always UTF-8. The buffer
 * writer joins surrogate pairs before encodeUtf8, and the fixed-width reader trims a cut-off
 * trailing sequence with wholeUtf8Prefix before decoding.
 */
#include "core/string_funcs.h"

#include <cstdint>
#include <cstring>

namespace {

// Encodes one code point as UTF-8 into out (at least 4 bytes); its length.
size_t encodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the longest prefix of s (n bytes) that ends on a whole UTF-8
// sequence: a lead byte whose continuation bytes are cut off by the end is
// left out with them.
size_t wholeUtf8Prefix(const char* s, size_t n) {
    // Counts the trailing continuation bytes, at most four, to reach the lead byte of the last
    // sequence.
    size_t back = 0;
    while (back < n && back < 4 && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == n) return n;  // only continuation bytes: leave them to the decoder
    const auto lead = static_cast<unsigned char>(s[n - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead < 0x80) need = 1;
    // For 'a','b',0xE4,0xB8: back is 1 and 0xE4 needs 3 bytes but only 2 are there, so 2 is
    // returned; with a third byte, all 5 are kept.
    return need > back + 1 ? n - 1 - back : n;
}

}  // namespace

bool CStrFromWSTRU(unsigned /*codePage*/, const char16_t* wstr, unsigned len, char* pStr, size_t capacity) {
    if (!pStr || capacity == 0) return false;
    if (len == 0 || !wstr) {
        pStr[0] = '\0';
        return false;
    }
    size_t used = 0;
    for (unsigned i = 0; i < len; ++i) {
        char32_t cp = wstr[i];
        // A high unit followed by a low one is one code point: 0xD83D, 0xDE00 give 0x1F600, and
        // the low unit is skipped.
        if (isHigh(wstr[i]) && i + 1 < len && isLow(wstr[i + 1])) {
            cp = 0x10000 + ((char32_t(wstr[i]) - 0xD800) << 10) + (char32_t(wstr[i + 1]) - 0xDC00);
            ++i;
        } else if (isHigh(wstr[i]) || isLow(wstr[i])) {
            cp = 0xFFFD;
        }
        char bytes[4];
        const size_t n = encodeUtf8(cp, bytes);
        // Stops at the first character that does not fit, never writing part of one: with capacity
        // 4, 'a', 'é', '€' writes 'a' and 0xC3 0xA9, then 3 + 3 > 3 ends the loop.
        if (used + n > capacity - 1) break;  // keep room for the zero byte
        std::memcpy(pStr + used, bytes, n);
        used += n;
    }
    pStr[used] = '\0';
    return used > 0;
}

bool CStrFromWSTRU(unsigned codePage, const QString& wstr, char* pStr, size_t capacity) {
    return CStrFromWSTRU(codePage, reinterpret_cast<const char16_t*>(wstr.utf16()),
                         static_cast<unsigned>(wstr.size()), pStr, capacity);
}

std::string CStrFromWSTRU(unsigned /*codePage*/, const QString& wstr) { return wstr.toStdString(); }

bool BSTRFromCStrU(unsigned codePage, const char* s, QString& csWStr) {
    return BSTRFromCStrU(codePage, s, s ? std::strlen(s) : 0, csWStr);
}

bool BSTRFromCStrU(unsigned /*codePage*/, const char* s, size_t width, QString& csWStr) {
    csWStr.clear();
    if (!s || width == 0) return false;
    const void* zero = std::memchr(s, 0, width);
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - s) : width;
    // A zero byte inside the field marks a complete text, so trimming is needed only when the text
    // runs to the field's last byte.
    if (!zero) n = wholeUtf8Prefix(s, n);  // a field filled to its end may cut a character
    if (n == 0) return false;
    csWStr = QString::fromUtf8(s, static_cast<qsizetype>(n));
    return !csWStr.isEmpty();
}

void SplitString(const QString& source, QStringList& dest, QChar division) {
    // Returning before clear() keeps whatever dest already held.
    if (source.isEmpty()) return;
    dest.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == division) {
            dest.append(source.mid(start, i - start));
            start = i + 1;
        }
    }
    // A piece follows the last separator only when text comes after it, which is why 'a;' yields
    // just 'a'.
    if (start < source.size()) dest.append(source.mid(start));
}

int StoredTextToInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Capping at INT32_MAX + 1 keeps the int64 from overflowing on long digit runs and still
        // lets '-2147483648' become exactly INT32_MIN.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // saturate, keep going
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int>(value);
}

QString FillPlaceholders(const QString& text, const QStringList& values) {
    QString out;
    out.reserve(text.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar kind = text[i + 1];
        if (kind == u'%') {
            out += u'%';
            ++i;
        } else if ((kind == u'd' || kind == u's') && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            // Any other '%' is copied alone and the following character is copied on the next
            // pass, so '%x' stays as it is.
            out += c;
        }
    }
    return out;
}
