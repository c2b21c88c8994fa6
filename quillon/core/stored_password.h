// Passwords kept in the databases (mail_passwd of sys_info, view_pwd of
// device_info) are stored protected with the user's data-protection key. A
// stored value that does not unprotect is taken as the password in clear
// text, so rows written in clear still work (and are protected at their
// next save).
#pragma once

#include <QString>

#include <optional>

// The stored form of a password; an empty password is stored empty.
// nullopt when protection is unavailable: the caller must not store the
// password then (never in clear).
std::optional<QString> ProtectStoredPassword(const QString& clear);

// The password of a stored value.
QString UnprotectStoredPassword(const QString& stored);
