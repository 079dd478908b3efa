#pragma once
// The HTTP service on the event loop (Boost.Beast): one request at a time per connection, each
// with a deadline for its head and one for its body, a bound on the head's size and on the body's
// (a larger body is answered with 413 and the connection closed). A client that sends slowly holds
// only its own connection. At most maxConnections are open. Called on the loop, except listen()
// (before the loop runs) and stop() (any thread).
#include <boost/asio/io_context.hpp>

#include <string>

#include "CollectorOptions.h"
#include "Endpoints.h"
#include "Listener.h"
#include "Recorder.h"
#include "Sessions.h"

namespace jvmprobe {
namespace collector {

class HttpService {
public:
    HttpService(boost::asio::io_context& io, const CollectorOptions& options, Recorder& recorder)
        : options_(options), recorder_(recorder), endpoints_(options, recorder), listener_(io),
          sessions_(options.maxConnections) {}

    bool listen(const boost::asio::ip::address_v4& address, int port, std::string& error) {
        return listener_.listen(address, port, error);
    }
    int port() const { return listener_.port(); }
    void start();
    void stop();

private:
    class HttpConnection;

    const CollectorOptions& options_;
    Recorder& recorder_;
    Endpoints endpoints_;
    Listener listener_;
    SessionSet sessions_;
};

}  // namespace collector
}  // namespace jvmprobe
