#include "core/stored_password.h"

#include "platform/sys/protect.h"

std::optional<QString> ProtectStoredPassword(const QString& clear) {
    if (clear.isEmpty()) return QString();
    std::optional<std::string> sealed = platform::protectData(clear.toStdString());
    if (!sealed) return std::nullopt;
    return QString::fromStdString(*sealed);
}

QString UnprotectStoredPassword(const QString& stored) {
    if (std::optional<std::string> clear = platform::unprotectData(stored.toStdString()))
        return QString::fromStdString(*clear);
    // Taken as clear text, a sealed value would be sent to cameras and
    // written into exports.
    if (IsSealedStoredPassword(stored)) return QString();
    return stored;
}

bool IsSealedStoredPassword(const QString& stored) { return stored.startsWith(QStringLiteral("PD1:")); }
