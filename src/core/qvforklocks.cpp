#include "core/qvforklocks.h"

#include <time.h>

#include <atomic>
#include <cstddef>

namespace QUORVELLE {

namespace {

// Room for the engine's few locks; a fixed table needs no allocation in the fork handlers and
// has nothing to destroy at exit.
constexpr size_t kSlots = 8;
std::atomic<pthread_mutex_t*> g_mutexes[kSlots];
std::atomic<pthread_rwlock_t*> g_rwlocks[kSlots];
// Whether the handlers before fork() got each lock; fork() runs its handlers one fork at a time.
bool g_mutexHeld[kSlots];
bool g_rwlockHeld[kSlots];

// Critical sections over these locks last microseconds; one that is not over within a second
// belongs to a thread that cannot go on (for example, one interrupted by a signal handler that
// forks). The fork then goes ahead without that lock rather than hang. The deadline is on the
// wall clock, which the timed locks that sanitizers know take; a clock step only moves the bound.
timespec deadline() {
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += 1;
    return at;
}

void beforeFork() {
    const timespec at = deadline();
    for (size_t i = 0; i < kSlots; ++i) {
        pthread_rwlock_t* l = g_rwlocks[i].load(std::memory_order_acquire);
        g_rwlockHeld[i] = l != nullptr && pthread_rwlock_timedwrlock(l, &at) == 0;
    }
    for (size_t i = 0; i < kSlots; ++i) {
        pthread_mutex_t* m = g_mutexes[i].load(std::memory_order_acquire);
        g_mutexHeld[i] = m != nullptr && pthread_mutex_timedlock(m, &at) == 0;
    }
}

void inParent() {
    for (size_t i = kSlots; i-- > 0;) {
        if (g_mutexHeld[i]) pthread_mutex_unlock(g_mutexes[i].load(std::memory_order_relaxed));
    }
    for (size_t i = kSlots; i-- > 0;) {
        if (g_rwlockHeld[i]) pthread_rwlock_unlock(g_rwlocks[i].load(std::memory_order_relaxed));
    }
}

void inChild() {
    for (size_t i = 0; i < kSlots; ++i) {
        if (pthread_mutex_t* m = g_mutexes[i].load(std::memory_order_relaxed)) pthread_mutex_init(m, nullptr);
        if (pthread_rwlock_t* l = g_rwlocks[i].load(std::memory_order_relaxed)) QVForkLocks::InitRwlock(l);
    }
}

void registerHandlersOnce() {
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true)) pthread_atfork(beforeFork, inParent, inChild);
}

template <typename Lock>
void addTo(std::atomic<Lock*> (&table)[kSlots], Lock* lock) {
    registerHandlersOnce();
    for (auto& slot : table) {
        Lock* expected = nullptr;
        if (slot.load(std::memory_order_relaxed) == lock) return;
        if (slot.compare_exchange_strong(expected, lock, std::memory_order_release)) return;
    }
    // No slot left: the table is sized for the engine's locks, so only a new lock without a
    // larger table gets here; the fork test covers every lock the engine guards.
}

}  // namespace

void QVForkLocks::Guard(pthread_mutex_t* mutex) { addTo(g_mutexes, mutex); }
void QVForkLocks::Guard(pthread_rwlock_t* lock) { addTo(g_rwlocks, lock); }

void QVForkLocks::InitRwlock(pthread_rwlock_t* lock) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(lock, &attr);
    pthread_rwlockattr_destroy(&attr);
}

}  // namespace QUORVELLE
