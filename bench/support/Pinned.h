// Keeping benchmark threads on one processor. On a virtual machine the cost of moving cache lines
// between two processors depends on where the host runs them, which changes from run to run by
// several times the cost of a short operation; threads that hand work to each other on one
// processor measure the code instead of the host's placement.
//
// Contract: a Pinned is made and destroyed on the thread it pins; it does not allocate.
#pragma once

#include <pthread.h>
#include <sched.h>

namespace benchratios {

// Keeps `thread` on processor `cpu` (ignored when cpu < 0).
void pinTo(pthread_t thread, int cpu);
// Keeps `thread` off processor `cpu` while it has another one to run on (ignored when cpu < 0).
void keepOff(pthread_t thread, int cpu);

// Keeps the calling thread on one processor (by default the one it runs on) until destroyed; then
// it may run wherever it could before. Threads it starts meanwhile inherit the processor.
class Pinned {
public:
    explicit Pinned(int cpu = sched_getcpu());
    ~Pinned();
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    int cpu() const { return cpu_; }

private:
    pthread_t thread_;
    int cpu_;
    cpu_set_t saved_;
};

}  // namespace benchratios
