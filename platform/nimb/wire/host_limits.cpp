#include "host_limits.h"

#include <sys/socket.h>

namespace nimb {

namespace {
void setBuffer(int fd, int forced, int plain, int bytes) {
    // The forced option needs CAP_NET_ADMIN; without it the plain one is cut
    // to the system's ceiling.
    if (setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
}
}  // namespace

int setSocketBuffers(int fd, int bytes) {
    setBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, bytes);
    setBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF, bytes);
    int granted = 0;
    socklen_t len = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return 0;
    return granted;
}

}  // namespace nimb
