#pragma once
// What jvmprobe-collector's command line sets; read-only once the collector has started.
#include <cstddef>
#include <string>

namespace jvmprobe {
namespace collector {

struct CollectorOptions {
    std::string bindAddress = "127.0.0.1";
    int tcpPort = 0;   // 0: any free port
    int httpPort = 0;  // 0: any free port
    // Limits against hostile or broken peers.
    size_t maxConnections = 1024;     // open connections per service; more are closed at once
    size_t maxBodyBytes = 16u << 20;  // HTTP request body; a larger one is answered with 413
    int headTimeoutSeconds = 10;      // an HTTP request head (and an idle keep-alive connection)
    int bodyTimeoutSeconds = 30;      // an HTTP request body, from the end of its head
    // Fault injection for the exporters' tests.
    int registerCode = 1000;    // "code" of the registration reply
    int failRegistrations = 0;  // the first N registrations answer code 1001
    int dataStatus = 200;       // HTTP status of the data endpoint
    int closeAfterFrames = 0;   // close each TCP connection after N frames (0: never)
    bool tcpNoRead = false;     // accept TCP connections but never read from them
};

}  // namespace collector
}  // namespace jvmprobe
