// Per-user data protection for secrets that are stored (mail and camera
// passwords). A value is sealed with a random key that belongs to the user
// and lives in a file only the user can read, under the XDG config home:
// $XDG_CONFIG_HOME/quillon/user-data.key (mode 0600, folder 0700). The key
// is made on first use.
//
// Stored form: "PD1:" followed by base64 of nonce and ciphertext
// (libsodium secretbox, XSalsa20-Poly1305). A copy of the database is
// useless without the key file, and a value changed on disk is detected.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The stored form of clear (bytes, usually UTF-8). nullopt when the key
// file cannot be read or made; callers must then not store the secret.
std::optional<std::string> protectData(const std::string& clear);

// The clear bytes of a stored form. nullopt when stored is not in the
// stored form, does not decode, or does not authenticate with this user's
// key (a value written in clear before protection existed, or one that was
// damaged).
std::optional<std::string> unprotectData(const std::string& stored);

// The path of the key file for the current environment.
std::string protectKeyFile();

}  // namespace platform
