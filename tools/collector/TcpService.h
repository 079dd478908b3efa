#pragma once
// The TCP frame service: reads each connection on the event loop, decodes each frame that arrived
// whole at once, follows one that arrives in pieces with FrameScanner until its end is there, and
// records every frame. At most maxConnections are open;
// one over the cap is closed at once and counted. Called on the loop, except listen() (before the
// loop runs) and stop() (any thread).
#include <boost/asio/io_context.hpp>

#include <string>

#include "CollectorOptions.h"
#include "Listener.h"
#include "Recorder.h"
#include "Sessions.h"

namespace jvmprobe {
namespace collector {

class TcpService {
public:
    TcpService(boost::asio::io_context& io, const CollectorOptions& options, Recorder& recorder)
        : options_(options), recorder_(recorder), listener_(io), sessions_(options.maxConnections) {}

    bool listen(const boost::asio::ip::address_v4& address, int port, std::string& error) {
        return listener_.listen(address, port, error);
    }
    int port() const { return listener_.port(); }
    void start();
    void stop();

private:
    class FrameConnection;

    const CollectorOptions& options_;
    Recorder& recorder_;
    Listener listener_;
    SessionSet sessions_;
};

}  // namespace collector
}  // namespace jvmprobe
