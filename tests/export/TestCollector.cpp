/*
 * Runs a collector inside the test process: an asio thread accepts TCP connections and turns their
 * bytes into frames or frame counts, while an HTTP server answers registrations and batches and
 * records them. The test steers both through atomic settings and watches atomic counters; the
 * recorded lists are shared under mu_. A kept frame or batch is stored before its counter goes up,
 * so a test that has seen the count finds the item in the list.
 */
#include "TestCollector.h"

#include <httplib.h>

#include <asio.hpp>
#include <cctype>

#include "FrameScanner.h"  // the local collector's (tools/collector)

namespace exporttest {

// io comes first so that it is destroyed last, after the acceptor and the held sockets that use
// it.
struct TestCollector::Tcp {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    std::vector<std::shared_ptr<Conn>> held;  // NoRead sockets stay open
};

struct TestCollector::Http {
    httplib::Server server;
    std::thread thread;
};

// One collector-side connection in Read mode: bytes accumulate and complete frames are decoded.
struct TestCollector::Conn : std::enable_shared_from_this<TestCollector::Conn> {
    Conn(asio::io_context& io, TestCollector* owner) : sock(io), owner(owner) {}
    asio::ip::tcp::socket sock;
    TestCollector* owner;
    std::string data;
    size_t pos = 0;
    bool counting = false;
    jvmprobe::collector::FrameScanner scanner;
    char buf[65536];

    // The handler's copy of self keeps this object and its buffer alive while a read is pending.
    // When no further read is started, that reference goes and the socket closes with the object.
    // Reads follow one another on the io thread, so data and pos need no lock.
    void Read() {
        auto self = shared_from_this();
        sock.async_read_some(asio::buffer(buf), [self](const asio::error_code& e, size_t n) {
            if (e) return;
            self->data.append(self->buf, n);
            if (!(self->counting ? self->CountAll() : self->DecodeAll())) return;
            self->Read();
        });
    }
    // Counts the complete frames in the buffer. end() is the frame's length measured from pos, and
    // 0 marks bytes that do not fit the layout. The scanner is reset after a finished frame
    // because it carries its progress from one call to the next.
    bool CountAll() {
        for (;;) {
            const auto* at = reinterpret_cast<const uint8_t*>(data.data()) + pos;
            if (scanner.scan(at, data.size() - pos) == jvmprobe::collector::FrameScanner::Status::NeedMore)
                break;
            if (scanner.end() == 0) {  // a byte off the layout
                owner->decodeErrors_++;
                sock.close();
                return false;
            }
            pos += scanner.end();
            scanner.reset();
            owner->frameCount_++;
        }
        Compact();
        return true;
    }
    // Between frames only: the scanner goes on from the bytes it has seen at the same place.
    void Compact() {
        // Waits for more than 1 MiB (1048576 bytes) of used data, so the unread rest is not moved
        // after each small read.
        if (pos > (1u << 20)) {
            data.erase(0, pos);
            pos = 0;
        }
    }
    // Unlike CountAll(), this decodes a partial frame again from pos when more bytes arrive, so no
    // decoder state is kept between reads.
    bool DecodeAll() {
        for (;;) {
            jvmprobe::collector::Frame f;
            auto r = jvmprobe::collector::decodeFrame(reinterpret_cast<const uint8_t*>(data.data()) + pos,
                                                      data.size() - pos, f);
            if (r.status == jvmprobe::collector::DecodeStatus::Malformed) {
                owner->decodeErrors_++;
                sock.close();
                return false;
            }
            if (r.status == jvmprobe::collector::DecodeStatus::NeedMore) break;
            pos += r.consumed;
            if (owner->keep_.load()) {
                std::lock_guard<std::mutex> l(owner->mu_);
                owner->frames_.push_back(std::move(f));
            }
            owner->frameCount_++;
        }
        Compact();
        return true;
    }
};

void TestCollector::Accept() {
    auto c = std::make_shared<Conn>(tcp_->io, this);
    tcp_->acceptor.async_accept(c->sock, [this, c](const asio::error_code& ec) {
        if (ec) return;
        connections_++;
        // Read once per connection, so a mode change affects later connections and leaves open
        // ones as they are.
        TcpMode mode = tcpMode_.load();
        if (mode == TcpMode::CloseOnAccept) {
            c->sock.close();
        } else if (mode == TcpMode::NoRead) {
            // Without this reference c would be released when the handler ends, closing the
            // socket.
            tcp_->held.push_back(c);
        } else {
            if (mode == TcpMode::HalfClose) {
                asio::error_code ignored;
                c->sock.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            }
            readConnections_++;
            c->counting = mode == TcpMode::Count;
            c->Read();
        }
        // Queues the next accept, which also keeps io.run() from running out of work and
        // returning.
        Accept();
    });
}

TestCollector::TestCollector() : tcp_(new Tcp()), http_(new Http()) {
    using asio::ip::tcp;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    tcp_->acceptor.open(ep.protocol());
    tcp_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    tcp_->acceptor.bind(ep);
    tcp_->acceptor.listen();
    tcpPort_ = tcp_->acceptor.local_endpoint().port();

    // Must come before the thread starts: run() returns at once if nothing is pending.
    Accept();
    tcp_->thread = std::thread([this] { tcp_->io.run(); });

    // Builds the copy before taking mu_, so the lock covers just the push. The handlers hold
    // record by value because they outlive the constructor.
    auto record = [this](const httplib::Request& req, std::vector<Request>& into) {
        Request r;
        r.path = req.path;
        r.body = req.body;
        for (const auto& h : req.headers) {
            std::string name = h.first;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            r.headers.emplace(name, h.second);
        }
        std::lock_guard<std::mutex> l(mu_);
        into.push_back(std::move(r));
    };
    http_->server.Post("/v2/app/create", [this, record](const httplib::Request& req, httplib::Response& res) {
        // The answer is fixed before the request shows as received, so a test that changes it
        // after seeing a request changes only later answers.
        int code = registerCode_.load();
        res.status = registerStatus_.load();
        record(req, registrations_);
        res.set_content("{\"code\":" + std::to_string(code) + "}", "application/json");
    });
    http_->server.Post("/api/v2/data/receive",
                       [this, record](const httplib::Request& req, httplib::Response& res) {
                           res.status = receiveStatus_.load();
                           if (keep_.load()) record(req, batches_);
                           postCount_++;
                           res.set_content("ok", "text/plain");
                       });
    // Without it the reply body waits behind its headers for the client's delayed ACK.
    http_->server.set_tcp_nodelay(true);
    // Keep-alive connections stay open as with the real collector (the library closes one after
    // five requests by default).
    http_->server.set_keep_alive_max_count(1000000);
    httpPort_ = static_cast<uint16_t>(http_->server.bind_to_any_port("127.0.0.1"));
    http_->thread = std::thread([this] { http_->server.listen_after_bind(); });
    while (!http_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Both threads are joined before the acceptor and the held sockets are touched, since the io
// thread uses them without a lock.
TestCollector::~TestCollector() {
    http_->server.stop();
    http_->thread.join();
    tcp_->io.stop();
    tcp_->thread.join();
    tcp_->acceptor.close();
    tcp_->held.clear();
}

std::vector<jvmprobe::collector::Frame> TestCollector::frames() {
    std::lock_guard<std::mutex> l(mu_);
    return frames_;
}
size_t TestCollector::frameCount() { return frameCount_.load(); }
std::vector<Request> TestCollector::registrations() {
    std::lock_guard<std::mutex> l(mu_);
    return registrations_;
}
std::vector<Request> TestCollector::batches() {
    std::lock_guard<std::mutex> l(mu_);
    return batches_;
}

// The last call after the deadline catches a condition that came true during the final sleep; with
// ms at 0 it is the one check made.
bool TestCollector::WaitFor(const std::function<bool()>& done, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace exporttest
