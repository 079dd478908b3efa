#pragma once
// The open connections of one service: the cap on how many may be open, and closing every one of
// them when the collector stops. Any thread may call it (one mutex, held for one set operation).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace jvmprobe {
namespace collector {

class SessionSet;

// One open connection; close() may be called from any thread and only asks its loop to close.
class Session {
public:
    explicit Session(SessionSet& set) : set_(set) {}
    virtual ~Session();
    virtual void close() = 0;

protected:
    // Joins the set; false when it is full (or closing): the connection is then to be closed.
    bool admitted(const std::weak_ptr<Session>& self);

private:
    SessionSet& set_;
    uint64_t ticket_ = 0;
};

class SessionSet {
public:
    explicit SessionSet(size_t cap) : cap_(cap) {}

    // A ticket for a new connection, 0 when the cap is reached or closeAll has run (the caller
    // closes it then).
    uint64_t admit(const std::weak_ptr<Session>& session);
    void leave(uint64_t ticket);
    // Closes every open connection and admits none from now on.
    void closeAll();

private:
    const size_t cap_;
    std::mutex mutex_;
    uint64_t nextTicket_ = 1;
    bool closing_ = false;
    std::unordered_map<uint64_t, std::weak_ptr<Session>> open_;
};

}  // namespace collector
}  // namespace jvmprobe
