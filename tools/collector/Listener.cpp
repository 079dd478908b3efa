/*
 * Opens a listening socket and runs an accept loop in which each completed accept starts the next,
 * at once or after a 100 ms timer. listen() must succeed before start(), which stores the callback
 * that receives the sockets. The acceptor and timer handlers share one strand, so they never
 * overlap.
 */
#include "Listener.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>

namespace jvmprobe {
namespace collector {

namespace net = boost::asio;
using net::ip::tcp;

bool Listener::listen(const net::ip::address_v4& address, int port, std::string& error) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        // This call overwrites ec, so the message has to be copied out first.
        acceptor_.close(ec);
        return false;
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return true;
}

void Listener::start(Serve serve) {
    serve_ = std::move(serve);
    acceptNext();
}

void Listener::close() {
    // Closing on the strand keeps it from overlapping an accept or retry handler; whichever runs
    // afterwards finds the acceptor closed and ends the loop.
    net::post(strand_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
    });
}

void Listener::acceptNext() {
    acceptor_.async_accept(net::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        if (!ec) {
            // A success rearms the message, so a run of failures prints one line however many
            // retries it takes.
            reported_ = false;
            serve_(std::move(socket));
            acceptNext();
            return;
        }
        if (ec == net::error::connection_aborted || ec == net::error::interrupted) {
            acceptNext();
            return;
        }
        // Out of descriptors or memory: the connection waits in the backlog until some are back.
        if (!reported_) {
            std::fprintf(stderr, "jvmprobe-collector: cannot accept on port %d: %s; retrying\n", port_,
                         ec.message().c_str());
            reported_ = true;
        }
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](boost::system::error_code waitError) {
            if (!waitError && acceptor_.is_open()) acceptNext();
        });
    });
}

}  // namespace collector
}  // namespace jvmprobe
