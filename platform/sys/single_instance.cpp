/*
 * Claims a machine-wide name by binding a Unix stream socket in Linux's abstract namespace. A
 * second bind of the same name fails with EADDRINUSE, which the lock records as kInUse. The name
 * stays taken while the socket is open. Closing it, or the process ending, frees the name at once.
 */
#include "platform/sys/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract names start with a zero byte and are not files: nothing to
    // clean up, and nobody can plant one in a folder.
    const std::string abstractName = "quillon-instance:" + name;
    // Checks that a name of kMaxNameBytes exactly fills sun_path after the leading zero byte and
    // the prefix.
    static_assert(sizeof "quillon-instance:" - 1 + kMaxNameBytes + 1 == sizeof addr.sun_path);
    // An embedded zero byte is refused along with empty names; the +1 counts the leading zero byte
    // that marks the name as abstract.
    if (name.empty() || name.find('\0') != std::string::npos || abstractName.size() + 1 > sizeof addr.sun_path) {
        state_ = State::kBadName;
        return;
    }
    std::memcpy(addr.sun_path + 1, abstractName.data(), abstractName.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // The length covers only the bytes used: abstract names have no terminator, so trailing zeros
    // would become part of the name.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        if (errno == EADDRINUSE) {
            state_ = State::kInUse;
        } else {
            error_ = errno;
        }
        ::close(fd);
        return;
    }
    fd_ = fd;
    state_ = State::kHeld;
}

SingleInstanceLock::~SingleInstanceLock() { release(); }

// Resetting fd_ to -1 lets release be called before the destructor without a second close.
void SingleInstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
