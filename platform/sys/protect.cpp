/*
 * Seals and opens stored secrets with a per-user secretbox key. Both entry points fetch the key
 * through loadKey, which holds one mutex and reads the key file. Only when sealing, and only when
 * no file exists at the path, does loadKey create one through createKey. After each seal or open
 * the key is wiped from the stack. The stored form is the marker, then base64 of the nonce
 * followed by what crypto_secretbox_easy writes: tag, then ciphertext.
 */
#include "platform/sys/protect.h"

#include "platform/sys/folders.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr char kMarker[] = "PD1:";
constexpr size_t kMarkerLen = sizeof kMarker - 1;
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;

bool sodiumReady() {
    // sodium_init runs once per process through the function-local static, and its result is kept;
    // a failure makes both entry points return nothing.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool readExactly(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        // A read interrupted by a signal is retried; end of file before n bytes means a short key
        // file and fails.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    // The file must hold the key and nothing else.
    unsigned char extra;
    // The one-byte probe also fails when the read itself fails.
    return ::read(fd, &extra, 1) == 0;
}

bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readKey(const std::string& path, unsigned char* key) {
    // O_NOFOLLOW refuses a symbolic link at the key path.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A key is accepted only from a regular file owned by the effective user, with no group or
    // other permission bits set.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && readExactly(fd, key, kKeyBytes);
    ::close(fd);
    return ok;
}

// Writes a fresh key to a private temporary file and links it into place,
// so that a reader never sees a half-written key and two processes that
// start at once end up with the same key.
bool createKey(const std::string& path, unsigned char* key) {
    std::string folder = path.substr(0, path.rfind('/'));
    if (!MakeFolders(folder, 0700)) return false;
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());  // created 0600
    if (fd < 0) return false;
    unsigned char fresh[kKeyBytes];
    randombytes_buf(fresh, sizeof fresh);
    // fchmod sets 0600 whatever mkstemp used, and fsync puts the key on disk before it gets its
    // final name.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, fresh, sizeof fresh) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // link fails with EEXIST when another process placed its key first; that key is then the one
    // read back below. The temporary name is removed either way.
    if (ok) ok = ::link(name.data(), path.c_str()) == 0 || errno == EEXIST;
    ::unlink(name.data());
    sodium_memzero(fresh, sizeof fresh);
    // Reading back through readKey applies the same owner and mode checks and yields whichever key
    // won.
    return ok && readKey(path, key);
}

std::mutex g_keyMutex;

bool loadKey(unsigned char* key, bool create) {
    // The mutex orders lookups and creation within this process; across processes the link in
    // createKey decides.
    std::lock_guard<std::mutex> lock(g_keyMutex);
    std::string path = protectKeyFile();
    if (readKey(path, key)) return true;
    // unprotectData passes create=false, so opening a value never makes a key.
    if (!create) return false;
    struct stat st {};
    // An existing but unusable key file is never replaced: what it sealed
    // would become unreadable for good.
    if (::lstat(path.c_str(), &st) == 0) return false;
    return createKey(path, key);
}

}  // namespace

std::string protectKeyFile() { return JoinPath(JoinPath(ConfigHome(), "quillon"), "user-data.key"); }

std::optional<std::string> protectData(const std::string& clear) {
    if (!sodiumReady()) return std::nullopt;
    unsigned char key[kKeyBytes];
    if (!loadKey(key, true)) return std::nullopt;
    // The nonce comes first, then the tag and the ciphertext. With 24 nonce bytes and a 16-byte
    // tag, 5 clear bytes give 45 bytes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce, key);
    sodium_memzero(key, sizeof key);
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(kMarker);
    // ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes, so b64.data() can be
    // appended as a C string.
    std::vector<char> b64(sodium_base64_ENCODED_LEN(box.size(), variant));
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), variant);
    out += b64.data();
    return out;
}

std::optional<std::string> unprotectData(const std::string& stored) {
    // A value without the marker, or with nothing after it, is turned away before libsodium or the
    // key file is touched.
    if (stored.size() <= kMarkerLen || stored.compare(0, kMarkerLen, kMarker) != 0) return std::nullopt;
    if (!sodiumReady()) return std::nullopt;
    const std::string b64 = stored.substr(kMarkerLen);
    // Decoding never yields more bytes than the base64 text has characters, so box is large
    // enough.
    std::vector<unsigned char> box(b64.size());
    size_t boxLen = 0;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &boxLen, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Anything shorter than nonce plus tag cannot hold a message. This check also keeps the
    // subtractions below from wrapping.
    if (boxLen < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    unsigned char key[kKeyBytes];
    if (!loadKey(key, false)) return std::nullopt;
    const unsigned char* nonce = box.data();
    size_t cipherLen = boxLen - crypto_secretbox_NONCEBYTES;
    std::string clear(cipherLen - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                        box.data() + crypto_secretbox_NONCEBYTES, cipherLen, nonce, key);
    sodium_memzero(key, sizeof key);
    // A wrong key or any changed byte fails authentication, and no part of the clear text is
    // returned.
    if (rc != 0) return std::nullopt;
    return clear;
}

}  // namespace platform
