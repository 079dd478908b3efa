/*
 * Changes thread affinity masks through the pthread calls; Pinned saves the old mask before
 * narrowing it, so that its destructor can put it back.
 */
#include "Pinned.h"

namespace benchratios {

void pinTo(pthread_t thread, int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}

void keepOff(pthread_t thread, int cpu) {
    cpu_set_t set;
    if (cpu < 0 || pthread_getaffinity_np(thread, sizeof set, &set) != 0 || !CPU_ISSET(cpu, &set)) return;
    CPU_CLR(cpu, &set);
    // Linux refuses an empty mask, so a thread allowed only on this processor stays there.
    if (CPU_COUNT(&set) > 0) pthread_setaffinity_np(thread, sizeof set, &set);
}

Pinned::Pinned(int cpu) : thread_(pthread_self()), cpu_(cpu) {
    pthread_getaffinity_np(thread_, sizeof saved_, &saved_);
    pinTo(thread_, cpu_);
}

Pinned::~Pinned() { pthread_setaffinity_np(thread_, sizeof saved_, &saved_); }

}  // namespace benchratios
