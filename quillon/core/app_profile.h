// The application's profile entries (section, key, text or number), as the
// program reads and writes them. Until the application's registry key is set
// they live in its private profile file; afterwards in the store of that
// key. Both are INI files under $XDG_CONFIG_HOME/quillon/: profile.ini and
// registry-<key>.ini. Every read loads the file, every write saves it
// (atomically), so two stores never drift apart in memory. GUI thread.
#pragma once

#include <QString>

// From now on entries go to the store of this key (empty: back to the
// private profile file).
void SetRegistryKey(const QString& key);
// The file the entries go to now.
QString ProfilePath();

QString GetProfileString(const QString& section, const QString& key, const QString& fallback = QString());
int GetProfileInt(const QString& section, const QString& key, int fallback);
bool WriteProfileString(const QString& section, const QString& key, const QString& value);
