// Tracer costs, each against a floor measured in the same run:
//  - one SetNodeStart + SetNodeEnd pair inside an open trace (flat, and 20 calls deep) against two
//    clock reads plus new and delete of one node record;
//  - AppendDataToQueue with 1, 4 and 16 producers and one consumer against a bare enqueue of a
//    pointer into a queue of the same type, under the same load.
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

// Producers time batches of kBatch enqueues only; the traces are allocated outside the timing and
// the producers wait (untimed) while more than kBacklog traces are waiting, so the queue stays
// below the 1024 bound and nothing is dropped: both variants measure the enqueue path.
constexpr int kBatch = 16;
constexpr size_t kBacklog = 256;

moodycamel::ConcurrentQueue<QVTraceData*> bareQueue;
std::thread consumerThread;
std::atomic<bool> consumerStop{false};

void startConsumer(moodycamel::ConcurrentQueue<QVTraceData*>* q) {
    consumerStop = false;
    consumerThread = std::thread([q] {
        QVTraceData* batch[64];
        for (;;) {
            size_t n = q->try_dequeue_bulk(batch, 64);
            for (size_t i = 0; i < n; ++i) delete batch[i];
            if (n == 0) {
                if (consumerStop.load(std::memory_order_acquire)) break;
                std::this_thread::yield();
            }
        }
        QVTraceData* t = nullptr;
        while (q->try_dequeue(t)) delete t;
    });
}

void stopConsumer() {
    consumerStop.store(true, std::memory_order_release);
    consumerThread.join();
}

template <typename Enqueue>
void queueRun(benchmark::State& state, moodycamel::ConcurrentQueue<QVTraceData*>* q, Enqueue enqueue) {
    if (state.thread_index() == 0) startConsumer(q);
    QVTraceData* traces[kBatch];
    for (auto _ : state) {
        while (q->size_approx() > kBacklog) std::this_thread::yield();
        for (auto& t : traces) t = new QVTraceData();
        auto start = std::chrono::steady_clock::now();
        for (auto* t : traces) enqueue(t);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    if (state.thread_index() == 0) stopConsumer();
}

std::atomic<int64_t> dropped{0};
std::atomic<int64_t> sharedCount{0};

void BM_BareEnqueue(benchmark::State& state) {
    queueRun(state, &bareQueue, [](QVTraceData* t) { bareQueue.enqueue(t); });
}

// Where AppendDataToQueue's extra cost comes from: the shared counter, and the size walk over
// every producer's indices.
void BM_BareWithSharedCount(benchmark::State& state) {
    queueRun(state, &bareQueue, [](QVTraceData* t) {
        sharedCount.fetch_add(1, std::memory_order_relaxed);
        bareQueue.enqueue(t);
    });
}

void BM_BareWithSizeWalk(benchmark::State& state) {
    queueRun(state, &bareQueue, [](QVTraceData* t) {
        benchmark::DoNotOptimize(bareQueue.size_approx());
        bareQueue.enqueue(t);
    });
}

void BM_AppendDataToQueue(benchmark::State& state) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    queueRun(state, &app->traceQueue, [app](QVTraceData* t) {
        if (!app->AppendDataToQueue(t)) dropped.fetch_add(1, std::memory_order_relaxed);
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("floor/clock2+new+delete", BM_FloorClockNewDelete);
    benchmark::RegisterBenchmark("node_pair/flat", BM_NodePairFlat);
    benchmark::RegisterBenchmark("node_pair/deep20", BM_NodePairDeep20);
    for (int threads : {1, 4, 16}) {
        benchmark::RegisterBenchmark(("bare_enqueue/p" + std::to_string(threads)).c_str(), BM_BareEnqueue)
            ->Threads(threads)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("bare+count/p" + std::to_string(threads)).c_str(),
                                     BM_BareWithSharedCount)
            ->Threads(threads)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("bare+size/p" + std::to_string(threads)).c_str(),
                                     BM_BareWithSizeWalk)
            ->Threads(threads)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("append_to_queue/p" + std::to_string(threads)).c_str(),
                                     BM_AppendDataToQueue)
            ->Threads(threads)
            ->UseManualTime();
    }
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "tracer", "ratios against the floor of the same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            std::printf("\ntraces dropped by the bound: %lld\n", static_cast<long long>(dropped.load()));
            const double floor = runs.time("floor/");
            ratios.quotient("node_pair_flat/floor", "node pair flat / floor", runs.time("node_pair/flat"), floor,
                            Goal::AtMost, 2.0);
            ratios.quotient("node_pair_deep20/floor", "node pair 20 deep / floor", runs.time("node_pair/deep20"),
                            floor, Goal::AtMost, 2.0);
            for (const std::string p : {"p1", "p4", "p16"}) {
                const double bare = runs.time("bare_enqueue/" + p + "/");
                ratios.quotient("append_to_queue_" + p + "/bare_enqueue",
                                "AppendDataToQueue " + p + " / bare enqueue", runs.time("append_to_queue/" + p + "/"),
                                bare, Goal::AtMost, 1.5);
                // Where the extra cost comes from; no goal of their own.
                ratios.quotient("shared_count_" + p + "/bare_enqueue", "  counter alone " + p + " / bare",
                                runs.time("bare+count/" + p + "/"), bare);
                ratios.quotient("size_walk_" + p + "/bare_enqueue", "  size walk alone " + p + " / bare",
                                runs.time("bare+size/" + p + "/"), bare);
            }
        },
        benchratios::Pick::Best);  // the repetition least disturbed by other load
}
