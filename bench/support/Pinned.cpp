#include "Pinned.h"

namespace benchratios {

void pinTo(pthread_t thread, int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}

Pinned::Pinned(int cpu) : thread_(pthread_self()), cpu_(cpu) {
    pthread_getaffinity_np(thread_, sizeof saved_, &saved_);
    pinTo(thread_, cpu_);
}

Pinned::~Pinned() { pthread_setaffinity_np(thread_, sizeof saved_, &saved_); }

}  // namespace benchratios
