// The admission of finished traces: the bound stays the one the queue's size decides, whatever the
// cheap estimate in front of it says, and every trace offered is accounted for exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/qvqueueadmission.h"

using namespace QUORVELLE;

namespace {

constexpr size_t kBound = 1024;

struct Admission {
    QVQueueAdmission::Queue queue;
    std::atomic<int64_t> offered{0}, dropped{0};
    QVQueueAdmission gate{queue, kBound, offered, dropped};
    ~Admission() {
        QVTraceData* t = nullptr;
        while (queue.try_dequeue(t)) delete t;
    }
    int Take(int n) {
        int taken = 0;
        QVTraceData* t = nullptr;
        while (taken < n && gate.Take(t)) {
            delete t;
            ++taken;
        }
        return taken;
    }
};

// After filling to one over the bound and taking k back, exactly k more are queued, then the next
// is dropped; takes published late (fewer than a publishing step) must not turn traces away.
TEST(QueueAdmission, TakesFreeExactlyTheirRoom) {
    for (int takes : {1, 5, 15, 16, 17, 100, 1025}) {
        Admission a;
        for (size_t i = 0; i <= kBound; ++i) ASSERT_TRUE(a.gate.Offer(new QVTraceData())) << i;
        ASSERT_FALSE(a.gate.Offer(new QVTraceData()));
        ASSERT_EQ(a.Take(takes), takes);
        for (int i = 0; i < takes; ++i)
            EXPECT_TRUE(a.gate.Offer(new QVTraceData())) << takes << " taken, offer " << i;
        EXPECT_FALSE(a.gate.Offer(new QVTraceData())) << takes << " taken";
        EXPECT_EQ(a.queue.size_approx(), kBound + 1);
        EXPECT_GE(a.gate.SizeUpperBound(), static_cast<int64_t>(a.queue.size_approx()));
        EXPECT_EQ(a.offered.load(), static_cast<int64_t>(kBound + 1) + 1 + takes + 1);
        EXPECT_EQ(a.dropped.load(), 2);
    }
}

// A take that goes around the admission (straight from the queue) only makes the estimate too
// high; the queue's own size then decides.
TEST(QueueAdmission, TakesAroundItStillFreeRoom) {
    Admission a;
    for (size_t i = 0; i <= kBound; ++i) ASSERT_TRUE(a.gate.Offer(new QVTraceData()));
    QVTraceData* t = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.queue.try_dequeue(t));
        delete t;
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(a.gate.Offer(new QVTraceData()));
    EXPECT_FALSE(a.gate.Offer(new QVTraceData()));
}

// Producers and one exporter at full speed: offered = taken + dropped + still queued, and the
// queue never held more than the bound plus one trace per producer in flight.
TEST(QueueAdmission, ConcurrentOffersAreAccountedOnce) {
    constexpr int kProducers = 8, kEach = 20000;
    Admission a;
    std::atomic<bool> done{false};
    std::atomic<int64_t> taken{0};
    size_t largest = 0;
    std::thread exporter([&] {
        QVTraceData* t = nullptr;
        while (!done.load(std::memory_order_acquire)) {
            largest = std::max(largest, a.queue.size_approx());
            for (int i = 0; i < 64 && a.gate.Take(t); ++i) {
                delete t;
                taken++;
            }
            // Slower than the producers, so the queue runs into its bound.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) a.gate.Offer(new QVTraceData());
        });
    for (auto& p : producers) p.join();
    done = true;
    exporter.join();
    EXPECT_EQ(a.offered.load(), int64_t(kProducers) * kEach);
    EXPECT_EQ(a.offered.load(), taken.load() + a.dropped.load() + int64_t(a.queue.size_approx()));
    EXPECT_GT(a.dropped.load(), 0);
    EXPECT_LE(largest, kBound + 1 + kProducers);
    EXPECT_GE(a.gate.SizeUpperBound(), int64_t(a.queue.size_approx()));
}

}  // namespace
