#pragma once
// The HTTP service on the event loop (Boost.Beast): one request at a time per connection, each
// with a deadline for its head and one for its body, a bound on the head's size and on the body's
// (a larger body is answered with 413 and the connection closed). A client that sends slowly holds
// only its own connection. At most maxConnections are open. Called on the loop, except listen()
// (before the loop runs) and stop() (any thread).
#include "Endpoints.h"
#include "Service.h"

namespace jvmprobe {
namespace collector {

class HttpService : public Service {
public:
    using Service::Service;
    void start();

private:
    class HttpConnection;
    Endpoints endpoints_{options(), recorder()};
};

}  // namespace collector
}  // namespace jvmprobe
