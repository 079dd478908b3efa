/*
 * Serves HTTP connections on a loopback listener, one thread per connection, to show how a client
 * copes with replies that never end properly. The acceptor thread hands each connection to Serve,
 * which reads a request and then either misbehaves, on the first connection, or answers properly
 * until the client stops. The stopping flag is polled in the accept loop and in the hostile reply,
 * so the destructor can end both early.
 */
#include "HostilePeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMostBytesSent = 64u << 20;
constexpr auto kLongestReply = std::chrono::seconds(30);

// An error or hang-up counts as readable too; the accept or recv that follows reports it. A
// timeout gives false.
bool readable(int fd, int ms) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, ms) > 0;
}

// Reads one request (headers and a Content-Length body); false when the client sends none.
bool readRequest(int fd) {
    std::string got;
    size_t headEnd = std::string::npos;
    size_t want = 0;
    char buf[4096];
    // Complete once the head, its 4-byte blank line and want body bytes are in: a head ending at
    // offset 100 with a length of 20 needs 124 bytes.
    while (headEnd == std::string::npos || got.size() < headEnd + 4 + want) {
        if (!readable(fd, 5000)) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = got.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = got.find("Content-Length: ");
            // Only a match inside the head counts, not the same text in a body. The 16 skipped
            // below is the length of "Content-Length: "; without that line the body is taken as
            // empty.
            if (at != std::string::npos && at < headEnd)
                want = std::strtoul(got.c_str() + at + 16, nullptr, 10);
        }
    }
    return true;
}

bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program.
        const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The thread starts in the initializer list and uses the other members at once, so acceptor has to
// stay the last member declared.
HostilePeer::HostilePeer(Hostility hostility) : hostility(hostility), acceptor([this] { Accept(); }) {}

HostilePeer::~HostilePeer() {
    stopping = true;
    // Joined first: once the acceptor has ended, nothing adds to threads any more.
    acceptor.join();
    std::lock_guard<std::mutex> lock(threadsMutex);
    for (std::thread& t : threads) t.join();
}

void HostilePeer::Accept() {
    while (!stopping) {
        // The short wait bounds how long the destructor waits for this loop to see stopping.
        if (!readable(listener.fd(), 50)) continue;
        const int fd = accept(listener.fd(), nullptr, nullptr);
        if (fd < 0) continue;
        timeval sendWait{1, 0};  // a client that stops reading ends the reply within the bound
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
        const bool hostile = connections.fetch_add(1) == 0;
        std::lock_guard<std::mutex> lock(threadsMutex);
        threads.emplace_back([this, fd, hostile] { Serve(fd, hostile); });
    }
}

void HostilePeer::Serve(int fd, bool hostile) {
    if (readRequest(fd)) {
        if (hostile)
            Misbehave(fd);
        else
            while (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") && readRequest(fd)) {
            }
    }
    close(fd);
}

void HostilePeer::Misbehave(int fd) {
    const auto until = Clock::now() + kLongestReply;
    size_t sent = 0;
    auto go = [&](const std::string& data) {
        // The limits are checked before sending, so the total can pass the byte limit by up to one
        // piece.
        if (stopping || Clock::now() >= until || sent >= kMostBytesSent || !sendAll(fd, data)) return false;
        sent += data.size();
        return true;
    };
    auto slowly = [&](const std::string& byte) {
        // Twenty naps of 50 ms make the second, so stopping is noticed between them.
        for (int waited = 0; waited < 1000 && !stopping; waited += 50) usleep(50 * 1000);
        return go(byte);
    };
    // Each reply: a head, then one piece again and again (fast, or a byte a second).
    struct Script {
        std::string head;
        std::string piece;
        bool slow;
    };
    const std::string filler(0x1000, 'y');
    const Script script = [&]() -> Script {
        switch (hostility) {
            case Hostility::EndlessChunkedBody:
                return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                        "1000\r\n" + std::string(0x1000, 'x') + "\r\n", false};
            case Hostility::HugeContentLength:
                return {"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", filler, false};
            case Hostility::OneBodyBytePerSecond:
                return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "z", true};
            case Hostility::EndlessHeaderLines:
                return {"HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(100, 'h') + "\r\n", false};
            case Hostility::EndlessHeaderLine: return {"HTTP/1.1 200 OK\r\nX-Filler: ", filler, false};
            // Leaves the switch for the return below, which therefore also serves as the
            // function's final return.
            case Hostility::OneHeaderBytePerSecond: break;
        }
        return {"HTTP/1.1 200 OK\r\nX", "h", true};
    }();
    if (go(script.head))
        while (script.slow ? slowly(script.piece) : go(script.piece)) {
        }
    // The reply stays unfinished: wait for the client to give up (it closes) or for the bound.
    while (!stopping && Clock::now() < until) {
        char buf[256];
        if (readable(fd, 50) && recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
}

}  // namespace apptest
