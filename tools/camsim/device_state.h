// The simulated camera's settings: key=value text, one entry a line, read
// from --state FILE at start and changed at run time by SET requests and
// the test control 0xFF31. Every change is written back to the file at
// once (a temporary file renamed over it), so a restarted camera keeps what
// it was told. Without a file the state lives in memory only.
//
// File format: "key=value" lines; blank lines and lines starting with '#'
// are skipped. A key is letters, digits and "._:-"; a value is any text
// without line breaks or NUL. Setting a key to an empty value removes it.
// Safe to use from many threads at once.
//
// Keys the camera reads: "password" (the view password; --password until
// changed), the settings and lists in catalogue_replies.h, the playback
// keys in sd_playback.h, and fault.<type> and wifi_rejoin_ms (commands.h).
// The file is created readable by its owner only: it holds the password.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace camsim {

class DeviceState {
public:
    // Reads path; a file that does not exist yet is an empty state that the
    // first change creates. false (with *error) for a file that cannot be
    // read or a line that is not key=value.
    bool load(const std::string& path, std::string* error);

    std::string text(const std::string& key, const std::string& fallback = "") const;
    // The value as a number (decimal, 0x hex or negative); fallback when the
    // key is missing or not a whole number.
    long long number(const std::string& key, long long fallback) const;
    bool has(const std::string& key) const;
    // Every entry whose key starts with prefix, keyed by the rest of the key.
    std::map<std::string, std::string> withPrefix(const std::string& prefix) const;

    // Sets one entry (an empty value removes it) and writes the file. false
    // when key or value is not allowed, or the file could not be written
    // (the entry is changed in memory all the same).
    bool set(const std::string& key, const std::string& value);
    // Several entries in one step and one write.
    bool set(const std::map<std::string, std::string>& entries);
    // Applies "key=value" lines (as 0xFF31 carries them); the lines that are
    // not key=value or not allowed are left out. {applied, refused}.
    std::pair<uint32_t, uint32_t> applyLines(const std::string& lines);

    static bool validKey(const std::string& key);
    static bool validValue(const std::string& value);

private:
    bool saveLocked();
    void putLocked(const std::string& key, const std::string& value);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::string path_;
};

// Reads a whole number written in decimal, 0x hex or with a sign; false for
// anything else (trailing text included).
bool parseNumber(const std::string& s, long long& out);

}  // namespace camsim
