#include "util/bounded_http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace QUORVELLE {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds timeoutOf(time_t sec, time_t usec) {
    return std::chrono::milliseconds(static_cast<long long>(sec) * 1000 + usec / 1000);
}

// The library's socket stream, with a deadline over all its waits and a cap on the bytes read.
// Sends never raise SIGPIPE and never block past the deadline (the socket may be blocking). Small
// writes (the request line and headers) are held and leave with the next write (the body) or before
// the first read, in one system call: the peer gets the request in one piece, not two.
class BoundedStream final : public qvhttplib::Stream {
public:
    BoundedStream(int fd, Clock::time_point until, std::chrono::milliseconds readTimeout,
                  std::chrono::milliseconds writeTimeout, size_t readCap, ExchangeCut& exchangeCut)
        : sock(fd),
          deadline(until),
          readWait(readTimeout),
          writeWait(writeTimeout),
          maxBytesRead(readCap),
          cut(exchangeCut) {}

    bool is_readable() const override {
        return bufferedEnd > bufferedAt || (sendHeld() && waitFor(POLLIN, readWait));
    }
    bool is_writable() const override { return waitFor(POLLOUT, writeWait); }

    ssize_t read(char* ptr, size_t size) override {
        if (bufferedEnd == bufferedAt && (!sendHeld() || !fill())) return -1;
        if (bufferedEnd == bufferedAt) return 0;  // the peer closed
        const size_t n = std::min(size, bufferedEnd - bufferedAt);
        std::memcpy(ptr, buffer + bufferedAt, n);
        bufferedAt += n;
        return static_cast<ssize_t>(n);
    }

    // May return 0 when only held bytes left; the caller writes the rest again.
    ssize_t write(const char* ptr, size_t size) override {
        if (size <= sizeof held - heldSize) {
            std::memcpy(held + heldSize, ptr, size);
            heldSize += size;
            return static_cast<ssize_t>(size);
        }
        const ssize_t n = sendWithHeld(ptr, size);
        return n < 0 ? -1 : n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        qvhttplib::detail::get_remote_ip_and_port(sock, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        qvhttplib::detail::get_local_ip_and_port(sock, ip, port);
    }
    socket_t socket() const override { return sock; }

private:
    // Sends the held bytes and then up to `size` bytes at `ptr`, as much as the socket takes at
    // once, waiting only while it takes nothing. Returns the bytes of `ptr` sent, -1 on an error,
    // a timeout or a cut.
    ssize_t sendWithHeld(const char* ptr, size_t size) const {
        for (;;) {
            if (Clock::now() >= deadline) {
                cut = ExchangeCut::Deadline;
                return -1;
            }
            iovec parts[2] = {{held, heldSize}, {const_cast<char*>(ptr), size}};
            msghdr message{};
            message.msg_iov = heldSize > 0 ? parts : parts + 1;
            message.msg_iovlen = heldSize > 0 ? 2 : 1;
            const ssize_t n = ::sendmsg(sock, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                const size_t fromHeld = std::min(static_cast<size_t>(n), heldSize);
                std::memmove(held, held + fromHeld, heldSize - fromHeld);
                heldSize -= fromHeld;
                return n - static_cast<ssize_t>(fromHeld);
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!waitFor(POLLOUT, writeWait)) return -1;
        }
    }
    bool sendHeld() const {
        while (heldSize > 0)
            if (sendWithHeld(nullptr, 0) < 0) return false;
        return true;
    }

    // Reads what the socket has into the buffer; false on an error, a timeout or a cut.
    bool fill() {
        bufferedAt = bufferedEnd = 0;
        for (;;) {
            if (bytesRead >= maxBytesRead) {
                cut = ExchangeCut::TooManyBytes;
                return false;
            }
            if (!waitFor(POLLIN, readWait)) return false;
            const size_t room = std::min(sizeof buffer, maxBytesRead - bytesRead);
            const ssize_t n = ::recv(sock, buffer, room, MSG_DONTWAIT);
            if (n >= 0) {
                bytesRead += static_cast<size_t>(n);
                bufferedEnd = static_cast<size_t>(n);
                return true;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
    }

    // Waits for the socket to be ready, at most `wait` and never past the deadline.
    bool waitFor(short events, std::chrono::milliseconds wait) const {
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline) {
                cut = ExchangeCut::Deadline;
                return false;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            const auto timeout = std::min(left, wait);
            pollfd pfd{sock, events, 0};
            const int rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
            if (rc > 0) return true;
            if (rc == 0) {
                if (timeout == left) cut = ExchangeCut::Deadline;
                return false;
            }
            if (errno != EINTR) return false;
        }
    }

    const int sock;
    const Clock::time_point deadline;
    const std::chrono::milliseconds readWait;
    const std::chrono::milliseconds writeWait;
    const size_t maxBytesRead;
    ExchangeCut& cut;
    size_t bytesRead = 0;
    char buffer[4096];
    size_t bufferedAt = 0;
    size_t bufferedEnd = 0;
    // Sending what is held changes nothing a reader of the stream sees.
    mutable char held[2048];
    mutable size_t heldSize = 0;
};

}  // namespace

BoundedHttpClient::BoundedHttpClient(const std::string& host, int port, const QVHttpBounds& limits)
    : qvhttplib::ClientImpl(host, port), bounds(limits) {}

ExchangeCut BoundedHttpClient::TakeCut() {
    const ExchangeCut last = cut;
    cut = ExchangeCut::None;
    return last;
}

bool BoundedHttpClient::process_socket(const Socket& socket,
                                       std::function<bool(qvhttplib::Stream& strm)> callback) {
    BoundedStream strm(socket.sock, Clock::now() + bounds.exchange,
                       timeoutOf(read_timeout_sec_, read_timeout_usec_),
                       timeoutOf(write_timeout_sec_, write_timeout_usec_), bounds.maxReplyBytes, cut);
    return callback(strm);
}

}  // namespace QUORVELLE
