// Tracer costs, each against a floor measured in the same run:
//  - one SetNodeStart + SetNodeEnd pair inside an open trace (flat, and 20 calls deep) against two
//    clock reads plus new and delete of one node record;
//  - AppendDataToQueue with 1, 4 and 16 producers and one consumer against a bare enqueue of a
//    pointer into a queue of the same type, under the same load;
//  - AppendDataToQueue by one producer after 200 threads queued once, against the same after one
//    thread and against the bare enqueue.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatios.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/qvqueueadmission.h"
#include "util/timestamp.h"

using namespace QUORVELLE;

namespace {

// --- node operations -----------------------------------------------------------------------

void BM_FloorClockNewDelete(benchmark::State& state) {
    for (auto _ : state) {
        int64_t start = getCurrentTimeMicrosecond();
        auto* node = new QVNodeData();
        benchmark::DoNotOptimize(node);
        int64_t end = getCurrentTimeMicrosecond();
        benchmark::DoNotOptimize(end - start);
        delete node;
    }
}

// Pairs run inside one trace that is renewed every kPairsPerTrace pairs, so nodes (which a trace
// keeps until it is destroyed) do not pile up; renewal and the nodes' deletion are in the timing.
constexpr int kPairsPerTrace = 1024;

void openTrace(CAgent& agent, int depth) {
    agent.SetTraceStart(1, 2, 3);
    for (int i = 0; i < depth; ++i) agent.SetNodeStart(4, 5, 6, 0, 0);
}

void closeTrace(CAgent& agent) {
    while (agent.traceStarted) agent.SetNodeEnd(0, "", "");
    QVTraceData* t = nullptr;
    while (QVAgentAPP::Instance()->traceQueue.try_dequeue(t)) delete t;
}

void nodePairs(benchmark::State& state, int depth) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->InsertConfigToMap("tracer.max.stacks", "500");
    app->InsertConfigToMap("tracer.min.method.time", "5000");
    CAgent agent;
    openTrace(agent, depth);
    int pairs = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent.SetNodeStart(7, 8, 9, 0, 0));
        agent.SetNodeEnd(12, "", "");
        if (++pairs == kPairsPerTrace) {
            pairs = 0;
            closeTrace(agent);
            openTrace(agent, depth);
        }
    }
    closeTrace(agent);
}

void BM_NodePairFlat(benchmark::State& state) { nodePairs(state, 0); }
void BM_NodePairDeep20(benchmark::State& state) { nodePairs(state, 20); }

// --- queue hand-over -----------------------------------------------------------------------

// Producers time batches of kBatch enqueues only and wait (untimed) while more than kBacklog traces
// are waiting, so the queue stays below the 1024 bound (at most kBacklog + 16 x kBatch) and nothing
// is dropped: every variant measures the enqueue path. What circulates is one placeholder record,
// never destroyed, so that neither the producers nor the consumer spend their time in the heap.
QVTraceData* const placeholder = new QVTraceData();
constexpr int kBatch = 32;
constexpr size_t kBacklog = 256;

// Each benchmark has its own queue, counters and consumer: a queue remembers every thread that
// ever enqueued into it, so sharing one would let earlier benchmarks change later ones.
struct QueueState {
    QVQueueAdmission::Queue queue;
    // Each on a line of its own, as a hot counter would be.
    alignas(64) std::atomic<int64_t> offered{0};
    alignas(64) std::atomic<int64_t> dropped{0};
    alignas(64) std::atomic<int64_t> sharedCount{0};
    QVQueueAdmission admission{queue, QVAgentAPP::kQueueBound, offered, dropped};
    std::thread consumer;
    std::atomic<bool> stop{false};

    // `earlier` threads each queue one trace first (taken at once), as the request threads of a
    // server that each finished one request.
    explicit QueueState(int earlier) {
        std::vector<std::thread> threads;
        for (int i = 0; i < earlier; ++i)
            threads.emplace_back([this] { admission.Offer(new QVTraceData()); });
        for (auto& t : threads) t.join();
        QVTraceData* t = nullptr;
        while (admission.Take(t)) delete t;
    }
    void StartConsumer() {
        stop = false;
        consumer = std::thread([this] {
            QVTraceData* batch[64];
            for (;;) {
                size_t n = admission.TakeBulk(batch, 64);
                if (n == 0) {
                    if (stop.load(std::memory_order_acquire)) break;
                    // An exporter drains the queue and then pauses; one that spun on an empty
                    // queue would keep stealing the producers' cache lines.
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            }
            while (admission.TakeBulk(batch, 64) > 0) {
            }
        });
    }
    void StopConsumer() {
        stop.store(true, std::memory_order_release);
        consumer.join();
    }
};

template <typename Enqueue>
void queueRun(benchmark::State& state, QueueState* q, Enqueue enqueue) {
    if (state.thread_index() == 0) q->StartConsumer();
    for (auto _ : state) {
        while (q->queue.size_approx() > kBacklog) std::this_thread::yield();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) enqueue(q, placeholder);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    if (state.thread_index() == 0) q->StopConsumer();
}

std::atomic<int64_t> dropped{0};

void bareEnqueue(QueueState* q, QVTraceData* t) { q->queue.enqueue(t); }
// Where AppendDataToQueue's extra cost comes from: the shared counter, and the size walk over
// every producer's indices.
void bareWithSharedCount(QueueState* q, QVTraceData* t) {
    q->sharedCount.fetch_add(1, std::memory_order_relaxed);
    q->queue.enqueue(t);
}
void bareWithSizeWalk(QueueState* q, QVTraceData* t) {
    benchmark::DoNotOptimize(q->queue.size_approx());
    q->queue.enqueue(t);
}
// What AppendDataToQueue runs, on this benchmark's own queue.
void appendToQueue(QueueState* q, QVTraceData* t) {
    if (!q->admission.Offer(t)) dropped.fetch_add(1, std::memory_order_relaxed);
}

using EnqueueFn = void (*)(QueueState*, QVTraceData*);
void registerQueueBench(const std::string& name, EnqueueFn fn, int threads, int earlier) {
    auto* q = new QueueState(earlier);  // lives until the process ends, like the benchmarks
    benchmark::RegisterBenchmark(name.c_str(), [q, fn](benchmark::State& st) { queueRun(st, q, fn); })
        ->Threads(threads)
        ->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("floor/clock2+new+delete", BM_FloorClockNewDelete);
    benchmark::RegisterBenchmark("node_pair/flat", BM_NodePairFlat);
    benchmark::RegisterBenchmark("node_pair/deep20", BM_NodePairDeep20);
    for (int threads : {1, 4, 16}) {
        const std::string p = "/p" + std::to_string(threads);
        registerQueueBench("bare_enqueue" + p, bareEnqueue, threads, 0);
        registerQueueBench("bare+count" + p, bareWithSharedCount, threads, 0);
        registerQueueBench("bare+size" + p, bareWithSizeWalk, threads, 0);
        registerQueueBench("append_to_queue" + p, appendToQueue, threads, 0);
    }
    // One producer on a queue that 1 or 200 other threads queued into once before.
    registerQueueBench("append_after/e1", appendToQueue, 1, 1);
    registerQueueBench("append_after/e200", appendToQueue, 1, 200);
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "tracer", "ratios against the floor of the same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            std::printf("\ntraces dropped by the bound: %lld\n", static_cast<long long>(dropped.load()));
            const double floor = runs.time("floor/");
            ratios.quotient("node_pair_flat/floor", "node pair flat / floor", runs.time("node_pair/flat"),
                            floor, Goal::AtMost, 2.0);
            ratios.quotient("node_pair_deep20/floor", "node pair 20 deep / floor",
                            runs.time("node_pair/deep20"), floor, Goal::AtMost, 2.0);
            for (const std::string p : {"p1", "p4", "p16"}) {
                const double bare = runs.time("bare_enqueue/" + p + "/");
                ratios.quotient("append_to_queue_" + p + "/bare_enqueue",
                                "AppendDataToQueue " + p + " / bare enqueue",
                                runs.time("append_to_queue/" + p + "/"), bare, Goal::AtMost, 1.5);
                // Where the extra cost comes from; no goal of their own.
                ratios.quotient("shared_count_" + p + "/bare_enqueue", "  counter alone " + p + " / bare",
                                runs.time("bare+count/" + p + "/"), bare);
                ratios.quotient("size_walk_" + p + "/bare_enqueue", "  size walk alone " + p + " / bare",
                                runs.time("bare+size/" + p + "/"), bare);
            }
            const double after200 = runs.time("append_after/e200/");
            ratios.quotient("append_after200/append_after1", "AppendDataToQueue after 200 threads / after 1",
                            after200, runs.time("append_after/e1/"), Goal::AtMost, 1.5);
            ratios.quotient("append_after200/bare_enqueue",
                            "AppendDataToQueue after 200 threads / bare enqueue p1", after200,
                            runs.time("bare_enqueue/p1/"), Goal::AtMost, 2.5);
        },
        benchratios::Pick::Best);  // the repetition least disturbed by other load
}
