#include "core/stored_password.h"

#include "platform/sys/protect.h"

std::optional<QString> ProtectStoredPassword(const QString& clear) {
    if (clear.isEmpty()) return QString();
    std::optional<std::string> sealed = platform::protectData(clear.toStdString());
    if (!sealed) return std::nullopt;
    return QString::fromStdString(*sealed);
}

QString UnprotectStoredPassword(const QString& stored) {
    std::optional<std::string> clear = platform::unprotectData(stored.toStdString());
    return clear ? QString::fromStdString(*clear) : stored;
}
