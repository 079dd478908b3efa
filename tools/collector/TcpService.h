#pragma once
// The TCP frame service: reads each connection on the event loop, decodes each frame that arrived
// whole at once, follows one that arrives in pieces with FrameScanner until its end is there, and
// records every frame. At most maxConnections are open; one over the cap is closed at once and
// counted. Called on the loop, except listen() (before the
// loop runs) and stop() (any thread).
#include "Service.h"

namespace jvmprobe {
namespace collector {

class TcpService : public Service {
public:
    using Service::Service;
    void start();

private:
    class FrameConnection;
};

}  // namespace collector
}  // namespace jvmprobe
