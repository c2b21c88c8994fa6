#include "key_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "nimb_wire.h"

namespace nimb {

namespace {
bool fromHex(const std::string& hex, KeyRegistry::Key& out) {
    if (hex.size() != out.size() * 2) return false;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = hex[i * 2 + static_cast<size_t>(j)];
            unsigned d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
            if (d > 15) return false;
            v = v * 16 + d;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

std::string toHex(const KeyRegistry::Key& k) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : k) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}
}  // namespace

bool KeyRegistry::open(const std::string& path) {
    path_ = path;
    keys_.clear();
    fileSize_ = -1;
    return path_.empty() || reloadIfChanged();
}

bool KeyRegistry::reloadIfChanged() {
    if (path_.empty()) return true;
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        // Removed by the operator: nothing is bound any more.
        if (fileSize_ != -1) keys_.clear();
        fileSize_ = -1;
        return true;
    }
    if (fileSize_ == st.st_size && mtime_.tv_sec == st.st_mtim.tv_sec && mtime_.tv_nsec == st.st_mtim.tv_nsec) return true;
    std::ifstream in(path_);
    if (!in) return false;
    std::map<std::string, Key> keys;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string uid, hex;
        ss >> uid >> hex;
        Key k{};
        // Lines that are not a binding (comments, damage) bind nothing.
        if (!wire::validUid(uid) || !fromHex(hex, k)) continue;
        keys.emplace(uid, k);
    }
    keys_ = std::move(keys);
    mtime_ = st.st_mtim;
    fileSize_ = st.st_size;
    return true;
}

bool KeyRegistry::save() const {
    if (path_.empty()) return true;
    std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string text;
    for (auto& [uid, key] : keys_) text += uid + " " + toHex(key) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path_.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

KeyRegistry::Result KeyRegistry::bind(const std::string& uid, const Key& key) {
    if (!reloadIfChanged()) return Result::Failed;
    auto it = keys_.find(uid);
    if (it != keys_.end()) return it->second == key ? Result::Matches : Result::Mismatch;
    keys_.emplace(uid, key);
    if (!save()) {
        // A binding that is not on disk would be forgotten at a restart.
        keys_.erase(uid);
        return Result::Failed;
    }
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) {
        mtime_ = st.st_mtim;
        fileSize_ = st.st_size;
    }
    return Result::Bound;
}

}  // namespace nimb
