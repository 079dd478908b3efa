#pragma once
// A listening TCP socket on 127.0.0.1 for tests that need a peer the agent connects to but that
// does not serve it: a collector that never answers, one whose accept queue is full, a stalled one.
namespace testsupport {

class LoopbackListener {
public:
    // port 0 picks a free one. receiveBuffer > 0 sets SO_RCVBUF (inherited by accepted sockets),
    // so a peer that never reads stalls the sender sooner. Both reuse options are set, so the port
    // of a collector just killed can be taken over.
    explicit LoopbackListener(int port = 0, int backlog = 16, int receiveBuffer = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int port() const { return port_; }
    const char* error() const { return error_; }  // why it is not listening

private:
    int fd_ = -1;
    int port_ = 0;
    const char* error_ = "";
};

// A loopback port on which nothing listens, held for this object's lifetime: the socket stays
// bound without listening, so connects are refused, and neither another test process running in
// parallel nor a local connect's choice of source port can be handed the same port meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }  // 0 when no port could be bound

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
