#include "Collector.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <system_error>

#include "HttpService.h"
#include "TcpService.h"

namespace jvmprobe {
namespace collector {

namespace net = boost::asio;

namespace {

// Loop threads: one a processor, so that several agents' streams are decoded at once, and at most
// eight, which is more than the connections of a test network's agents keep busy.
unsigned loopThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

}  // namespace

Collector::Collector(CollectorOptions options, FILE* out) : options_(std::move(options)), recorder_(out) {}

Collector::~Collector() { stop(); }

bool Collector::bind() {
    boost::system::error_code ec;
    net::ip::address_v4 address = net::ip::make_address_v4(options_.bindAddress, ec);
    if (ec) {
        std::fprintf(stderr, "jvmprobe-collector: not an IPv4 address: %s\n", options_.bindAddress.c_str());
        return false;
    }
    std::string error;
    if (!tcp_->listen(address, options_.tcpPort, error)) {
        std::fprintf(stderr, "jvmprobe-collector: cannot listen on %s:%d: %s\n", options_.bindAddress.c_str(),
                     options_.tcpPort, error.c_str());
        return false;
    }
    if (!http_->listen(address, options_.httpPort, error)) {
        std::fprintf(stderr, "jvmprobe-collector: cannot listen on %s:%d (HTTP): %s\n",
                     options_.bindAddress.c_str(), options_.httpPort, error.c_str());
        return false;
    }
    tcpPort_ = tcp_->port();
    httpPort_ = http_->port();
    return true;
}

bool Collector::start() {
    if (started_) return true;
    io_ = std::make_unique<net::io_context>(static_cast<int>(loopThreads()));
    tcp_ = std::make_unique<TcpService>(*io_, options_, recorder_);
    http_ = std::make_unique<HttpService>(*io_, options_, recorder_);
    if (!bind()) {
        http_.reset();
        tcp_.reset();
        io_.reset();
        return false;
    }
    tcp_->start();
    http_->start();
    started_ = true;
    for (unsigned k = 0; k < loopThreads(); ++k) {
        try {
            threads_.emplace_back([this] { runLoop(); });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "jvmprobe-collector: cannot start a loop thread: %s\n", e.what());
            break;
        }
    }
    if (threads_.empty()) {
        stop();
        return false;
    }
    return true;
}

// Runs the loop until stop() has closed everything. A handler that throws (out of memory, say)
// loses its own connection only; the loop goes on.
void Collector::runLoop() {
    for (;;) {
        try {
            io_->run();
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "jvmprobe-collector: dropped a connection: %s\n", e.what());
        }
    }
}

void Collector::stop() {
    if (!started_) return;
    started_ = false;
    // Closing the listeners and connections leaves the loop without work, and its threads return.
    tcp_->stop();
    http_->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    http_.reset();
    tcp_.reset();
    io_.reset();
}

}  // namespace collector
}  // namespace jvmprobe
