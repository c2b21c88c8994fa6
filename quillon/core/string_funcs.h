// Text helpers used throughout the program. The program's texts are UTF-16
// (QString); 8-bit text for the library, the cameras and files is UTF-8,
// the system code page here, whatever code page a caller names.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>

#ifndef CP_ACP
#define CP_ACP 0u
#endif
#ifndef CP_UTF8
#define CP_UTF8 65001u
#endif

// Converts the first len UTF-16 units of wstr into pStr, a buffer of
// capacity bytes, and always ends it with a zero byte. Text that does not
// fit is cut after the last whole character that does; an unpaired
// surrogate becomes U+FFFD.
// len 0: pStr becomes the empty text, false. false with pStr untouched
// when capacity is 0; false with pStr empty when not even one character
// fits. Otherwise true.
bool CStrFromWSTRU(unsigned codePage, const char16_t* wstr, unsigned len, char* pStr, size_t capacity);
// The same for a whole QString.
bool CStrFromWSTRU(unsigned codePage, const QString& wstr, char* pStr, size_t capacity);
// The whole text as UTF-8, for callers that want a string back.
std::string CStrFromWSTRU(unsigned codePage, const QString& wstr);

// Empties csWStr, then converts the zero-terminated 8-bit text s into it;
// false when that yields nothing (null or empty s), true otherwise.
// Invalid bytes become U+FFFD.
bool BSTRFromCStrU(unsigned codePage, const char* s, QString& csWStr);
// The same for a fixed-width field of width bytes: reads up to the first
// zero byte or width bytes, never further. A character cut off by the end
// of the field is dropped.
bool BSTRFromCStrU(unsigned codePage, const char* s, size_t width, QString& csWStr);

// Splits source at division. Empty source leaves dest untouched; otherwise
// dest becomes the pieces between separators in order, with a separator
// implied at the end when missing, empty pieces inside kept and no empty
// piece after the last separator ("a;b" and "a;b;" give a, b; ";" gives one
// empty piece; "a;;b" gives a, "", b).
void SplitString(const QString& source, QStringList& dest, QChar division);

// The integer at the start of a stored text: leading blanks and a sign are
// allowed and conversion stops at the first other character; a text
// without a number gives 0. Values beyond the 32-bit range are clamped.
int StoredTextToInt(const QString& text);

// A table text with its "%d" and "%s" filled in order from values; the
// values are taken as they are (a '%' inside one is never read as a
// placeholder), "%%" becomes '%', placeholders without a value stay.
QString FillPlaceholders(const QString& text, const QStringList& values);
