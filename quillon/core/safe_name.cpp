/*
 * Maps a name to a single file-name component by replacing characters one for one; the length is
 * kept, except that an empty name becomes "_".
 */
#include "core/safe_name.h"

QString SafeFileNamePart(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
        out.append((u == u'/' || u == u'\\' || control) ? QChar(u'_') : c);
    }
    for (qsizetype i = 0; i < out.size() && out[i] == u'.'; ++i) out[i] = u'_';
    // Example: "a...b" gives "a._.b". Each search resumes at the pair just changed, so runs of
    // dots are handled in turn.
    for (qsizetype i = out.indexOf(QStringLiteral("..")); i >= 0; i = out.indexOf(QStringLiteral(".."), i))
        out[i + 1] = u'_';
    if (out.isEmpty()) out = QStringLiteral("_");
    return out;
}
