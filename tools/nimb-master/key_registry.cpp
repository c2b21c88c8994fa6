/*
 * Keeps UID-to-key bindings in memory, backed by an append-only text file of "UID hex" lines.
 * reloadIfChanged compares the file's size, inode and modification time with what was last seen,
 * and reparses the file only when one differs, merging in bindings that still wait for their
 * commit. bind adds a new binding to both keys_ and unwritten_. commit appends all of unwritten_
 * with one write and one fsync and then clears it, or undoes those bindings when that fails.
 * fileSize_ doubles as a marker: -1 means no file was seen, and -2 makes the next comparison fail
 * so the file is read again.
 */
#include "key_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "nimb_wire.h"

namespace nimb {

namespace {
// Takes exactly two hex digits per key byte, in either case; the wrong length or any other
// character rejects the whole key.
bool fromHex(const std::string& hex, KeyRegistry::Key& out) {
    if (hex.size() != out.size() * 2) return false;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = hex[i * 2 + static_cast<size_t>(j)];
            // Any character that is not a hex digit maps to 16, which the next check rejects.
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
        // High nibble first, in lower case, so fromHex reads back exactly what toHex writes.
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}
}  // namespace

bool KeyRegistry::open(const std::string& path) {
    path_ = path;
    keys_.clear();
    unwritten_.clear();
    fileSize_ = -1;
    // With no path the bindings live only in memory. Otherwise the first reload always reads the
    // file, since a fileSize_ of -1 matches no real size.
    return path_.empty() || reloadIfChanged();
}

bool KeyRegistry::reloadIfChanged() {
    if (path_.empty()) return true;
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        // Any stat error other than a missing file fails and leaves the current bindings as they
        // are.
        if (errno != ENOENT) return false;
        // Removed by the operator: nothing is bound any more but what
        // waits for its commit.
        if (fileSize_ != -1) keys_ = unwritten_;
        fileSize_ = -1;
        // A file created by the next commit needs no leading newline.
        endsInNewline_ = true;
        return true;
    }
    // The same size, inode and nanosecond mtime mean that the last read, or our own last append,
    // still describes the file.
    if (fileSize_ == st.st_size && inode_ == st.st_ino && mtime_.tv_sec == st.st_mtim.tv_sec &&
        mtime_.tv_nsec == st.st_mtim.tv_nsec)
        return true;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    std::map<std::string, Key> keys;
    std::istringstream lines(text);
    std::string line;
    // Each line yields its first two whitespace-separated words; anything after them is ignored.
    while (std::getline(lines, line)) {
        std::istringstream ss(line);
        std::string uid, hex;
        ss >> uid >> hex;
        Key k{};
        // Lines that are not a binding (comments, damage) bind nothing.
        if (!wire::validUid(uid) || !fromHex(hex, k)) continue;
        // emplace keeps the first line for a UID, so a later duplicate line cannot rebind it.
        keys.emplace(uid, k);
    }
    // What waits for its commit stays, unless the file now says otherwise.
    for (auto it = unwritten_.begin(); it != unwritten_.end();) {
        auto [at, added] = keys.emplace(it->first, it->second);
        // A pending binding the file lacks is added back and stays pending. One the file binds to
        // the same key also stays pending. One the file binds to another key leaves unwritten_,
        // and the file's key wins.
        it = added || at->second == it->second ? std::next(it) : unwritten_.erase(it);
    }
    keys_ = std::move(keys);
    mtime_ = st.st_mtim;
    fileSize_ = st.st_size;
    inode_ = st.st_ino;
    // Lets commit start with a newline when the file's last line is unterminated.
    endsInNewline_ = text.empty() || text.back() == '\n';
    return true;
}

bool KeyRegistry::isBound(const std::string& uid) {
    // The reload result is ignored, so a failed reload answers from the previous bindings.
    reloadIfChanged();
    return keys_.count(uid) != 0;
}

KeyRegistry::Result KeyRegistry::bind(const std::string& uid, const Key& key) {
    // A binding needs a current view of the file, so a failed reload fails the bind.
    if (!reloadIfChanged()) return Result::Failed;
    auto it = keys_.find(uid);
    // A bound UID is never rebound here; the only answer is whether the keys are equal.
    if (it != keys_.end()) return it->second == key ? Result::Matches : Result::Mismatch;
    keys_.emplace(uid, key);
    unwritten_.emplace(uid, key);
    return Result::Bound;
}

// check does not reload and answers from the last view of the file.
KeyRegistry::Result KeyRegistry::check(const std::string& uid, const Key& key) const {
    auto it = keys_.find(uid);
    if (it == keys_.end()) return Result::Failed;
    return it->second == key ? Result::Matches : Result::Mismatch;
}

namespace {
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A short write continues where it stopped, and a write interrupted by a signal is
        // retried.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes also counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file's name is durable only once its folder is.
void syncFolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and a bare name gives ".".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
}  // namespace

bool KeyRegistry::commit() {
    if (unwritten_.empty()) return true;
    // In memory-only mode, pending bindings count as committed at once.
    if (path_.empty()) {
        unwritten_.clear();
        return true;
    }
    // The reload may drop pending bindings that the file gave to other keys, so the text is built
    // after it. A failed reload leads to the failure path below.
    bool ok = reloadIfChanged();
    std::string text = endsInNewline_ ? "" : "\n";
    for (auto& [uid, key] : unwritten_) text += uid + " " + toHex(key) + "\n";
    bool created = fileSize_ == -1;
    // before is the size expected ahead of the append; it is 0 for a file about to be created.
    off_t before = fileSize_ < 0 ? 0 : fileSize_;
    // O_APPEND puts the lines at the end even if the file has grown; O_NOFOLLOW refuses a symbolic
    // link at the path; a created file gets mode 0600.
    int fd = ok ? ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    struct stat st {};
    ok = fd >= 0 && writeAll(fd, text) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        // Each binding that was not written is taken out of keys_, so later calls cannot answer it
        // as bound.
        for (auto& [uid, key] : unwritten_) keys_.erase(uid);
        unwritten_.clear();
        fileSize_ = -2;  // read it again before the next binding
        return false;
    }
    if (created) syncFolderOf(path_);
    unwritten_.clear();
    // Example: a 100-byte file, a 140-byte append and a resulting size of 240 show that only this
    // append happened.
    if (st.st_size == before + static_cast<off_t>(text.size())) {
        // Only our append changed it: no need to read it again.
        mtime_ = st.st_mtim;
        fileSize_ = st.st_size;
        inode_ = st.st_ino;
        endsInNewline_ = true;
    } else {
        fileSize_ = -2;  // someone else wrote meanwhile
    }
    return true;
}

}  // namespace nimb
