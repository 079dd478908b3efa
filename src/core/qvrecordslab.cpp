#include "core/qvrecordslab.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace QUORVELLE {
namespace recordslab {

namespace {
std::atomic<long> g_slabs{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)

void* Allocate(std::size_t size) { return ::operator new(size); }
void Release(void* record) noexcept { ::operator delete(record); }
void ReleaseAndFlush(void* record) noexcept { ::operator delete(record); }

#else

namespace {

constexpr std::size_t kSlabBytes = 64 * 1024;
// Each record is preceded by its slab's address; 16 bytes keep records as aligned as malloc's.
constexpr std::size_t kPrefix = 16;
// Records are small; anything larger gets a block of its own (its prefix then holds null).
constexpr std::size_t kLargestInSlab = 4096;

struct Slab {
    // Released records count down from 0; when the owner retires the slab it adds the number it
    // handed out. Before that the count is below 0 after any release, so exactly one party (the
    // owner at retirement, or the release of the last record) sees it reach 0 and frees the slab.
    alignas(64) std::atomic<int64_t> balance{0};
    // Owner only: where the next record goes, and how many were handed out.
    alignas(64) std::size_t used = 0;
    int64_t handedOut = 0;
};
constexpr std::size_t kHeader = (sizeof(Slab) + kPrefix - 1) / kPrefix * kPrefix;

void FreeSlab(Slab* slab) {
    slab->~Slab();
    std::free(slab);
    g_slabs.fetch_sub(1, std::memory_order_relaxed);
}

// Adds `change` to the slab's balance (releases are negative); the change that brings it to 0
// frees the slab.
void Settle(Slab* slab, int64_t change) noexcept {
    if (slab->balance.fetch_add(change, std::memory_order_acq_rel) + change == 0) FreeSlab(slab);
}

void Retire(Slab* slab) noexcept {
    if (slab != nullptr) Settle(slab, slab->handedOut);
}

// Releases of this thread into one slab, not yet taken off its balance. A trace's records sit
// side by side in a few slabs, so destroying it costs an atomic operation per slab instead of one
// per record. Plain data, so that it is usable to the thread's very end: a tracer destroyed at
// thread exit, after the Owner below, still releases its records.
struct ReleaseBatch {
    Slab* slab;
    int64_t count;
    bool ownerEnded;  // the thread is ending and no longer flushes: release one by one
};
thread_local ReleaseBatch t_batch = {nullptr, 0, false};

void FlushBatch() noexcept {
    ReleaseBatch& batch = t_batch;
    if (batch.count == 0) return;
    Slab* slab = batch.slab;
    const int64_t count = batch.count;
    batch.slab = nullptr;
    batch.count = 0;
    Settle(slab, -count);
}

// The calling thread's current slab; retired when the thread ends (the main thread's at exit,
// which frees it only if nothing in it is still in use).
struct Owner {
    Slab* slab = nullptr;
    Owner() = default;
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() {
        FlushBatch();
        t_batch.ownerEnded = true;
        Retire(slab);
        slab = nullptr;
    }
};
thread_local Owner t_owner;

Slab* NewSlab() {
    void* memory = std::malloc(kSlabBytes);
    if (memory == nullptr) throw std::bad_alloc();
    g_slabs.fetch_add(1, std::memory_order_relaxed);
    Slab* slab = new (memory) Slab();
    slab->used = kHeader;
    return slab;
}

char* Stamp(char* block, Slab* slab) {
    *reinterpret_cast<Slab**>(block) = slab;
    return block + kPrefix;
}

}  // namespace

void* Allocate(std::size_t size) {
    const std::size_t need = kPrefix + (size + kPrefix - 1) / kPrefix * kPrefix;
    if (size > kLargestInSlab) {
        void* block = std::malloc(need);
        if (block == nullptr) throw std::bad_alloc();
        return Stamp(static_cast<char*>(block), nullptr);
    }
    Owner& owner = t_owner;
    Slab* slab = owner.slab;
    if (slab == nullptr || slab->used + need > kSlabBytes) {
        Slab* fresh = NewSlab();  // a failure leaves the current slab as it was
        Retire(slab);
        owner.slab = slab = fresh;
    }
    char* block = reinterpret_cast<char*>(slab) + slab->used;
    slab->used += need;
    slab->handedOut += 1;
    return Stamp(block, slab);
}

void Release(void* record) noexcept {
    if (record == nullptr) return;
    char* block = static_cast<char*>(record) - kPrefix;
    Slab* slab = *reinterpret_cast<Slab**>(block);
    if (slab == nullptr) {
        std::free(block);
        return;
    }
    ReleaseBatch& batch = t_batch;
    if (batch.ownerEnded) {
        Settle(slab, -1);
        return;
    }
    if (slab != batch.slab) {
        FlushBatch();
        batch.slab = slab;
    }
    ++batch.count;
}

void ReleaseAndFlush(void* record) noexcept {
    Release(record);
    FlushBatch();
}

#endif

long SlabsHeld() noexcept { return g_slabs.load(std::memory_order_relaxed); }

}  // namespace recordslab
}  // namespace QUORVELLE
