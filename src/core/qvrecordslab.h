#pragma once
// Storage of the trace records. A trace is built on an application thread and destroyed on the
// send thread; with each record a block of its own, the send thread hands every block back to the
// allocating thread's arena, and the allocator's coalescing of those foreign frees cost the send
// thread several times the encoding of the trace. Records are instead cut, one after another, from
// slabs of 64 KiB that belong to the thread that creates them: giving a record back is one atomic
// decrement, and a slab is freed whole once its thread has moved on from it and its last record
// is gone. Builds with AddressSanitizer use plain operator new and delete, so that every record
// stays checked on its own.
//
// Allocate: any thread, from that thread's current slab; allocates a new slab when it is full
// (throws std::bad_alloc, as operator new does, when there is no memory). Release: any thread,
// lock-free, never allocates. A thread collects its releases into one slab and takes them off
// the slab's count together, when it releases into another slab, at the end of a trace's
// destruction, or when the thread ends; so a slab a thread released into last may outlive its
// records until then. The release that ends a retired slab frees it. A thread's current slab is
// retired when the thread ends.
#include <cstddef>
#include <new>

namespace QUORVELLE {
namespace recordslab {

void* Allocate(std::size_t size);
void Release(void* record) noexcept;
// Release, then the releases this thread has collected so far take effect (a slab they end is
// freed now). The last release of a trace's destruction; any thread.
void ReleaseAndFlush(void* record) noexcept;

// Slabs this process holds now, current ones included (for tests: that slabs go away).
long SlabsHeld() noexcept;

}  // namespace recordslab

// The storage of the containers inside records (statement texts, their lists) from the same slabs,
// so that a trace's texts go back like its records. Stateless: any two compare equal, and storage
// taken through one may be given back through any other, on any thread.
template <class T>
struct RecordAllocator {
    using value_type = T;
    RecordAllocator() noexcept = default;
    template <class U>
    RecordAllocator(const RecordAllocator<U>&) noexcept {}  // rebinding, as containers do, is implicit
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(recordslab::Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { recordslab::Release(p); }
    friend bool operator==(const RecordAllocator&, const RecordAllocator&) noexcept { return true; }
    friend bool operator!=(const RecordAllocator&, const RecordAllocator&) noexcept { return false; }
};

}  // namespace QUORVELLE

// Declares a record type's operator new and delete (defined with QV_DEFINE_RECORD_STORAGE).
// NOLINTBEGIN(bugprone-macro-parentheses): the macros expand to declarations and definitions,
// which parentheses would break.
#define QV_RECORD_STORAGE                        \
    static void* operator new(std::size_t size); \
    static void operator delete(void* p) noexcept;

#define QV_DEFINE_RECORD_STORAGE_RELEASED_BY(Type, release)                           \
    void* Type::operator new(std::size_t size) { return recordslab::Allocate(size); } \
    void Type::operator delete(void* p) noexcept { recordslab::release(p); }
#define QV_DEFINE_RECORD_STORAGE(Type) QV_DEFINE_RECORD_STORAGE_RELEASED_BY(Type, Release)
// NOLINTEND(bugprone-macro-parentheses)
