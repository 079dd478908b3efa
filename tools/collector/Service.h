#pragma once
// What the TCP and the HTTP service share: the listening socket, the cap on open connections and
// the stop that closes both. Called on the loop, except listen() (before the loop runs) and stop()
// (any thread).
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "CollectorOptions.h"
#include "Listener.h"
#include "Recorder.h"
#include "Sessions.h"

namespace jvmprobe {
namespace collector {

class Service {
public:
    Service(boost::asio::io_context& io, const CollectorOptions& options, Recorder& recorder)
        : options_(options), recorder_(recorder), listener_(io), sessions_(options.maxConnections) {}

    bool listen(const boost::asio::ip::address_v4& address, int port, std::string& error) {
        return listener_.listen(address, port, error);
    }
    int port() const { return listener_.port(); }
    void stop() {
        listener_.close();
        sessions_.closeAll();
    }

    const CollectorOptions& options() const { return options_; }
    Recorder& recorder() { return recorder_; }
    SessionSet& sessions() { return sessions_; }

protected:
    // Serves every accepted connection as a Connection(service, socket), opened at once.
    template <class Connection, class Self>
    void serve(Self& self) {
        listener_.start([&self](boost::asio::ip::tcp::socket socket) {
            std::make_shared<Connection>(self, std::move(socket))->open();
        });
    }

private:
    const CollectorOptions& options_;
    Recorder& recorder_;
    Listener listener_;
    SessionSet sessions_;
};

}  // namespace collector
}  // namespace jvmprobe
