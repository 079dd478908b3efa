#include "core/qvtcpconnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

namespace QUORVELLE {

namespace {

constexpr int kSocketBuffer = 1048576;
constexpr size_t kReadChunk = 65536;
// Frames gathered into one write; keeps the number of system calls low under load.
constexpr size_t kFramesPerWrite = 64;
// Written frames whose storage is kept for the next frames to be encoded into, and the largest
// storage kept: a burst of huge frames is not held on to.
constexpr size_t kSpareFrames = 64;
constexpr size_t kLargestSpare = 65536;

// A blocking-style connect with a time bound. Returns the connected descriptor, or -1.
int ConnectWithin(const std::string& ip, uint16_t port, int timeoutMs) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EINPROGRESS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // timed out or failed
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
            break;
        }
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1, size = kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

struct QVTcpConnection::Impl {
    asio::io_context io{1};
    std::unique_ptr<asio::ip::tcp::socket> socket;
    // Each connection gets a new number; handlers of an ended connection see a stale one.
    uint64_t generation = 0;
    bool open = false;
    std::deque<QVFrameBytes> frames;
    std::vector<QVFrameBytes> spare;
    size_t backlog = 0;
    size_t inFlight = 0;     // frames at the front of `frames` being written
    uint64_t written = 0;    // frames written completely, over all connections
    uint64_t discarded = 0;  // frames queued on a connection that ended before writing them
    std::vector<char> readBuf = std::vector<char>(kReadChunk);
    DisconnectFn onDisconnect;
    void* ctx;

    void Close(bool notify) {
        ++generation;
        if (socket) {
            asio::error_code ignored;
            socket->close(ignored);
        }
        discarded += frames.size();
        frames.clear();
        backlog = 0;
        inFlight = 0;
        if (open && notify) {
            open = false;
            onDisconnect(ctx);
        }
        open = false;
    }

    void Keep(QVFrameBytes storage) {
        if (storage.data && spare.size() < kSpareFrames && storage.capacity <= kLargestSpare)
            spare.push_back(std::move(storage));
    }

    void StartRead() {
        uint64_t gen = generation;
        socket->async_read_some(asio::buffer(readBuf), [this, gen](const asio::error_code& ec, size_t) {
            if (gen != generation) return;
            if (ec == asio::error::eof) {
                // The collector has only ended its own side of the stream, which may still be
                // reading; reconnecting now would throw that connection away, and a collector
                // that half-closes every connection would be flooded with new ones.
                WatchForError();
                return;
            }
            if (ec) {
                Close(true);
                return;
            }
            StartRead();  // the collector's bytes carry nothing for us
        });
    }

    // After end of stream the socket stays readable, so reading on would spin; what still ends
    // the connection is an error or a reset (the answer of a peer that has closed completely to
    // the next frame), seen here or by the write that meets it.
    void WatchForError() {
        uint64_t gen = generation;
        socket->async_wait(asio::socket_base::wait_error, [this, gen](const asio::error_code& ec) {
            if (gen != generation || ec == asio::error::operation_aborted) return;
            Close(true);
        });
    }

    void StartWrite() {
        if (!open || inFlight != 0 || frames.empty()) return;
        std::vector<asio::const_buffer> bufs;
        size_t n = std::min(frames.size(), kFramesPerWrite);
        bufs.reserve(n);
        for (size_t i = 0; i < n; ++i) bufs.emplace_back(asio::buffer(frames[i].data.get(), frames[i].size));
        inFlight = n;
        uint64_t gen = generation;
        asio::async_write(*socket, bufs, [this, gen](const asio::error_code& ec, size_t) {
            if (gen != generation) return;
            if (ec) {
                Close(true);
                return;
            }
            for (size_t i = 0; i < inFlight; ++i) {
                backlog -= frames.front().capacity;
                Keep(std::move(frames.front()));
                frames.pop_front();
            }
            written += inFlight;
            inFlight = 0;
            StartWrite();
        });
    }
};

QVTcpConnection::QVTcpConnection(DisconnectFn onDisconnect, void* ctx) : impl(new Impl()) {
    impl->onDisconnect = onDisconnect;
    impl->ctx = ctx;
}

QVTcpConnection::~QVTcpConnection() {  // NOLINT(bugprone-exception-escape): see the header
    impl->Close(false);
    // Let the cancelled handlers run while the objects they refer to still exist.
    impl->io.restart();
    impl->io.poll();
}

bool QVTcpConnection::Connect(const std::string& ip, uint16_t port, int timeoutMs) {
    int fd = ConnectWithin(ip, port, timeoutMs);
    if (fd < 0) return false;
    // The previous connection is released; its pending handlers become stale.
    impl->Close(false);
    impl->socket.reset(new asio::ip::tcp::socket(impl->io));
    asio::error_code ec;
    impl->socket->assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        impl->socket.reset();
        return false;
    }
    impl->open = true;
    impl->StartRead();
    return true;
}

bool QVTcpConnection::IsOpen() const { return impl->open; }

QVTcpConnection::SendResult QVTcpConnection::Send(QVFrameBytes& frame, size_t backlogLimit) {
    if (!impl->open) return SendResult::NotConnected;
    // What a waiting frame costs is its storage, so the limit bounds the memory held.
    if (impl->backlog + frame.capacity > backlogLimit) return SendResult::BacklogFull;
    impl->backlog += frame.capacity;
    impl->frames.push_back(std::move(frame));
    // Written from Run: frames queued in one drain then go out together, a few system calls for
    // many frames instead of one (and one wake-up of the collector) per frame.
    return SendResult::Queued;
}

void QVTcpConnection::ReturnSpare(QVFrameBytes storage) { impl->Keep(std::move(storage)); }

QVFrameBytes QVTcpConnection::TakeSpare() {
    if (impl->spare.empty()) return QVFrameBytes();
    QVFrameBytes s = std::move(impl->spare.back());
    impl->spare.pop_back();
    return s;
}

size_t QVTcpConnection::BacklogBytes() const { return impl->backlog; }
size_t QVTcpConnection::BacklogFrames() const { return impl->frames.size(); }
uint64_t QVTcpConnection::FramesWritten() const { return impl->written; }
uint64_t QVTcpConnection::FramesDiscarded() const { return impl->discarded; }

void QVTcpConnection::Run(int timeoutMs) {
    impl->StartWrite();
    impl->io.restart();
    if (timeoutMs <= 0) {
        impl->io.poll();
        return;
    }
    if (impl->io.run_one_for(std::chrono::milliseconds(timeoutMs)) > 0) impl->io.poll();
}

}  // namespace QUORVELLE
