/*
 * Tracks open connections by ticket through weak references, so the set itself never keeps one
 * alive; a session's destructor removes its entry.
 */
#include "Sessions.h"

#include <vector>

namespace jvmprobe {
namespace collector {

Session::~Session() {
    // Zero means it was never admitted.
    if (ticket_ != 0) set_.leave(ticket_);
}

bool Session::admitted(const std::weak_ptr<Session>& self) {
    ticket_ = set_.admit(self);
    return ticket_ != 0;
}

uint64_t SessionSet::admit(const std::weak_ptr<Session>& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || open_.size() >= cap_) return 0;
    uint64_t ticket = nextTicket_++;
    open_.emplace(ticket, session);
    return ticket;
}

void SessionSet::leave(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(ticket);
}

void SessionSet::closeAll() {
    // Declared outside the lock's scope: releasing a last reference runs ~Session, whose leave()
    // locks mutex_ again and would deadlock.
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        for (auto& entry : open_) {
            if (auto s = entry.second.lock()) live.push_back(std::move(s));
        }
    }
    for (auto& s : live) s->close();
}

}  // namespace collector
}  // namespace jvmprobe
