// Trace records are cut from their thread's slabs and may be destroyed on any thread; a slab must
// go away once its thread has moved on and its last record is gone, whichever comes last, and
// never while a record in it is still in use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/qvrecordslab.h"

using QUORVELLE::NodeExtInfo;
using QUORVELLE::QVNodeData;
using QUORVELLE::QVTraceData;
namespace recordslab = QUORVELLE::recordslab;

namespace {

// Builds with AddressSanitizer give each record a block of its own, so there are no slabs to count.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSlabsInUse = false;
#else
constexpr bool kSlabsInUse = true;
#endif

// A statement long enough to need storage of its own, different for every node.
std::string Statement(int i) {
    return "select id, price from item where id = " + std::to_string(i) + " for update";
}

// A trace of `nodes` nodes, each with an extension and a SQL record, as the recorders build them:
// even nodes with a statement list and a pattern list, odd ones with one list in both fields (as
// the NoSQL recorders store it), and a request parameter.
QVTraceData* BuildTrace(int nodes) {
    auto* t = new QVTraceData();
    t->trace_id = "trace-" + std::to_string(nodes);
    t->parameters["ids"] = {"1", Statement(nodes).c_str()};
    for (int i = 1; i <= nodes; ++i) {
        auto* n = new QVNodeData();
        n->nid = i;
        n->ext_info = new NodeExtInfo();
        auto* sql = n->ext_info->sql_info = new QUORVELLE::SqlInfo();
        sql->dbn = "db-" + std::to_string(i);
        sql->ps = new QUORVELLE::TextList{Statement(i).c_str(), "commit"};
        sql->pattern_ps = i % 2 == 0 ? new QUORVELLE::TextList{"select id from item where id = ?"} : sql->ps;
        t->nodes.push_back(n);
        t->children[1 + (i - 1) / 8].push_back(i);
    }
    return t;
}

bool Intact(const QVTraceData* t, int nodes) {
    if (t->trace_id != "trace-" + std::to_string(nodes) || static_cast<int>(t->nodes.size()) != nodes)
        return false;
    auto ids = t->parameters.find("ids");
    if (ids == t->parameters.end() || ids->second.size() != 2 || ids->second[1] != Statement(nodes).c_str())
        return false;
    for (int i = 1; i <= nodes; ++i) {
        const QVNodeData* n = t->nodes[static_cast<size_t>(i - 1)];
        const QUORVELLE::SqlInfo* sql = n->ext_info->sql_info;
        if (n->nid != i || sql->dbn != "db-" + std::to_string(i)) return false;
        if (sql->ps->size() != 2 || (*sql->ps)[0] != Statement(i).c_str() || (*sql->ps)[1] != "commit")
            return false;
        if ((i % 2 == 0) == (sql->pattern_ps == sql->ps)) return false;
        auto under = t->children.find(1 + (i - 1) / 8);
        if (under == t->children.end() || under->second[static_cast<size_t>((i - 1) % 8)] != i) return false;
    }
    return true;
}

struct Case {
    const char* name;
    bool destroyBeforeTheBuilderEnds;
    int traces;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecordSlabLifetime : public ::testing::TestWithParam<Case> {};

// Another thread builds the traces; this one checks and destroys them, before or after the
// builder has ended. Either way every slab is gone at the end.
TEST_P(RecordSlabLifetime, SlabsGoOnceTheirThreadEndedAndTheirRecordsAreGone) {
    const Case& c = GetParam();
    const long before = recordslab::SlabsHeld();
    std::vector<QVTraceData*> traces(static_cast<size_t>(c.traces));
    std::atomic<bool> built{false}, destroyed{false};
    std::thread builder([&] {
        for (int i = 0; i < c.traces; ++i) traces[static_cast<size_t>(i)] = BuildTrace(1 + i % 40);
        built = true;
        if (c.destroyBeforeTheBuilderEnds)
            while (!destroyed) std::this_thread::yield();
    });
    if (!c.destroyBeforeTheBuilderEnds) builder.join();
    while (!built) std::this_thread::yield();
    if (kSlabsInUse) {
        EXPECT_GT(recordslab::SlabsHeld(), before);
    }
    for (int i = 0; i < c.traces; ++i) {
        EXPECT_TRUE(Intact(traces[static_cast<size_t>(i)], 1 + i % 40)) << "trace " << i;
        delete traces[static_cast<size_t>(i)];
    }
    destroyed = true;
    if (c.destroyBeforeTheBuilderEnds) {
        // The builder's current slab stays while its thread lives; the full ones are gone.
        EXPECT_LE(recordslab::SlabsHeld(), before + 1);
        builder.join();
    }
    EXPECT_EQ(recordslab::SlabsHeld(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSlabLifetime,
                         ::testing::Values(Case{"DestroyedAfterTheBuilderEnded", false, 2000},
                                           Case{"DestroyedWhileTheBuilderLives", true, 2000},
                                           Case{"OneTraceInOneSlab", false, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Four builders and four destroyers at once, each trace destroyed on another thread than the one
// that built it, while the builders go on filling new slabs: no record is lost or damaged, and no
// slab outlives its records (this is also the test the thread sanitizer runs).
TEST(RecordSlab, BuildersAndDestroyersAtOnceLeaveNothing) {
    const long before = recordslab::SlabsHeld();
    constexpr int kPairs = 4, kTraces = 3000;
    std::vector<std::atomic<QVTraceData*>> handOff(kPairs);
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPairs; ++p) {
        handOff[static_cast<size_t>(p)] = nullptr;
        threads.emplace_back([&, p] {
            for (int i = 0; i < kTraces; ++i) {
                QVTraceData* t = BuildTrace(1 + i % 30);
                QVTraceData* expected = nullptr;
                while (!handOff[static_cast<size_t>(p)].compare_exchange_weak(expected, t)) {
                    expected = nullptr;
                    std::this_thread::yield();
                }
            }
        });
        threads.emplace_back([&, p] {
            for (int i = 0; i < kTraces; ++i) {
                QVTraceData* t;
                while ((t = handOff[static_cast<size_t>(p)].exchange(nullptr)) == nullptr)
                    std::this_thread::yield();
                if (!Intact(t, 1 + i % 30)) ++damaged;
                delete t;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(recordslab::SlabsHeld(), before);
}

// What a thread destroys as it ends, after its own slab state is gone (a tracer it held in a
// thread_local, whose destructor runs later): a whole trace, or a record on its own.
struct LateRelease {
    QVTraceData* trace = nullptr;
    QVNodeData* node = nullptr;
    ~LateRelease() {
        delete trace;
        delete node;
    }
};
thread_local LateRelease t_late;

struct ExitCase {
    const char* name;
    bool wholeTrace;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
class RecordSlabThreadExit : public ::testing::TestWithParam<ExitCase> {};

// Releases a thread makes are collected and applied together; what it releases last, or while it
// ends, must still reach its slab, or that slab would never be freed.
TEST_P(RecordSlabThreadExit, ReleasesLeftAtThreadEndStillFreeTheirSlabs) {
    const long before = recordslab::SlabsHeld();
    std::thread([&] {
        t_late.trace = nullptr;  // made before the thread's slab state, so destroyed after it
        QVTraceData* t = BuildTrace(40);
        for (int i = 0; i < 100; ++i) delete BuildTrace(40);  // the thread moves on to later slabs
        if (GetParam().wholeTrace) {
            t_late.trace = t;
            return;
        }
        t_late.node = t->nodes.back();
        t->nodes.pop_back();
        delete t;  // releases of the node's neighbours are collected, then applied at the end
    }).join();
    EXPECT_EQ(recordslab::SlabsHeld(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSlabThreadExit,
                         ::testing::Values(ExitCase{"WholeTrace", true}, ExitCase{"LoneNode", false}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// A record larger than a slab would take gets a block of its own and gives it back the same way;
// every record is aligned as malloc's blocks are.
TEST(RecordSlab, LargeRecordsAndAlignment) {
    for (std::size_t size :
         {std::size_t(1), std::size_t(136), std::size_t(4096), std::size_t(4097), std::size_t(70000)}) {
        void* p = recordslab::Allocate(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
        std::memset(p, 0xab, size);
        recordslab::Release(p);
    }
    recordslab::Release(nullptr);
}

}  // namespace
