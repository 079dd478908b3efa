#pragma once
// A loopback HTTP peer that answers the first connection with a hostile reply and every later one
// with "200 ok", so a test sees both that a post fails within its bounds and that the next works.
// Each hostile reply is bounded itself: it stops after 64 MiB, 30 s, or when the client goes away.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

namespace apptest {

enum class Hostility {
    EndlessChunkedBody,    // 200, chunked, chunks for ever
    HugeContentLength,     // 200, Content-Length 10^12, body bytes as fast as the client reads
    OneBodyBytePerSecond,  // 200, Content-Length 100, one body byte a second
    EndlessHeaderLines,    // status line, then header lines for ever, fast
    EndlessHeaderLine,     // status line, then one header line that never ends
    OneHeaderBytePerSecond,
};

class HostilePeer {
public:
    explicit HostilePeer(Hostility hostility);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(listener.port()); }
    int Connections() const { return connections.load(); }

private:
    void Accept();
    void Serve(int fd, bool hostile);
    void Misbehave(int fd);

    const Hostility hostility;
    testsupport::LoopbackListener listener;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
    std::thread acceptor;
};

}  // namespace apptest
