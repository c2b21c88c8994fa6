/*
 * Keeps the camera's key=value settings in a mutex-guarded sorted map, loaded from a text file and
 * written back whole after each change. load fills the map from the file and stops at the first
 * bad line. set and applyLines check entries before taking the lock, store them through putLocked
 * (where an empty value erases the key) and then rewrite the file through saveLocked. The two
 * Locked helpers expect the caller to hold mutex_.
 */
#include "device_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace camsim {

namespace {
// Drops trailing CR, spaces and tabs, so CRLF files parse; leading spaces stay in the key and make
// validKey refuse it.
std::string trimLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Splits at the first '=', so a value may hold '=' itself: "a=b=c" gives key "a" and value "b=c".
bool splitEntry(const std::string& line, std::string& key, std::string& value) {
    auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

// Loops because write may store fewer bytes than asked; an interrupted call is retried, and 0 or
// any other error gives false.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

// Base 0 takes "0x1F", "-5" and octal ("010" is 8); errno catches overflow, and end must reach the
// NUL, so "12abc" fails.
bool parseNumber(const std::string& s, long long& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 0);
    return errno == 0 && end != s.c_str() && *end == 0;
}

bool DeviceState::validKey(const std::string& key) {
    if (key.empty() || key.size() > 128) return false;
    for (unsigned char c : key)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == ':' || c == '-')) return false;
    return true;
}

bool DeviceState::validValue(const std::string& value) {
    // A line break or NUL would let a value add entries of its own to the file.
    return value.size() <= 1024 && value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool DeviceState::load(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lk(mutex_);
    path_ = path;
    values_.clear();
    // values_ is already cleared and path_ set, so a missing file gives an empty state that the
    // first change creates.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        line = trimLineEnd(line);
        if (line.empty() || line[0] == '#') continue;
        std::string key, value;
        // One bad line fails the whole load, though the entries read before it stay in values_.
        if (!splitEntry(line, key, value) || !validKey(key) || !validValue(value)) {
            if (error) *error = path + ":" + std::to_string(no) + ": not a key=value line";
            return false;
        }
        putLocked(key, value);
    }
    // bad() tells a read error apart from the normal end of file, which sets only eof and fail.
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    return true;
}

std::string DeviceState::text(const std::string& key, const std::string& fallback) const {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

long long DeviceState::number(const std::string& key, long long fallback) const {
    long long v = 0;
    return parseNumber(text(key), v) ? v : fallback;
}

bool DeviceState::has(const std::string& key) const {
    std::lock_guard<std::mutex> lk(mutex_);
    return values_.count(key) != 0;
}

std::map<std::string, std::string> DeviceState::withPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> lk(mutex_);
    std::map<std::string, std::string> out;
    // Keys sharing a prefix sit together in the sorted map, so the walk starts at lower_bound and
    // stops at the first key without it; prefix "fault." turns "fault.0x32B=silent" into "0x32B"
    // -> "silent".
    for (auto it = values_.lower_bound(prefix); it != values_.end() && it->first.rfind(prefix, 0) == 0; ++it)
        out.emplace(it->first.substr(prefix.size()), it->second);
    return out;
}

void DeviceState::putLocked(const std::string& key, const std::string& value) {
    if (value.empty())
        values_.erase(key);
    else
        values_[key] = value;
}

bool DeviceState::set(const std::string& key, const std::string& value) { return set({{key, value}}); }

bool DeviceState::set(const std::map<std::string, std::string>& entries) {
    // Every entry is checked before any is stored, so one refused entry leaves the state
    // untouched.
    for (auto& [k, v] : entries)
        if (!validKey(k) || !validValue(v)) return false;
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto& [k, v] : entries) putLocked(k, v);
    return saveLocked();
}

std::pair<uint32_t, uint32_t> DeviceState::applyLines(const std::string& lines) {
    std::map<std::string, std::string> entries;
    uint32_t refused = 0;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        line = trimLineEnd(line);
        if (line.empty() || line[0] == '#') continue;
        std::string key, value;
        if (!splitEntry(line, key, value) || !validKey(key) || !validValue(value)) {
            ++refused;
            continue;
        }
        entries[key] = value;
    }
    // The write result is not checked; a key repeated in lines counts once as applied, its last
    // value winning.
    if (!entries.empty()) set(entries);
    return {static_cast<uint32_t>(entries.size()), refused};
}

bool DeviceState::saveLocked() {
    if (path_.empty()) return true;
    std::string data = "# camsim device state\n";
    for (auto& [k, v] : values_) data += k + "=" + v + "\n";
    // Written beside the file and renamed over it: a reader, or a camera
    // killed in the middle, sees the old state or the new one, never half.
    const std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "camsim: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and a failed close also counts as
    // failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        std::fprintf(stderr, "camsim: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace camsim
