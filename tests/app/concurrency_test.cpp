// The singleton under concurrent use: the first Instance() raced from many threads, the maps
// written and read at once, per-thread tracers, and the flags and status page read while written.
// Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"

using namespace QUORVELLE;

namespace {

constexpr int kThreads = 16;

// Must stay the first test of this program: it is the one that constructs the singleton.
TEST(AppConcurrency, FirstInstanceCallRacedFromManyThreads) {
    // Each thread reports in and spins until all have, so the calls to Instance() fall as close
    // together as possible.
    std::atomic<int> ready{0};
    std::vector<QVAgentAPP*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            // Every thread writes its own element, and the vector is read after the joins, so it
            // needs no lock.
            seen[i] = QVAgentAPP::Instance();
        });
    for (auto& t : threads) t.join();
    for (QVAgentAPP* p : seen) EXPECT_EQ(p, seen[0]);
    // Needed besides the comparison above, which would also pass if every call had returned null.
    EXPECT_NE(seen[0], nullptr);
}

// Four writers store under the same keys while four readers look them up. Each writer's value is
// one letter repeated 64 times ('c' for w = 2), so a mixture of two values shows up as differing
// letters or a wrong length.
TEST(AppConcurrency, MapsWrittenAndReadAtOnce) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    constexpr int kKeys = 200;
    // Readers only raise this flag; it is checked once after the joins instead of with an
    // assertion per lookup.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kKeys; ++i) {
                const std::string value(64, static_cast<char>('a' + w));
                app->InsertConfigToMap("key." + std::to_string(i), value);
                app->InsertMethodNameToMap(i, value);
                app->InsertConfigToMap("tracer.max.stacks", std::to_string(i));
            }
        });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (int i = 0; i < kKeys; ++i) {
                    for (const std::string& v :
                         {app->GetConfigItem("key." + std::to_string(i)), app->GetMethodNameFromID(i)}) {
                        // Absent, or one writer's whole value.
                        if (!v.empty() && (v.size() != 64 || v.find_first_not_of(v[0]) != std::string::npos))
                            torn = true;
                    }
                    (void)app->GetConfigItem("never.stored");
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn.load());
    // Every writer went through all the keys, so after the joins each must hold a full value, no
    // matter whose came last.
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(app->GetConfigItem("key." + std::to_string(i)).size(), 64u);
        EXPECT_EQ(app->GetMethodNameFromID(i).size(), 64u);
    }
    // Looking up an unknown key must not create an entry, as operator[] on a map would.
    EXPECT_EQ(app->configItems.count("never.stored"), 0u);
}

TEST(AppConcurrency, EveryThreadGetsItsOwnTracer) {
    std::vector<CAgent*> tracers(kThreads, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> alive{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            CAgent* a = QVAgentAPP::Instance()->GetTraceData();
            // A second call on the same thread must return the same tracer.
            EXPECT_EQ(QVAgentAPP::Instance()->GetTraceData(), a);
            tracers[i] = a;
            // All threads stay alive together so no tracer's memory is reused by another.
            alive.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
        });
    while (alive.load() < kThreads) std::this_thread::yield();
    // Collected while the threads are still held back by release. Each stored its pointer before
    // raising alive, so all the elements are filled by now.
    std::set<CAgent*> distinct(tracers.begin(), tracers.end());
    release = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    // A single null would count as one more distinct value above, so it is ruled out separately.
    EXPECT_EQ(distinct.count(nullptr), 0u);
}

// One thread flips the flags and a setting, another queues trace data, and this one builds status
// pages and empties the queue. The writer ends the run by setting stop after its 2000 rounds.
TEST(AppConcurrency, FlagsAndStatusPageWhileWritten) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            app->SetFuse(i % 2 == 0);
            app->SetSendFuse(i % 2);
            // A period of three against two for the others, so the flags meet in changing
            // combinations.
            app->SetTcpConnected(i % 3 == 0);
            app->InsertConfigToMap("switch.tcp.mode", i % 2 ? "true" : "false");
            app->StopAllThread();
        }
        stop = true;
    });
    std::thread producer([&] {
        while (!stop.load()) app->AppendDataToQueue(new QVTraceData());
    });
    int pages = 0;
    do {  // at least one page, however fast the writer finishes
        std::vector<std::string> page = app->BuildStatusPage();
        ASSERT_EQ(page.size(), 6u);
        // The writer flips the fuse meanwhile, so either state is right; any other text fails.
        EXPECT_TRUE(page[5] == "Current fuse state is [true]" || page[5] == "Current fuse state is [false]");
        (void)app->IsFuse();
        (void)app->GetSendFuse();
        (void)app->GetTcpConnected();
        // Holds although the writer keeps calling StopAllThread(): that call must not make the
        // monitor count as stopped.
        EXPECT_FALSE(app->IsMonitorStop());
        // Whoever dequeues a trace owns it. Emptying the queue on every round also keeps it from
        // growing for the whole run.
        QVTraceData* t = nullptr;
        while (app->traceQueue.try_dequeue(t)) delete t;
        ++pages;
    } while (!stop.load());
    writer.join();
    producer.join();
    // The producer has been joined, so this takes the traces queued after the last round.
    QVTraceData* t = nullptr;
    while (app->traceQueue.try_dequeue(t)) delete t;
    EXPECT_GT(pages, 0);
    // The singleton outlives this test, so the fuse and the setting are put back for whatever runs
    // later in the same program.
    app->SetFuse(false);
    app->configItems.erase("switch.tcp.mode");
}

}  // namespace
