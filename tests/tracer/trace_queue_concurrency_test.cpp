// Many tracer threads ending traces into the application's queue while one consumer drains it:
// every trace must leave exactly once, either dequeued by the consumer or destroyed by the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"

using namespace QUORVELLE;

namespace {

constexpr int kProducers = 32;
constexpr int kTracesEach = 10000;
// Trace identifiers run from 0 to 319999 and index the counter arrays directly.
constexpr int kTotal = kProducers * kTracesEach;
constexpr int kNodesEach = 4;  // root, two plain children, one SQL call under the second

// Set only by the consumer thread. The destruction hook runs on the thread that deletes the trace,
// so this flag tells a dequeued trace from one dropped on a producer's thread.
thread_local bool onConsumer = false;
std::unique_ptr<std::atomic<int>[]> destroyedByConsumer;
std::unique_ptr<std::atomic<int>[]> destroyedElsewhere;
std::atomic<int> foreignTraces{0};

void countDestruction(const QVTraceData* t) {
    // Keeps an unexpected identifier from indexing outside the arrays; the test later requires
    // that none was seen.
    if (t->t_id < 0 || t->t_id >= kTotal) {
        foreignTraces.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    (onConsumer ? destroyedByConsumer : destroyedElsewhere)[t->t_id].fetch_add(1, std::memory_order_relaxed);
}

// Ends kTracesEach traces of the same shape on one tracer, reusing it as an application thread
// would.
void produce(int thread) {
    CAgent tracer;  // one per thread, as GetTraceData gives them
    for (int i = 0; i < kTracesEach; ++i) {
        tracer.SetTraceStart(1, 2, 3);
        // Gives each producer its own block of identifiers: thread 3 at i = 5 gets 30005.
        tracer.trace->t_id = static_cast<int64_t>(thread) * kTracesEach + i;
        tracer.trace->uri = "/work";
        tracer.SetNodeStart(4, 5, 6, 0, 0);
        tracer.SetNodeEnd(10, "", "");
        tracer.SetNodeStart(7, 8, 9, 0, 0);
        tracer.SetNodeStart(10, 11, 12, 0, 0);
        // Attached only after the node is open, and to the last node, which is identifier 4. Its
        // parent, 3, has no extension and so could accept it.
        NodeExtInfo* ext = tracer.trace->nodes.back()->ext_info = new NodeExtInfo();
        ext->service_type = "SQL";
        ext->sql_info = new SqlInfo();
        ext->sql_info->ps = new TextList{"select 1"};
        ext->sql_info->pattern_ps = ext->sql_info->ps;
        ext->sql_info->ps_count = ext->sql_info->pattern_ps_count = 1;
        tracer.SetNodeEnd(20, "", "");
        tracer.SetNodeEnd(30, "", "");
        tracer.SetNodeEnd(40, "", "");  // the root: hands the trace over
    }
}

TEST(TraceQueueConcurrency, EveryTraceIsDequeuedOrDroppedExactlyOnce) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    QVTraceData* t = nullptr;
    while (app->traceQueue.try_dequeue(t)) delete t;
    // Settings are read when a trace starts, so both must be in place before the producers run.
    // The negative minimum below is divided by 1000, giving -1000000 microseconds, so even a clock
    // stepping back by less than a second prunes nothing.
    app->InsertConfigToMap("tracer.max.stacks", "500");
    // Keep every node whatever its duration, so each trace has a known shape.
    app->InsertConfigToMap("tracer.min.method.time", "-1000000000");

    destroyedByConsumer.reset(new std::atomic<int>[kTotal]());
    // The trailing parentheses zero the counters; without them they could start with indeterminate
    // values.
    destroyedElsewhere.reset(new std::atomic<int>[kTotal]());
    // Plain integers are enough here and for malformed: only the consumer writes them, and the
    // main thread reads them after joining it.
    std::vector<int> dequeued(kTotal, 0);
    int malformed = 0;
    // The application object is shared by the whole process, so only the growth of its counter is
    // compared.
    const int64_t collectedBefore = app->collectCount.load();
    tracerhooks::SetTraceDestroyedHook(&countDestruction);

    std::atomic<bool> producersDone{false};
    std::thread consumer([&] {
        onConsumer = true;
        auto take = [&](QVTraceData* tr) {
            if (tr->t_id >= 0 && tr->t_id < kTotal) ++dequeued[tr->t_id];
            // Nodes are listed as they close: 2 first, then 4 under 3, then 3, and finally the
            // root in its own list. That gives {1: [2, 3, 1], 3: [4]}.
            const bool wellFormed =
                tr->node_count == kNodesEach && tr->nodes.size() == size_t(kNodesEach) &&
                tr->children == std::map<int32_t, std::vector<int32_t>>{{1, {2, 3, 1}}, {3, {4}}} &&
                tr->uri == "/work";
            if (!wellFormed) ++malformed;
            delete tr;
        };
        QVTraceData* batch[64];
        while (!producersDone.load(std::memory_order_acquire)) {
            size_t n = app->traceQueue.try_dequeue_bulk(batch, 64);
            for (size_t i = 0; i < n; ++i) take(batch[i]);
            if (n == 0) std::this_thread::yield();
        }
        // An empty batch seen before the flag was set proves nothing, so the queue is drained once
        // more after all producers have been joined.
        QVTraceData* tr = nullptr;
        while (app->traceQueue.try_dequeue(tr)) take(tr);
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) producers.emplace_back(produce, p);
    for (auto& p : producers) p.join();
    producersDone.store(true, std::memory_order_release);
    consumer.join();
    // Removed only after both sides have ended, so no destruction is missed and traces of later
    // tests do not reach these counters.
    tracerhooks::SetTraceDestroyedHook(nullptr);

    // Dropped traces count as collected too, so the total does not depend on how often the bound
    // was hit.
    EXPECT_EQ(app->collectCount.load() - collectedBefore, kTotal);
    EXPECT_EQ(foreignTraces.load(), 0);
    EXPECT_EQ(malformed, 0);
    int consumed = 0, dropped = 0, wrong = 0;
    for (int id = 0; id < kTotal; ++id) {
        const int byConsumer = destroyedByConsumer[id].load();
        const int elsewhere = destroyedElsewhere[id].load();
        consumed += byConsumer;
        dropped += elsewhere;
        // Exactly one destruction, and the consumer destroyed exactly what it dequeued.
        if (byConsumer + elsewhere != 1 || dequeued[id] != byConsumer) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(consumed + dropped, kTotal);
    // The split depends on thread timing, so it is printed rather than checked.
    std::printf("dequeued %d, dropped by the bound %d\n", consumed, dropped);
}

}  // namespace
