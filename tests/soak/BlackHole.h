#pragma once
// A peer that accepts connections on a port and never reads from them: what a stalled collector
// looks like to the agent (its sends fill the socket buffers, then block or time out).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

class BlackHole {
public:
    explicit BlackHole(int port);
    ~BlackHole();  // closes the listener and every accepted connection
    bool listening() const { return listener_.listening(); }
    std::string error() const { return listener_.error(); }

private:
    void acceptLoop();
    // A small receive buffer makes the stall visible to the sender quickly.
    testsupport::LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::vector<int> accepted_;
    std::thread thread_;
};
