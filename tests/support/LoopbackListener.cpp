/*
 * Opens TCP sockets on the loopback address and holds each port until its owner is destroyed. Both
 * constructors bind through bindLoopback and store the descriptor and port only once every step
 * has succeeded. After a failure fd_ stays -1, which tells the destructor there is nothing to
 * close.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Binds `fd` to 127.0.0.1:`port` (0 picks a free port) and reports the port it got.
bool bindLoopback(int fd, int port, int* boundPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    *boundPort = ntohs(addr.sin_port);
    return true;
}

}  // namespace

LoopbackListener::LoopbackListener(int port, int backlog, int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int bound = 0;
    if (!bindLoopback(fd, port, &bound) || listen(fd, backlog) != 0) {
        // Taken before close, which may itself change errno.
        error_ = std::strerror(errno);
        close(fd);
        return;
    }
    fd_ = fd;
    port_ = bound;
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
}

ClosedPort::ClosedPort() {
    // No reuse options here, unlike the listener: with SO_REUSEPORT set on this socket too, a
    // LoopbackListener could bind the same port and connects would no longer be refused.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int bound = 0;
    if (fd < 0) return;
    if (!bindLoopback(fd, 0, &bound)) {
        close(fd);
        return;
    }
    fd_ = fd;
    port_ = bound;
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace testsupport
