#pragma once
// The local collector: a TCP service that decodes the agent's trace frames and an HTTP service
// that answers application registration and receives JSON trace batches, both on one event loop
// run by a few threads of its own. Every received trace is written as one JSON line to the
// output; counters say what arrived. Used by the jvmprobe-collector program and, in process, by
// tests. start() and stop() from one controlling thread; counters() and the summaries from any.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CollectorOptions.h"
#include "Recorder.h"

namespace boost {
namespace asio {
class io_context;
}
}  // namespace boost

namespace jvmprobe {
namespace collector {

class TcpService;
class HttpService;

class Collector {
public:
    // Lines go to `out` (not owned; stdout by default). Diagnostics go to stderr.
    explicit Collector(CollectorOptions options, FILE* out = stdout);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Binds both services and starts serving; false (with a message on stderr) when a port
    // cannot be bound or no loop thread can be started.
    bool start();
    // Stops both services, closes every connection and joins every thread. Idempotent.
    void stop();

    int tcpPort() const { return tcpPort_; }
    int httpPort() const { return httpPort_; }
    CollectorCounters counters() const { return recorder_.counters(); }
    std::string summaryLine() const { return collector::summaryLine(counters()); }
    std::string summaryJson() const { return collector::summaryJson(counters()); }

private:
    bool bind();
    void runLoop();

    CollectorOptions options_;
    Recorder recorder_;
    int tcpPort_ = 0, httpPort_ = 0;
    bool started_ = false;
    // Declared before the services: they hold sockets of this loop, so they go first.
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<TcpService> tcp_;
    std::unique_ptr<HttpService> http_;
    std::vector<std::thread> threads_;
};

}  // namespace collector
}  // namespace jvmprobe
