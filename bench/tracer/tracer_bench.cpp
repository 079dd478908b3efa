// Tracer costs, each against a floor measured in the same run:
//  - one SetNodeStart + SetNodeEnd pair inside an open trace (flat, and 20 calls deep) against two
//    clock reads plus new and delete of one node record;
//  - AppendDataToQueue with 1, 4 and 16 producers and one consumer against a bare enqueue of a
//    pointer into a queue of the same type, under the same load;
//  - AppendDataToQueue by one producer after 200 threads queued once, against the same after one
//    thread and against the bare enqueue.
// Each group's variants run in alternating rounds (Rounds.h); the ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchRatios.h"
#include "Pinned.h"
#include "Rounds.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/qvqueueadmission.h"
#include "util/timestamp.h"

using namespace QUORVELLE;

namespace {

// --- node operations -----------------------------------------------------------------------

// Pairs run inside one trace that is renewed every kPairsPerTrace pairs (one round), so nodes (which
// a trace keeps until it is destroyed) do not pile up; renewal and the nodes' deletion are in the
// timing.
constexpr int kPairsPerTrace = 1024;
constexpr int kNodeRounds = 5000;

void openTrace(CAgent& agent, int depth) {
    agent.SetTraceStart(1, 2, 3);
    for (int i = 0; i < depth; ++i) agent.SetNodeStart(4, 5, 6, 0, 0);
}

void closeTrace(CAgent& agent) {
    while (agent.traceStarted) agent.SetNodeEnd(0, "", "");
    QVTraceData* t = nullptr;
    while (QVAgentAPP::Instance()->traceQueue.try_dequeue(t)) delete t;
}

void floorClockNewDelete() {
    for (int i = 0; i < kPairsPerTrace; ++i) {
        int64_t start = getCurrentTimeMicrosecond();
        auto* node = new QVNodeData();
        benchmark::DoNotOptimize(node);
        int64_t end = getCurrentTimeMicrosecond();
        benchmark::DoNotOptimize(end - start);
        delete node;
    }
}

void nodePairs(CAgent& agent, int depth) {
    for (int i = 0; i < kPairsPerTrace; ++i) {
        benchmark::DoNotOptimize(agent.SetNodeStart(7, 8, 9, 0, 0));
        agent.SetNodeEnd(12, "", "");
    }
    closeTrace(agent);
    openTrace(agent, depth);
}

// The floor and both pair variants, alternately on one thread, each tracer with its trace open.
benchratios::Rounds* nodeRounds() {
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->InsertConfigToMap("tracer.max.stacks", "500");
    app->InsertConfigToMap("tracer.min.method.time", "5000");
    auto* flat = new CAgent();  // live until the process ends, like the benchmarks
    auto* deep = new CAgent();
    openTrace(*flat, 0);
    openTrace(*deep, 20);
    return new benchratios::Rounds(
        {benchratios::timed("floor", kPairsPerTrace, floorClockNewDelete),
         benchratios::timed("flat", kPairsPerTrace, [flat] { nodePairs(*flat, 0); }),
         benchratios::timed("deep20", kPairsPerTrace, [deep] { nodePairs(*deep, 20); })});
}

// --- queue hand-over -----------------------------------------------------------------------

// Producers time batches of kBatch enqueues only and wait (untimed) while more than kBacklog traces
// are waiting, so the queue stays below the 1024 bound (at most kBacklog + 16 x kBatch) and nothing
// is dropped: every variant measures the enqueue path. What circulates is one placeholder record,
// never destroyed, so that neither the producers nor the consumer spend their time in the heap.
QVTraceData* const placeholder = new QVTraceData();
constexpr int kBatch = 32;
constexpr int kBatchesPerRound = 16;
constexpr size_t kBacklog = 256;

// Each variant has its own queue and counters: a queue remembers every thread that ever enqueued
// into it, so sharing one would let one variant change another.
struct QueueState {
    QVQueueAdmission::Queue queue;
    // Each on a line of its own, as a hot counter would be.
    alignas(64) std::atomic<int64_t> offered{0};
    alignas(64) std::atomic<int64_t> dropped{0};
    alignas(64) std::atomic<int64_t> sharedCount{0};
    QVQueueAdmission admission{queue, QVAgentAPP::kQueueBound, offered, dropped};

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
};

// One consumer drains the queues of all variants of a group, so each variant's queue is drained by
// the same thread on the same processor.
class QueueConsumer {
public:
    explicit QueueConsumer(std::vector<QueueState*> queues) : queues_(std::move(queues)) {}
    // cpu: the processor to keep the consumer on, or -1 for anywhere.
    void Start(int cpu) {
        stop_ = false;
        thread_ = std::thread([this, cpu] {
            benchratios::pinTo(pthread_self(), cpu);
            Drain();
        });
    }
    void Stop() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }

private:
    size_t TakeAll() {
        QVTraceData* batch[64];
        size_t taken = 0;
        for (QueueState* q : queues_) taken += q->admission.TakeBulk(batch, 64);
        return taken;
    }
    void Drain() {
        for (;;) {
            if (TakeAll() == 0) {
                if (stop_.load(std::memory_order_acquire)) break;
                // An exporter drains the queue and then pauses; one that spun on an empty
                // queue would keep stealing the producers' cache lines.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        while (TakeAll() > 0) {
        }
    }
    std::vector<QueueState*> queues_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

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
// What AppendDataToQueue runs, on this variant's own queue.
void appendToQueue(QueueState* q, QVTraceData* t) {
    if (!q->admission.Offer(t)) dropped.fetch_add(1, std::memory_order_relaxed);
}

using EnqueueFn = void (*)(QueueState*, QVTraceData*);

// One producer's round of a variant: kBatchesPerRound timed batches, the waits between them left out.
double enqueueBatches(QueueState* q, EnqueueFn enqueue) {
    double seconds = 0;
    for (int b = 0; b < kBatchesPerRound; ++b) {
        while (q->queue.size_approx() > 0) std::this_thread::yield();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) enqueue(q, placeholder);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return seconds;
}

struct QueueVariant {
    std::string name;
    EnqueueFn enqueue;
    int earlier;  // threads that queued once into the variant's queue beforehand
};

// Registers one benchmark whose `threads` producers run every variant in turn, all producers on
// the same variant at once. A single producer shares its processor with the consumer (Pinned.h).
benchratios::Rounds* registerQueueRounds(const std::string& name, int threads, int rounds,
                                         const std::vector<QueueVariant>& variants) {
    std::vector<QueueState*> queues;
    std::vector<benchratios::Variant> measured;
    for (const QueueVariant& v : variants) {
        auto* q = new QueueState(v.earlier);  // lives until the process ends, like the benchmarks
        queues.push_back(q);
        measured.push_back(
            {v.name, kBatch * kBatchesPerRound, [q, fn = v.enqueue] { return enqueueBatches(q, fn); }});
    }
    auto* consumer = new QueueConsumer(queues);
    auto* r = new benchratios::Rounds(std::move(measured), threads);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [r, consumer, threads](benchmark::State& st) {
                                     std::optional<benchratios::Pinned> pinned;
                                     if (threads == 1) pinned.emplace();
                                     if (st.thread_index() == 0) consumer->Start(pinned ? pinned->cpu() : -1);
                                     r->run(st);
                                     if (st.thread_index() == 0) consumer->Stop();
                                 })
        ->Threads(threads)
        ->Iterations(rounds);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    benchratios::Rounds* nodes = nodeRounds();
    benchmark::RegisterBenchmark("node_pair/rounds", [nodes](benchmark::State& st) {
        nodes->run(st);
    })->Iterations(kNodeRounds);
    const std::vector<QueueVariant> queueVariants = {{"bare_enqueue", bareEnqueue, 0},
                                                     {"bare+count", bareWithSharedCount, 0},
                                                     {"bare+size", bareWithSizeWalk, 0},
                                                     {"append_to_queue", appendToQueue, 0}};
    // One producer also appends to queues that 1 or 200 other threads queued into once before.
    std::vector<QueueVariant> p1Variants = queueVariants;
    p1Variants.push_back({"append_after1", appendToQueue, 1});
    p1Variants.push_back({"append_after200", appendToQueue, 200});
    // Rounds so that each group takes a fraction of a second: more producers, longer rounds.
    benchratios::Rounds* p1 = registerQueueRounds("queue/p1", 1, 300, p1Variants);
    const std::vector<std::pair<std::string, benchratios::Rounds*>> queues = {
        {"p1", p1},
        {"p4", registerQueueRounds("queue/p4", 4, 250, queueVariants)},
        {"p16", registerQueueRounds("queue/p16", 16, 60, queueVariants)}};
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "tracer", "ratios against the floor, measured in alternating rounds:",
        [nodes, p1, queues](const benchratios::Collector&, benchratios::Ratios& ratios) {
            std::printf("\ntraces dropped by the bound: %lld\n", static_cast<long long>(dropped.load()));
            ratios.figure("node_pair_flat/floor", "node pair flat / floor", nodes->ratio("flat", "floor"),
                          Goal::AtMost, 2.0);
            ratios.figure("node_pair_deep20/floor", "node pair 20 deep / floor",
                          nodes->ratio("deep20", "floor"), Goal::AtMost, 2.0);
            for (const auto& [p, q] : queues) {
                ratios.figure("append_to_queue_" + p + "/bare_enqueue",
                              "AppendDataToQueue " + p + " / bare enqueue",
                              q->ratio("append_to_queue", "bare_enqueue"), Goal::AtMost, 1.5);
                // Where the extra cost comes from; no goal of their own.
                ratios.figure("shared_count_" + p + "/bare_enqueue", "  counter alone " + p + " / bare",
                              q->ratio("bare+count", "bare_enqueue"));
                ratios.figure("size_walk_" + p + "/bare_enqueue", "  size walk alone " + p + " / bare",
                              q->ratio("bare+size", "bare_enqueue"));
            }
            ratios.figure("append_after200/append_after1", "AppendDataToQueue after 200 threads / after 1",
                          p1->ratio("append_after200", "append_after1"), Goal::AtMost, 1.5);
            ratios.figure("append_after200/bare_enqueue",
                          "AppendDataToQueue after 200 threads / bare enqueue p1",
                          p1->ratio("append_after200", "bare_enqueue"), Goal::AtMost, 2.5);
        });
}
