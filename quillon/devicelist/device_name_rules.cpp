/*
 * Judges camera display names by one fixed string of ten characters plus the control and
 * line-separator characters; the message lists the characters from that same string.
 */
#include "devicelist/device_name_rules.h"

namespace devicelist {

QString ForbiddenNameCharacters() { return QStringLiteral("\\/:*?\"<>|;"); }

bool NameHasForbiddenCharacter(const QString& name) {
    const QString forbidden = ForbiddenNameCharacters();
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // C0 controls, DEL, C1 controls and the Unicode line and paragraph separators are refused
        // as well as the listed characters.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) return true;
        if (forbidden.contains(c)) return true;
    }
    return false;
}

QString ForbiddenNameMessage() {
    return QStringLiteral("カメラ名に次の文字は使用できません。\n") + ForbiddenNameCharacters();
}

}  // namespace devicelist
