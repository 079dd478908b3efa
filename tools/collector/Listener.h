#pragma once
// The listening socket of one service on the collector's event loop. Accept failures that come
// from running out of something (descriptors, memory) pause accepting for a moment instead of
// ending the process or spinning. Called on the loop, except listen() (before the loop runs) and
// close() (any thread).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <string>

namespace jvmprobe {
namespace collector {

class Listener {
public:
    using Serve = std::function<void(boost::asio::ip::tcp::socket)>;

    explicit Listener(boost::asio::io_context& io)
        : io_(io), strand_(boost::asio::make_strand(io)), acceptor_(strand_), retry_(strand_) {}

    // Binds and listens; false with the reason in `error`.
    bool listen(const boost::asio::ip::address_v4& address, int port, std::string& error);
    int port() const { return port_; }
    // Hands every accepted connection to serve, on a strand of its own.
    void start(Serve serve);
    void close();

private:
    void acceptNext();

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type>
        strand_;  // the acceptor's and the timer's handlers
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    Serve serve_;
    int port_ = 0;
    bool reported_ = false;
};

}  // namespace collector
}  // namespace jvmprobe
