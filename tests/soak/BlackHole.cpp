/*
 * A polling thread keeps accepted connections open and unread until destruction.
 */
#include "BlackHole.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

BlackHole::BlackHole(int port) : listener_(port, 16, 4096) {
    if (listener_.listening()) thread_ = std::thread([this] { acceptLoop(); });
}

BlackHole::~BlackHole() {
    stop_ = true;
    // Once the thread has ended, accepted_ has a single user, so closing its descriptors needs no
    // lock.
    if (thread_.joinable()) thread_.join();
    for (int fd : accepted_) close(fd);
}

void BlackHole::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_.fd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int fd = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted_.push_back(fd);
    }
}
