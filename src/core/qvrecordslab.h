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
// lock-free, never allocates; the release that ends a retired slab frees it. A thread's current
// slab is retired when the thread ends.
#include <cstddef>

namespace QUORVELLE {
namespace recordslab {

void* Allocate(std::size_t size);
void Release(void* record) noexcept;

// Slabs this process holds now, current ones included (for tests: that slabs go away).
long SlabsHeld() noexcept;

}  // namespace recordslab
}  // namespace QUORVELLE

// Declares a record type's operator new and delete (defined with QV_DEFINE_RECORD_STORAGE).
// NOLINTBEGIN(bugprone-macro-parentheses): the macros expand to declarations and definitions,
// which parentheses would break.
#define QV_RECORD_STORAGE                        \
    static void* operator new(std::size_t size); \
    static void operator delete(void* p) noexcept;

#define QV_DEFINE_RECORD_STORAGE(Type)                                                \
    void* Type::operator new(std::size_t size) { return recordslab::Allocate(size); } \
    void Type::operator delete(void* p) noexcept { recordslab::Release(p); }
// NOLINTEND(bugprone-macro-parentheses)
