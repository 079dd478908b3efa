#pragma once
// The local collector: a TCP service that decodes the agent's trace frames and an HTTP service
// that answers application registration and receives JSON trace batches. Every received trace is
// written as one JSON line to the output; counters say what arrived. Used by the
// jvmprobe-collector program and, in process, by tests.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace jvmprobe {
namespace collector {

struct CollectorOptions {
    std::string bindAddress = "127.0.0.1";
    int tcpPort = 0;   // 0: any free port
    int httpPort = 0;  // 0: any free port
    // Fault injection for the exporters' tests.
    int registerCode = 1000;       // "code" of the registration reply
    int failRegistrations = 0;     // the first N registrations answer code 1001
    int dataStatus = 200;          // HTTP status of the data endpoint
    int closeAfterFrames = 0;      // close each TCP connection after N frames (0: never)
    bool tcpNoRead = false;        // accept TCP connections but never read from them
};

struct CollectorCounters {
    uint64_t frames = 0;
    uint64_t frameBytes = 0;
    uint64_t documents = 0;
    uint64_t batches = 0;
    uint64_t registrations = 0;
    uint64_t malformedFrames = 0;
    uint64_t malformedBodies = 0;
    uint64_t incompleteFrames = 0;  // connections closed by the peer inside a frame
    uint64_t tcpConnections = 0;
    uint64_t problems = 0;  // received items that decode but differ from the documented shape
};

class Collector {
public:
    // Lines go to `out` (not owned; stdout by default). Diagnostics go to stderr.
    explicit Collector(CollectorOptions options, FILE* out = stdout);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Binds both services and starts serving; false (with a message on stderr) when a port
    // cannot be bound.
    bool start();
    // Stops both services, closes every connection and joins every thread. Idempotent.
    void stop();

    int tcpPort() const { return tcpPort_; }
    int httpPort() const { return httpPort_; }
    CollectorCounters counters() const;
    std::string summaryLine() const;
    std::string summaryJson() const;

private:
    struct Connection;
    void acceptLoop();
    void serveConnection(Connection* c);
    void reapFinished();
    void emit(const std::string& line);
    void setupHttp();

    CollectorOptions options_;
    FILE* out_;
    std::mutex outMutex_;

    int listenFd_ = -1;
    int tcpPort_ = 0, httpPort_ = 0;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::thread acceptThread_;
    std::mutex connMutex_;
    std::vector<std::unique_ptr<Connection>> connections_;

    std::unique_ptr<httplib::Server> http_;
    std::thread httpThread_;

    std::atomic<uint64_t> frames_{0}, frameBytes_{0}, documents_{0}, batches_{0}, registrations_{0},
        malformedFrames_{0}, malformedBodies_{0}, incompleteFrames_{0}, tcpConnections_{0}, problems_{0};
};

}  // namespace collector
}  // namespace jvmprobe
