#pragma once
// Locks that application threads take, kept usable across fork(). The child of a fork() holds
// only the forking thread: a lock another thread held at that moment would stay taken there for
// ever. Around every fork() the forking thread takes each guarded lock (waiting at most a second
// for a critical section in progress), so the child inherits what it guards whole; the parent
// then releases them and the child initialises them afresh (the owner its copy records is a
// thread that does not exist there).
//
// Any thread may guard a lock; guarding never blocks and never allocates. Guard only locks that
// live until the process ends, and never take a guarded lock while holding another one.
#include <pthread.h>

namespace QUORVELLE {

class QVForkLocks {
public:
    // A mutex with default attributes.
    static void Guard(pthread_mutex_t* mutex);
    // A reader-writer lock initialised by InitRwlock.
    static void Guard(pthread_rwlock_t* lock);
    // Initialises a reader-writer lock that prefers writers: a stream of readers cannot keep a
    // forking thread (or any writer) waiting. Readers must not nest their read locks.
    static void InitRwlock(pthread_rwlock_t* lock);
};

}  // namespace QUORVELLE
