#pragma once
// A peer that accepts connections on a port and never reads from them: what a stalled collector
// looks like to the agent (its sends fill the socket buffers, then block or time out).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

class BlackHole {
public:
    explicit BlackHole(int port);
    ~BlackHole();  // closes the listener and every accepted connection
    bool listening() const { return listenFd_ >= 0; }
    const std::string& error() const { return error_; }

private:
    void acceptLoop();
    int listenFd_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::vector<int> accepted_;
    std::thread thread_;
};
