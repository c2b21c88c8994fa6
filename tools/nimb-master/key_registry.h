// The master's bindings of UIDs to device identity keys, kept in a text
// file of one "UID hex-key" line each. The first key that logs in with a
// UID is bound to it; an operator unbinds a UID by removing its line.
//
// A new binding is appended to the file; bindings made since the last
// commit are written and made durable together by commit() (one write and
// one fsync for all of them), and none may be acknowledged before that.
// The file is read once when opened, and again before a binding when its
// size, time or identity shows an edit that was not one of our appends.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace nimb {

class KeyRegistry {
public:
    using Key = std::array<uint8_t, 32>;
    // Bound: new, durable once commit() says so. Matches: key is the bound
    // one (which may still wait for its commit, see pending()).
    enum class Result { Bound, Matches, Mismatch, Failed };

    // path "" keeps the bindings in memory only. False when the file
    // exists but cannot be read.
    bool open(const std::string& path);
    // Whether uid is bound (to any key), after reading an edited file.
    bool isBound(const std::string& uid);
    // Binds uid to key when it is unbound, or says whether key is the one
    // bound.
    Result bind(const std::string& uid, const Key& key);
    // Matches or Mismatch for a bound uid, Failed for one that is not bound.
    Result check(const std::string& uid, const Key& key) const;
    // Whether uid's binding was made since the last commit.
    bool pending(const std::string& uid) const { return unwritten_.count(uid) != 0; }
    bool hasPending() const { return !unwritten_.empty(); }
    // Appends what was bound since the last commit and makes it durable.
    // False when that failed: those bindings are undone (a binding not on
    // disk would be forgotten at a restart).
    bool commit();
    size_t size() const { return keys_.size(); }

private:
    bool reloadIfChanged();

    std::string path_;
    std::map<std::string, Key> keys_;
    std::map<std::string, Key> unwritten_;  // bound since the last commit
    // The file as we last read or appended it.
    struct timespec mtime_ {};
    off_t fileSize_ = -1;
    ino_t inode_ = 0;
    bool endsInNewline_ = true;
};

}  // namespace nimb
