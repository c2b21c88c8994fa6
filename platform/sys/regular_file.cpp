/*
 * Reads and replaces whole regular files with POSIX calls, and reports each failure as text
 * through an optional out-string. ReadRegularFile opens the path without blocking and uses fstat
 * to check that it is a regular file within a byte cap. It then reads in 64 KiB chunks and applies
 * the cap again to the bytes actually read. ReplaceRegularFile checks the target and its folder,
 * writes a unique temporary file beside the target, syncs and closes it, then renames it over the
 * target. Readers therefore see either the old or the new content, and the temporary file is
 * unlinked on any failure.
 */
#include "platform/sys/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A null why is left alone, so callers can pass nullptr when they want no error text.
void Say(std::string* why, const std::string& text) {
    if (why) *why = text;
}

std::string SystemText(int error) { return std::strerror(error); }

// Loops because write may accept fewer bytes than asked, and EINTR retries the call. A zero-byte
// write is turned into EIO so the caller's errno-based message describes this failure.
bool WriteAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A bare name gives "." and a file in the root gives "/": "/a" yields "/" and "dir/f" yields
// "dir".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, std::string* why) {
    // O_NONBLOCK keeps open from hanging on a FIFO or device before the regular-file check can
    // reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Say(why, SystemText(errno));
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) != 0) {
        Say(why, SystemText(errno));
    } else if (!S_ISREG(st.st_mode)) {
        Say(why, "not a regular file");
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        Say(why, "larger than " + std::to_string(maxBytes) + " bytes");
    } else {
        // The size can change while it is read: the cap holds for what is
        // read, not for what fstat said.
        std::string bytes;
        bytes.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Say(why, SystemText(errno));
                ok = false;
                break;
            }
            if (n == 0) break;
            // With maxBytes 100 and 90 bytes held, a 20-byte read fails here even when fstat
            // reported 90.
            if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
                Say(why, "larger than " + std::to_string(maxBytes) + " bytes");
                ok = false;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        // On any failure out stays empty, so a partial read is never returned.
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

bool ReplaceRegularFile(const std::string& path, const std::string& bytes, unsigned mode, std::string* why) {
    if (path.empty() || path.back() == '/') {
        Say(why, "not a file name");
        return false;
    }
    struct stat st {};
    // A missing target (ENOENT) is accepted, because the rename will create it.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            Say(why, "not a regular file");
            return false;
        }
        // The rename would replace a file the user may not write to.
        if (::access(path.c_str(), W_OK) != 0) {
            Say(why, SystemText(errno));
            return false;
        }
    } else if (errno != ENOENT) {
        Say(why, SystemText(errno));
        return false;
    }
    const std::string folder = FolderOf(path);
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
        Say(why, "the folder does not exist");
        return false;
    }
    // The temporary file sits in the target's folder, so rename stays on one filesystem. mkostemp
    // replaces the XXXXXX in place inside temp.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Say(why, SystemText(errno));
        return false;
    }
    // mkostemp creates the file with owner-only permissions, so fchmod sets the final mode first.
    // The && chain stops at the first failure, so errno still belongs to that call. fsync puts the
    // data on disk before the rename makes it visible.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // A close error after a good write still counts as a failure, because some write errors are
    // only reported at close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // Reports the error saved earlier, because unlink may overwrite errno.
    if (!ok) {
        ::unlink(temp.c_str());
        Say(why, SystemText(error));
    }
    return ok;
}

}  // namespace platform
