// Passwords kept in the databases (mail_passwd of sys_info, view_pwd of
// device_info) are stored protected with the user's data-protection key. A
// stored value that is not in the sealed form is taken as the password in
// clear text, so rows written in clear still work (and are protected at
// their next save). A sealed value this user's key cannot open (another
// user's, a lost key file, a damaged value) reads as no password: it is
// never taken for one, and stays stored for a key that can open it.
#pragma once

#include <QString>

#include <optional>

// The stored form of a password; an empty password is stored empty.
// nullopt when protection is unavailable: the caller must not store the
// password then (never in clear).
std::optional<QString> ProtectStoredPassword(const QString& clear);

// The password of a stored value; empty for a sealed value that does not
// open.
QString UnprotectStoredPassword(const QString& stored);

// Whether a stored value is in the sealed form (whether or not it opens).
bool IsSealedStoredPassword(const QString& stored);
