// The application singleton without its threads: configuration keys and their effects, the
// method-name map, the flags, the per-thread tracer, the queue bound and the status page text.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/quorvellelogger.h"

using namespace QUORVELLE;

namespace {

// The tests share one process-wide object, so a value set here stays visible to tests that run
// later in the same process. That is why several tests end by putting settings back.
QVAgentAPP* app() { return QVAgentAPP::Instance(); }

// Whoever takes a trace off the queue owns it and must delete it. While the destroyed hook is
// installed these deletes are counted too, so drain before the counter is zeroed or after the hook
// is removed.
void drainQueue() {
    QVTraceData* t = nullptr;
    while (app()->traceQueue.try_dequeue(t)) delete t;
}

// Atomic because the hook runs on whichever thread destroys the trace, which may be a worker
// thread.
std::atomic<int> g_destroyed{0};
void countDestroyed(const QVTraceData*) { g_destroyed.fetch_add(1); }

TEST(AgentApp, InstanceIsOneObject) {
    QVAgentAPP* first = QVAgentAPP::Instance();
    QVAgentAPP* fromThread = nullptr;
    std::thread([&] { fromThread = QVAgentAPP::Instance(); }).join();
    EXPECT_EQ(first, fromThread);
    EXPECT_NE(first->getConfig(), nullptr);
}

TEST(AgentApp, MissingConfigItemReadsEmptyAndIsNotInserted) {
    // The size is compared after two failed lookups: a lookup through operator[] would store an
    // empty entry and the map would grow by one.
    const size_t before = app()->configItems.size();
    EXPECT_EQ(app()->GetConfigItem("never.stored"), "");
    EXPECT_EQ(app()->GetConfigItem("never.stored"), "");
    EXPECT_EQ(app()->configItems.size(), before);

    app()->InsertConfigToMap("plain.key", "one");
    // A second insert for the same key must overwrite; a plain map insert would keep "one".
    app()->InsertConfigToMap("plain.key", "two");
    EXPECT_EQ(app()->GetConfigItem("plain.key"), "two");
    EXPECT_EQ(app()->GetConfigItem("PLAIN.KEY"), "");
}

TEST(AgentApp, TracerNumbersReadLikeStrtol) {
    struct Case {
        const char* value;
        int32_t expected;
    };
    // Leading blanks and a sign are accepted, reading stops at the first non-digit, and text
    // without digits gives 0. The last row is 2^32 + 1, whose low 32 bits are 1; it relies on a
    // 64-bit long.
    const Case cases[] = {
        {"500", 500},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  -7", -7},
        {"+9", 9},
        // Read as a long, then narrowed to the 32-bit field.
        {"4294967297", 1},
    };
    for (const Case& c : cases) {
        app()->InsertConfigToMap("tracer.max.stacks", c.value);
        app()->InsertConfigToMap("tracer.min.method.time", c.value);
        EXPECT_EQ(app()->maxStacks, c.expected) << c.value;
        EXPECT_EQ(app()->minMethodTime, c.expected) << c.value;
        // The map keeps the raw text even where the numeric field holds only part of it, as with
        // "12abc" and 12.
        EXPECT_EQ(app()->GetConfigItem("tracer.max.stacks"), c.value);
    }
    // The last row leaves both fields at 1, so they are set to 0 for the tests that follow.
    app()->InsertConfigToMap("tracer.max.stacks", "0");
    app()->InsertConfigToMap("tracer.min.method.time", "0");
}

TEST(AgentApp, LogKeysReachTheLogger) {
    QVLogger* log = QVLogger::Instance();
    struct Case {
        const char* value;
        int32_t level;  // expected level afterwards
    };
    // Each word sets its level; anything else (lower case included) leaves the previous one.
    const Case cases[] = {{"DEBUG", 0}, {"debug", 0}, {"INFO", 1}, {"WARN", 2},
                          {"Warn", 2},  {"ERROR", 3}, {"", 3},     {"DEBUG", 0}};
    // The row order matters, because a row with an unknown word expects the level of the row
    // before it: "Warn" stays at 2 after WARN, and the empty text stays at 3 after ERROR. The
    // first row sets a known level whatever ran earlier.
    for (const Case& c : cases) {
        app()->InsertConfigToMap("agent.log.level", c.value);
        EXPECT_EQ(log->GetLogType(), c.level) << c.value;
        EXPECT_EQ(app()->GetConfigItem("agent.log.level"), c.value);
    }
    app()->InsertConfigToMap("agent.log.level", "ERROR");

    // Text without digits becomes 0 and does not keep the previous size; in "20MB" the suffix is
    // ignored.
    app()->InsertConfigToMap("agent.log.size", "abc");
    EXPECT_EQ(log->GetLogSize(), 0);
    app()->InsertConfigToMap("agent.log.size", "20MB");
    EXPECT_EQ(log->GetLogSize(), 20);
    app()->InsertConfigToMap("agent.log.num", "7");
    EXPECT_EQ(log->GetLogCount(), 7);
    app()->InsertConfigToMap("agent.log.size", "50");
    app()->InsertConfigToMap("agent.log.num", "4");
}

TEST(AgentApp, AppNameKeySetsTheIdentityRecord) {
    app()->InsertConfigToMap("appName", "billing");
    EXPECT_EQ(app()->getConfig()->GetAppName(), "billing");
    // Key matching is exact.
    app()->InsertConfigToMap("appname", "other");
    EXPECT_EQ(app()->getConfig()->GetAppName(), "billing");
}

TEST(AgentApp, SetConfigReplacesTheRecordPointer) {
    // The singleton stores the pointer it is given, and the replacement lives on this stack frame.
    // The original must therefore be put back before the test returns; the check in between is an
    // EXPECT, so a failure does not skip that step.
    QVAgentConfig* original = app()->getConfig();
    QVAgentConfig replacement;
    app()->setConfig(&replacement);
    EXPECT_EQ(app()->getConfig(), &replacement);
    app()->setConfig(original);
}

TEST(AgentApp, MethodNames) {
    EXPECT_EQ(app()->GetMethodNameFromID(77), "");
    EXPECT_EQ(app()->methodNames.count(77), 0u);
    app()->InsertMethodNameToMap(77, "doGet");
    app()->InsertMethodNameToMap(-1, "negative");
    // Checks that the full 64-bit id is the key. Cut to 32 bits, INT64_MAX would become -1 and
    // "max" would overwrite "negative".
    app()->InsertMethodNameToMap(INT64_MAX, "max");
    EXPECT_EQ(app()->GetMethodNameFromID(77), "doGet");
    app()->InsertMethodNameToMap(77, "doPost");
    EXPECT_EQ(app()->GetMethodNameFromID(77), "doPost");
    EXPECT_EQ(app()->GetMethodNameFromID(-1), "negative");
    EXPECT_EQ(app()->GetMethodNameFromID(INT64_MAX), "max");
}

TEST(AgentApp, TcpModeOnlyForExactlyTrue) {
    struct Case {
        const char* value;
        bool tcp;
    };
    const Case cases[] = {{"true", true}, {"TRUE", false}, {"yes", false}, {"", false}, {"true ", false}};
    for (const Case& c : cases) {
        app()->InsertConfigToMap("switch.tcp.mode", c.value);
        EXPECT_EQ(app()->IsTcpMode(), c.tcp) << c.value;
    }
    // A missing key must behave like any value other than "true". The erase also leaves the mode
    // off for later tests.
    app()->configItems.erase("switch.tcp.mode");
    EXPECT_FALSE(app()->IsTcpMode());
}

TEST(AgentApp, FlagsAndLifecycleCalls) {
    EXPECT_FALSE(app()->IsFuse());
    EXPECT_FALSE(app()->GetCurrentFuseState());
    app()->SetFuse(true);
    EXPECT_TRUE(app()->IsFuse());
    EXPECT_TRUE(app()->GetCurrentFuseState());
    app()->SetFuse(false);
    EXPECT_FALSE(app()->GetCurrentFuseState());

    app()->SetSendFuse(1);
    EXPECT_EQ(app()->GetSendFuse(), 1);
    app()->SetSendFuse(0);
    app()->SetTcpConnected(true);
    EXPECT_TRUE(app()->GetTcpConnected());
    app()->SetTcpConnected(false);

    EXPECT_TRUE(app()->DestroyAgent());
    EXPECT_FALSE(app()->IsMonitorStop());
    // Stopping only raises the request flag here; the monitor-stopped state is separate and stays
    // false.
    app()->StopAllThread();
    EXPECT_TRUE(app()->stopRequested.load());
    EXPECT_FALSE(app()->IsMonitorStop());
    // Nothing was torn down.
    EXPECT_NE(app()->getConfig(), nullptr);
    EXPECT_NE(app()->GetTcpSender(), nullptr);
    EXPECT_NE(app()->GetHttpSender(), nullptr);
}

TEST(AgentApp, OneTracerPerThread) {
    CAgent* mine = app()->GetTraceData();
    EXPECT_EQ(app()->GetTraceData(), mine);
    // The global agent variable has a value per thread, and GetTraceData leaves it pointing at the
    // calling thread's tracer.
    EXPECT_EQ(agent, mine);

    CAgent* other = nullptr;
    // Starts as a non-null marker that is never dereferenced, so a null after the join proves that
    // the new thread really read null.
    CAgent* otherAgentBefore = reinterpret_cast<CAgent*>(1);
    std::thread([&] {
        otherAgentBefore = agent;
        other = app()->GetTraceData();
        EXPECT_EQ(app()->GetTraceData(), other);
    }).join();
    EXPECT_EQ(otherAgentBefore, nullptr);
    EXPECT_NE(other, nullptr);
    // Only the addresses are compared, since the other thread has ended and its tracer may be
    // gone. They must differ because this thread's tracer was alive the whole time.
    EXPECT_NE(other, mine);
}

// A thread that ends with a trace still open releases its tracer and that trace (the leak
// checker of the sanitizer build sees any loss).
TEST(AgentApp, EndingThreadReleasesItsTracer) {
    drainQueue();
    g_destroyed = 0;
    tracerhooks::SetTraceDestroyedHook(&countDestroyed);
    std::thread([] {
        CAgent* tracer = QVAgentAPP::Instance()->GetTraceData();
        // The trace is opened and not closed, so the tracer still holds it when the thread ends.
        tracer->SetTraceStart(1, 2, 3);
    }).join();
    // The hook comes off only after the join, because the release happens while the thread is
    // ending and would otherwise go uncounted.
    tracerhooks::SetTraceDestroyedHook(nullptr);
    EXPECT_EQ(g_destroyed.load(), 1);
}

// Gives each test an empty queue and a zero destroy count. The hook is installed after the drain
// and removed before the next one, so leftovers of other tests are not counted.
class QueueBound : public ::testing::Test {
protected:
    void SetUp() override {
        drainQueue();
        g_destroyed = 0;
        tracerhooks::SetTraceDestroyedHook(&countDestroyed);
    }
    void TearDown() override {
        tracerhooks::SetTraceDestroyedHook(nullptr);
        drainQueue();
    }
};

// A trace is refused only when more than 1024 are already waiting: with 1024 waiting it goes in
// and makes 1025, with 1025 waiting it is destroyed. The caller gives up the pointer in both cases
// and must not delete it after a false result.
TEST_F(QueueBound, TheTraceAfter1025WaitingIsDestroyedAndCounted) {
    const int64_t before = app()->GetCollectCount();
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(app()->AppendDataToQueue(new QVTraceData()));
    // 1024 waiting: not over the bound, so one more still goes in.
    EXPECT_TRUE(app()->AppendDataToQueue(new QVTraceData()));
    EXPECT_EQ(app()->traceQueue.size_approx(), 1025u);
    EXPECT_EQ(g_destroyed.load(), 0);

    const int32_t logged = QVLogger::Instance()->GetPendingCount();
    QVTraceData* dropped = new QVTraceData();
    // The refused trace carries a node with extra data, so the leak checker also sees whether the
    // drop frees what hangs below the trace. The hook counts traces, not nodes.
    dropped->nodes.push_back(new QVNodeData());
    dropped->nodes.back()->ext_info = new NodeExtInfo();
    EXPECT_FALSE(app()->AppendDataToQueue(dropped));
    EXPECT_FALSE(app()->AppendDataToQueue(new QVTraceData()));
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(QVLogger::Instance()->GetPendingCount() - logged, 2);  // one error line per drop
    EXPECT_EQ(app()->traceQueue.size_approx(), 1025u);
    // Refused traces count as collected too: 1024 + 1 + 2 = 1027.
    EXPECT_EQ(app()->GetCollectCount() - before, 1027);

    // Once the exporter has taken some, traces are accepted again.
    QVTraceData* t = nullptr;
    // Taking one leaves 1024 waiting, so exactly one more fits before the next is refused.
    ASSERT_TRUE(app()->traceQueue.try_dequeue(t));
    delete t;
    EXPECT_EQ(g_destroyed.load(), 3);
    EXPECT_TRUE(app()->AppendDataToQueue(new QVTraceData()));
    EXPECT_FALSE(app()->AppendDataToQueue(new QVTraceData()));
}

class StatusPage : public ::testing::Test {
protected:
    void SetUp() override {
        drainQueue();
        // The count runs on for the life of the process, so it is zeroed directly to make the page
        // text predictable.
        app()->collectCount = 0;
        app()->SetFuse(false);
        app()->configItems.erase("switch.tcp.mode");
    }
    void TearDown() override {
        drainQueue();
        app()->SetFuse(false);
        app()->configItems.erase("switch.tcp.mode");
    }
    const std::string kTitle =
        "-----------------------JvmProbe Status Page------------------------------------";
};

TEST_F(StatusPage, NoTraffic) {
    const std::vector<std::string> expected = {kTitle,
                                               "Collect data count [0]",
                                               "process queue size [0]",
                                               "process data count [0]",
                                               "send data count [0]",
                                               "Current fuse state is [false]"};
    EXPECT_EQ(app()->BuildStatusPage(), expected);
    // Switching to TCP mode must not change any line of the page.
    app()->InsertConfigToMap("switch.tcp.mode", "true");
    EXPECT_EQ(app()->BuildStatusPage(), expected);
}

TEST_F(StatusPage, AfterTrafficAndFuse) {
    for (int i = 0; i < 3; ++i) app()->AppendDataToQueue(new QVTraceData());
    QVTraceData* t = nullptr;
    ASSERT_TRUE(app()->traceQueue.try_dequeue(t));
    delete t;
    app()->SetFuse(true);
    const std::vector<std::string> page = app()->BuildStatusPage();
    // An assertion, because the indexed reads below need all six lines.
    ASSERT_EQ(page.size(), 6u);
    EXPECT_EQ(page[0], kTitle);
    EXPECT_EQ(page[1], "Collect data count [3]");
    // Three were added and one was taken, so two wait while the collected count stays at 3.
    EXPECT_EQ(page[2], "process queue size [2]");
    EXPECT_EQ(page[5], "Current fuse state is [true]");
    // The count is printed as a signed number.
    app()->collectCount = -5;
    EXPECT_EQ(app()->BuildStatusPage()[1], "Collect data count [-5]");
}

}  // namespace
