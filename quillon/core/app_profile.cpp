/*
 * Keeps the current store's name in a function-local static. Each call rebuilds the file path from
 * that name and loads or saves the whole INI file, so nothing is cached between calls.
 */
#include "core/app_profile.h"

#include "platform/sys/folders.h"
#include "platform/sys/ini.h"

namespace {

QString& RegistryKey() {
    static QString key;
    return key;
}

std::string Folder() { return platform::JoinPath(platform::ConfigHome(), "quillon"); }

std::string Path() {
    const QString& key = RegistryKey();
    // Key "cam" gives registry-cam.ini; an empty key gives profile.ini.
    const std::string name = key.isEmpty() ? std::string("profile.ini") : "registry-" + key.toStdString() + ".ini";
    return platform::JoinPath(Folder(), name);
}

}  // namespace

void SetRegistryKey(const QString& key) {
    // The key names a file: keep it to a plain word.
    QString plain;
    for (QChar c : key) {
        // Example: "a/../b" becomes "ab", so no path separator reaches the file name.
        if (c.isLetterOrNumber() || c == u'-' || c == u'_') plain += c;
    }
    RegistryKey() = plain;
}

QString ProfilePath() { return QString::fromStdString(Path()); }

QString GetProfileString(const QString& section, const QString& key, const QString& fallback) {
    platform::IniFile ini;
    ini.load(Path());
    auto v = ini.get(section.toStdString(), key.toStdString());
    return v ? QString::fromStdString(*v) : fallback;
}

int GetProfileInt(const QString& section, const QString& key, int fallback) {
    platform::IniFile ini;
    ini.load(Path());
    return ini.getInt(section.toStdString(), key.toStdString(), fallback);
}

bool WriteProfileString(const QString& section, const QString& key, const QString& value) {
    // The folder is made first; the file is then loaded, changed in one entry and saved whole.
    if (!platform::MakeFolders(Folder())) return false;
    platform::IniFile ini;
    ini.load(Path());
    ini.set(section.toStdString(), key.toStdString(), value.toStdString());
    return ini.save(Path());
}
