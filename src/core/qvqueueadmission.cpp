#include "core/qvqueueadmission.h"

#include "core/quorvelleagent.h"
#include "core/quorvellelogger.h"

namespace QUORVELLE {

int64_t QVQueueAdmission::SizeUpperBound() const {
    // Read in this order, each count no later than the next: takes first (published late, so too
    // small at worst), drops next, offers last; the result is never below the queue's true size.
    int64_t taken = taken_.load(std::memory_order_acquire);
    int64_t dropped = dropped_.load(std::memory_order_acquire);
    int64_t offered = offered_.load(std::memory_order_acquire);
    return offered - dropped - taken;
}

bool QVQueueAdmission::Drop(QVTraceData* trace, const char* line) {
    QVLogger::Instance()->AppendLogData(LOG_ERROR, line);
    dropped_.fetch_add(1, std::memory_order_release);
    delete trace;
    return false;
}

bool QVQueueAdmission::Offer(QVTraceData* trace) {
    offered_.fetch_add(1, std::memory_order_acq_rel);
    // The upper bound includes this trace, hence the strict comparison one higher.
    if (SizeUpperBound() > bound_ + 1 && queue_.size_approx() > static_cast<size_t>(bound_)) {
        return Drop(trace, "1---queue is full, clear data");
    }
    // No memory for another block: the trace cannot wait anywhere.
    if (!queue_.enqueue(trace)) return Drop(trace, "1---queue cannot grow, clear data");
    return true;
}

void QVQueueAdmission::Publish() {
    int64_t n = unpublished_.exchange(0, std::memory_order_relaxed);
    if (n) taken_.fetch_add(n, std::memory_order_release);
}

bool QVQueueAdmission::Taken(bool took) {
    if (!took) {
        Publish();
        return false;
    }
    if (unpublished_.fetch_add(1, std::memory_order_relaxed) + 1 >= kTakesPerPublish) Publish();
    return true;
}

bool QVQueueAdmission::Take(QVTraceData*& trace) { return Taken(queue_.try_dequeue(trace)); }

size_t QVQueueAdmission::TakeBulk(QVTraceData** traces, size_t max) {
    size_t n = queue_.try_dequeue_bulk(traces, max);
    if (n) taken_.fetch_add(static_cast<int64_t>(n), std::memory_order_release);
    return n;
}

}  // namespace QUORVELLE
