#pragma once
// Admission of finished traces to the queue the exporter drains, and their counts. Any thread may
// offer (lock-free; allocates only when the queue needs another block); the exporters take.
//
// The bound is decided by the queue's approximate size, as the rule says, but that walk visits every
// thread that ever queued a trace, so it is consulted only when a cheap upper bound of the size
// (offered - dropped - taken) is above the bound. The upper bound holds as long as every enqueue goes
// through Offer; a take that bypasses Take only makes it larger (then the walk decides).
#include <concurrentqueue/concurrentqueue.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "util/qvexport.h"

namespace QUORVELLE {

class QVTraceData;

class QV_EXPORT QVQueueAdmission {
public:
    using Queue = moodycamel::ConcurrentQueue<QVTraceData*>;

    // `offered` counts every trace offered, dropped ones included; `dropped` those destroyed instead
    // of queued. Both outlive the admission. Inline, so that no symbol naming the queue's type
    // leaves the library.
    QVQueueAdmission(Queue& queue, size_t bound, std::atomic<int64_t>& offered, std::atomic<int64_t>& dropped)
        : queue_(queue), bound_(static_cast<int64_t>(bound)), offered_(offered), dropped_(dropped) {}

    // Takes ownership of `trace`: queued, or destroyed and logged when more than the bound wait
    // (or the queue cannot grow). True if queued.
    bool Offer(QVTraceData* trace);
    // The exporters' non-blocking take of one trace; publishes what it took, in small steps.
    bool Take(QVTraceData*& trace);
    // The same through a consumer's own token: the queue then resumes at the producer it took
    // from last instead of weighing every producer for each take. Inline, like the constructor.
    bool Take(moodycamel::ConsumerToken& token, QVTraceData*& trace) {
        return Taken(queue_.try_dequeue(token, trace));
    }
    // Up to `max` traces at once into `traces`; returns how many. Published at once.
    size_t TakeBulk(QVTraceData** traces, size_t max);
    // At least the number of traces waiting (see above); cheap.
    int64_t SizeUpperBound() const;
    int64_t GetTakenCount() const { return taken_.load(std::memory_order_relaxed); }

private:
    // Takes are published to the producers at most this many at a time, and whenever the queue
    // runs empty, so the consumer does not write the producers' cache line on every take.
    static constexpr int64_t kTakesPerPublish = 16;
    bool Drop(QVTraceData* trace, const char* line);
    void Publish();
    // Counts a take (or publishes on a miss) and passes its outcome on.
    bool Taken(bool took);

    Queue& queue_;
    const int64_t bound_;
    std::atomic<int64_t>& offered_;
    std::atomic<int64_t>& dropped_;
    alignas(64) std::atomic<int64_t> taken_{0};        // read by producers
    alignas(64) std::atomic<int64_t> unpublished_{0};  // the consumers' own
};

}  // namespace QUORVELLE
