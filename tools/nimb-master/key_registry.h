// The master's bindings of UIDs to device identity keys, kept in a text
// file of one "UID hex-key" line each. The first key that logs in with a
// UID is bound to it; an operator unbinds a UID by removing its line (the
// file is read again whenever it changed).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace nimb {

class KeyRegistry {
public:
    using Key = std::array<uint8_t, 32>;
    enum class Result { Bound, Matches, Mismatch, Failed };

    // path "" keeps the bindings in memory only. False when the file
    // exists but cannot be read.
    bool open(const std::string& path);
    // Binds uid to key when it is unbound (and writes the file), or says
    // whether key is the one bound.
    Result bind(const std::string& uid, const Key& key);
    size_t size() const { return keys_.size(); }

private:
    bool reloadIfChanged();
    bool save() const;

    std::string path_;
    std::map<std::string, Key> keys_;
    struct timespec mtime_ {};
    off_t fileSize_ = -1;
};

}  // namespace nimb
