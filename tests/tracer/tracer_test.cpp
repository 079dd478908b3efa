// The per-thread tracer: node budget, refusal under closed parents, pruning, root end and the
// hand-over to the application's queue. Time comes from a fake clock so durations are exact.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/qvjsondocument.h"

using namespace QUORVELLE;

namespace {

using Children = std::map<int32_t, std::vector<int32_t>>;

class Tracer : public ::testing::Test {
protected:
    static int64_t fakeNow;
    static int64_t fakeClock() { return fakeNow; }

    void SetUp() override {
        fakeNow = 1'700'000'000'000'000;
        tracerhooks::SetClock(&fakeClock);
        drainQueue();
        configure(500, 5000);
    }
    void TearDown() override {
        tracerhooks::SetClock(nullptr);
        drainQueue();
    }

    static void configure(int maxStacks, int minMethodTime) {
        QVAgentAPP* app = QVAgentAPP::Instance();
        app->InsertConfigToMap("tracer.max.stacks", std::to_string(maxStacks));
        app->InsertConfigToMap("tracer.min.method.time", std::to_string(minMethodTime));
    }
    static void drainQueue() {
        QVTraceData* t = nullptr;
        while (QVAgentAPP::Instance()->traceQueue.try_dequeue(t)) delete t;
    }
    // The trace the tracer handed to the queue, now owned by the test.
    static std::unique_ptr<QVTraceData> handedOver() {
        QVTraceData* t = nullptr;
        if (!QVAgentAPP::Instance()->traceQueue.try_dequeue(t)) return nullptr;
        return std::unique_ptr<QVTraceData>(t);
    }

    int32_t open() { return agent.SetNodeStart(10, 20, 30, 0, 0); }
    // Advances the clock by `micros` and ends the top node.
    void closeAfter(int64_t micros) {
        fakeNow += micros;
        agent.SetNodeEnd(0, "", "");
    }
    QVNodeData* top() { return agent.trace->nodes[agent.nodeStack.back() - 1]; }
    void describeTop(ServiceType type, std::optional<OperType> oper, const std::string& operText = "") {
        QVNodeData* n = top();
        n->ext_info = new NodeExtInfo();
        n->ext_info->service_type = agent.serviceTypeMap.at(type);
        n->ext_info->oper_type = oper ? agent.operTypeMap.at(*oper) : operText;
    }

    CAgent agent;
};
int64_t Tracer::fakeNow = 0;

TEST_F(Tracer, WorkedExampleMovesKeptGrandchildUnderRoot) {
    ASSERT_EQ(agent.SetTraceStart(1, 2, 3), 1);
    ASSERT_EQ(open(), 1);  // 2 under 1
    ASSERT_EQ(open(), 1);  // 3 under 2
    describeTop(ServiceType::SQL, std::nullopt, "select");
    closeAfter(3);  // kept for its extension although short
    closeAfter(1);  // 2 lasted 4: pruned, and [3] moves under 1
    EXPECT_EQ(agent.maxStacks, 501);
    closeAfter(10);

    auto t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->children, (Children{{1, {3, 1}}}));
    EXPECT_EQ(t->node_count, 2);
    ASSERT_EQ(t->nodes.size(), 3u);  // the pruned node stays, unlisted
    EXPECT_EQ(t->nodes[2]->nid, 3);
    EXPECT_EQ(t->nodes[2]->level, 3);
    EXPECT_EQ(t->nodes[0]->level, 1);
    EXPECT_EQ(t->resp_time, 14);
    EXPECT_FALSE(agent.traceActive);
    EXPECT_FALSE(agent.traceStarted);
}

// A child start under a parent described by `type`/`oper`; the root takes children whatever it
// carries, a node without extension always does.
struct ParentCase {
    const char* name;
    bool parentIsRoot;
    std::optional<ServiceType> type;
    std::optional<OperType> oper;
    const char* operText;
    int32_t expected;
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class ParentRule : public Tracer, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(ParentRule, ChildStartUnderDescribedParent) {
    const ParentCase& c = GetParam();
    agent.SetTraceStart(1, 2, 3);
    if (!c.parentIsRoot) {
        ASSERT_EQ(open(), 1);
    }
    if (c.type) describeTop(*c.type, c.oper, c.operText);
    const size_t nodesBefore = agent.trace->nodes.size();
    const int64_t counterBefore = agent.nodeCounter;
    const int32_t countBefore = agent.trace->node_count;

    EXPECT_EQ(open(), c.expected);
    if (c.expected == 1) {
        EXPECT_EQ(agent.trace->nodes.size(), nodesBefore + 1);
        EXPECT_EQ(agent.nodeStack.back(), counterBefore);
        closeAfter(100);
    } else {  // a refusal changes nothing
        EXPECT_EQ(agent.trace->nodes.size(), nodesBefore);
        EXPECT_EQ(agent.nodeCounter, counterBefore);
        EXPECT_EQ(agent.trace->node_count, countBefore);
    }
    if (!c.parentIsRoot) closeAfter(100);
    closeAfter(100);
    ASSERT_TRUE(handedOver());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParentRule,
    ::testing::Values(ParentCase{"NoExtension", false, std::nullopt, std::nullopt, "", 1},
                      ParentCase{"Sql", false, ServiceType::SQL, std::nullopt, "select", 0},
                      ParentCase{"NoSql", false, ServiceType::NOSQL, std::nullopt, "GET", 0},
                      ParentCase{"HttpClient", false, ServiceType::HTTP, std::nullopt, "", 0},
                      ParentCase{"RpcConsumer", false, ServiceType::RPC, OperType::CONSUMER, "", 0},
                      ParentCase{"MqProducer", false, ServiceType::MQ, OperType::PRODUCER, "", 0},
                      ParentCase{"ApplicationOnChild", false, ServiceType::APPLICATION, std::nullopt, "", 0},
                      ParentCase{"EmptyType", false, ServiceType::NONE, std::nullopt, "", 0},
                      ParentCase{"RpcProvider", false, ServiceType::RPC, OperType::PROVIDER, "", 1},
                      ParentCase{"MqConsumer", false, ServiceType::MQ, OperType::CONSUMER, "", 1},
                      ParentCase{"Task", false, ServiceType::TASK, std::nullopt, "", 1},
                      ParentCase{"RootPlain", true, std::nullopt, std::nullopt, "", 1},
                      ParentCase{"RootWithSql", true, ServiceType::SQL, std::nullopt, "select", 1}),
    [](const ::testing::TestParamInfo<ParentCase>& i) { return std::string(i.param.name); });

// A leaf without extension is kept only when it lasts strictly longer than minMethodTime / 1000
// microseconds; a pruned leaf gives its budget slot back.
struct PruneCase {
    const char* name;
    int minMethodTime;
    int64_t micros;
    bool withExtension;
    bool kept;
};
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneRule : public Tracer, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneRule, LeafKeptOrPruned) {
    const PruneCase& c = GetParam();
    configure(500, c.minMethodTime);
    agent.SetTraceStart(1, 2, 3);
    ASSERT_EQ(open(), 1);
    if (c.withExtension) describeTop(ServiceType::HTTP, std::nullopt);
    closeAfter(c.micros);
    EXPECT_EQ(agent.maxStacks, c.kept ? 500 : 501);
    EXPECT_EQ(agent.trace->nodes[1]->wall_time, c.micros);
    closeAfter(1000);

    auto t = handedOver();
    ASSERT_TRUE(t);
    if (c.kept) {
        EXPECT_EQ(t->children, (Children{{1, {2, 1}}}));
        EXPECT_EQ(t->node_count, 2);
    } else {
        EXPECT_EQ(t->children, (Children{{1, {1}}}));
        EXPECT_EQ(t->node_count, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneRule,
    ::testing::Values(PruneCase{"AtThresholdPruned", 5000, 5, false, false},
                      PruneCase{"AboveThresholdKept", 5000, 6, false, true},
                      PruneCase{"WithExtensionKept", 5000, 0, true, true},
                      PruneCase{"ThresholdTruncatedToMicrosPruned", 5999, 5, false, false},
                      PruneCase{"ZeroThresholdZeroLeafPruned", 0, 0, false, false},
                      PruneCase{"ZeroThresholdOneMicroKept", 0, 1, false, true},
                      PruneCase{"ClockSteppedBackPruned", 0, -3, false, false},
                      PruneCase{"NegativeThresholdZeroLeafKept", -5000, 0, false, true}),
    [](const ::testing::TestParamInfo<PruneCase>& i) { return std::string(i.param.name); });

TEST_F(Tracer, PrunedNodeHandsItsKeptChildrenToItsParentInOrder) {
    configure(500, 5000);
    agent.SetTraceStart(1, 2, 3);
    open();          // 2
    closeAfter(50);  // kept under 1
    open();          // 3, pruned later
    open();          // 4
    describeTop(ServiceType::HTTP, std::nullopt);
    closeAfter(1);  // kept under 3 for its extension
    open();         // 5
    describeTop(ServiceType::SQL, std::nullopt, "update");
    closeAfter(1);  // kept under 3 for its extension
    closeAfter(0);  // 3 lasted 2: pruned, and [4, 5] follow 2 under 1
    closeAfter(1000);

    auto t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->children, (Children{{1, {2, 4, 5, 1}}}));
    EXPECT_EQ(t->node_count, 4);
    EXPECT_EQ(t->nodes.size(), 5u);
}

TEST_F(Tracer, BudgetCountsTheRootAndGrowsWithEveryPrunedNode) {
    configure(500, 0);
    agent.SetTraceStart(1, 2, 3);
    for (int id = 2; id <= 500; ++id) {
        ASSERT_EQ(open(), 1) << id;
        closeAfter(1);  // kept
    }
    EXPECT_EQ(open(), 0);
    closeAfter(1);
    auto t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->node_count, 500);
    EXPECT_EQ(t->children.at(1).size(), 500u);
    EXPECT_EQ(t->children.at(1).back(), 1);

    configure(3, 5000);
    agent.SetTraceStart(1, 2, 3);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(open(), 1) << i;
        closeAfter(1);  // pruned: its slot comes back
    }
    EXPECT_EQ(agent.maxStacks, 13);
    EXPECT_EQ(agent.nodeCounter, 12);
    ASSERT_EQ(open(), 1);
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(open(), 0);  // ids 12 and 13 are open, 14 is over the budget
    closeAfter(100);
    closeAfter(100);
    closeAfter(100);
    t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->children, (Children{{12, {13}}, {1, {12, 1}}}));
    EXPECT_EQ(t->node_count, 3);
    EXPECT_EQ(t->nodes.size(), 13u);
}

// A trace whose root is discarded (sampled out, or no node budget) leaves with its trace-level
// facts and no node tree: nothing listed, node_count 0, the root's slot empty.
TEST_F(Tracer, DiscardedRootLeavesAnEmptyButConsistentTree) {
    struct Case {
        const char* name;
        int maxStacks;
        bool sampleAfterFirstChild;
    };
    for (const Case& c : {Case{"no budget", 0, false}, Case{"sampled", 500, true}}) {
        SCOPED_TRACE(c.name);
        configure(c.maxStacks, 0);
        agent.SetTraceStart(1, 2, 3);
        agent.trace->uri = "/orders";
        agent.trace->http_code = 200;
        if (c.sampleAfterFirstChild) {
            ASSERT_EQ(open(), 1);
            closeAfter(7);  // kept before the mark arrives
            agent.trace->sampling = 1;
        }
        EXPECT_EQ(open(), 0);
        EXPECT_EQ(open(), 0);
        closeAfter(40);

        auto t = handedOver();
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->children.empty());
        EXPECT_EQ(t->node_count, 0);
        ASSERT_FALSE(t->nodes.empty());
        EXPECT_EQ(t->nodes[0], nullptr);
        EXPECT_EQ(t->nodes.size(), c.sampleAfterFirstChild ? 2u : 1u);
        EXPECT_EQ(t->uri, "/orders");
        EXPECT_EQ(t->pattern_uri, "");
        EXPECT_EQ(t->http_code, 200);
        EXPECT_EQ(t->resp_time, c.sampleAfterFirstChild ? 47 : 40);
        EXPECT_FALSE(agent.traceStarted);
    }
}

TEST_F(Tracer, MaxStacksOneKeepsTheRootAlone) {
    configure(1, 0);
    agent.SetTraceStart(1, 2, 3);
    EXPECT_EQ(open(), 0);
    closeAfter(5);
    auto t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->children, (Children{{1, {1}}}));
    EXPECT_EQ(t->node_count, 1);
    ASSERT_NE(t->nodes[0], nullptr);
}

TEST_F(Tracer, IdleTracerIgnoresNodeOperations) {
    EXPECT_EQ(agent.SetNodeStart(1, 2, 3, 0, 0), 1);
    EXPECT_EQ(agent.SetNodeStart(1, 2, 3, 1, 0), 1);
    agent.SetNodeEnd(3, "stack", "msg");
    EXPECT_EQ(agent.SetTraceEnd(fakeNow), 0);
    EXPECT_EQ(agent.trace, nullptr);
    EXPECT_EQ(agent.nodeCounter, 1);
    EXPECT_TRUE(agent.nodeStack.empty());
    EXPECT_FALSE(handedOver());
}

TEST_F(Tracer, TraceStartSetsTimesAndNodeFieldsFollowTheCall) {
    fakeNow = 1'700'000'000'123'456;
    ASSERT_EQ(agent.SetTraceStart(0x100000007, 8, 9), 1);
    EXPECT_TRUE(agent.traceActive);
    EXPECT_TRUE(agent.traceStarted);
    EXPECT_EQ(agent.minMethodTime, 5000);
    EXPECT_EQ(agent.maxStacks, 500);
    QVTraceData* tr = agent.trace;
    EXPECT_EQ(tr->start_time_us, fakeNow);
    EXPECT_EQ(tr->coll_time, 1'700'000'000'123);
    QVNodeData* root = tr->nodes[0];
    EXPECT_TRUE(root->is_root);
    EXPECT_EQ(root->start_time, fakeNow);
    EXPECT_EQ(root->class_name, 7);  // narrowed to 32 bits
    EXPECT_EQ(root->method_name, 8);
    EXPECT_EQ(root->method_desc, 9);

    // A second trace start opens a child in the same trace.
    fakeNow += 2;
    EXPECT_EQ(agent.SetTraceStart(4, 5, 6), 1);
    EXPECT_EQ(agent.trace, tr);
    EXPECT_EQ(agent.nodeStack, (std::vector<int64_t>{1, 2}));
    EXPECT_FALSE(tr->nodes[1]->is_root);
    EXPECT_EQ(tr->nodes[1]->start_time, fakeNow);
    // A given start time wins over the clock.
    EXPECT_EQ(agent.SetNodeStart(1, 1, 1, 0, 42), 1);
    EXPECT_EQ(tr->nodes[2]->start_time, 42);
    fakeNow = 100;
    agent.SetNodeEnd(33, "", "");
    EXPECT_EQ(tr->nodes[2]->wall_time, 58);
    EXPECT_EQ(tr->nodes[2]->line_number, 33);
    EXPECT_EQ(tr->nodes[2]->nid, 3);
    EXPECT_EQ(tr->nodes[2]->level, 3);
}

TEST_F(Tracer, ExceptionIsRecordedOnlyWithAStack) {
    struct Case {
        const char* stack;
        const char* msg;
        int32_t exception;
    };
    agent.SetTraceStart(1, 2, 3);
    const Case cases[] = {{"", "boom", 0}, {"at A.b(A.java:3)", "boom", 1}, {"at A.b", "", 1}};
    for (const Case& c : cases) {
        open();
        fakeNow += 10;
        agent.SetNodeEnd(7, c.stack, c.msg);
    }
    QVTraceData* tr = agent.trace;
    for (size_t i = 0; i < 3; ++i) {
        const QVNodeData* n = tr->nodes[i + 1];
        EXPECT_EQ(n->exception, cases[i].exception) << i;
        EXPECT_EQ(n->exception_stack, cases[i].exception ? cases[i].stack : "") << i;
        EXPECT_EQ(n->exception_msg, cases[i].exception ? cases[i].msg : "") << i;
    }
    closeAfter(1);
    ASSERT_TRUE(handedOver());
}

TEST_F(Tracer, PatternUriPlaceholderIsReplacedByTheUri) {
    for (const char* pattern : {"tcp/qvcsdk", "", "/orders/{id}"}) {
        agent.SetTraceStart(1, 2, 3);
        agent.trace->uri = "/orders/7";
        agent.trace->pattern_uri = pattern;
        closeAfter(1);
        auto t = handedOver();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pattern_uri, std::string(pattern) == "tcp/qvcsdk" ? "/orders/7" : pattern);
    }
}

// Ended from outside with calls still open: only listed nodes are counted, and the tracer is
// ready for the next trace.
TEST_F(Tracer, DirectTraceEndCountsOnlyListedNodes) {
    agent.SetTraceStart(1, 2, 3);
    open();          // 2
    closeAfter(50);  // kept
    open();          // 3, left open
    open();          // 4, left open
    EXPECT_EQ(agent.trace->node_count, 4);
    EXPECT_EQ(agent.SetTraceEnd(fakeNow + 5), 0);
    EXPECT_FALSE(agent.traceActive);
    EXPECT_TRUE(agent.nodeStack.empty());
    auto t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->children, (Children{{1, {2}}}));
    EXPECT_EQ(t->node_count, 1);
    EXPECT_EQ(t->resp_time, 55);
    EXPECT_EQ(t->nodes.size(), 4u);

    agent.SetTraceStart(1, 2, 3);
    EXPECT_EQ(agent.SetTraceEnd(fakeNow), 0);  // only the root open
    t = handedOver();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->children.empty());
    EXPECT_EQ(t->node_count, 0);

    // The next trace starts from identifier 1 again.
    agent.SetTraceStart(1, 2, 3);
    EXPECT_EQ(agent.nodeStack, (std::vector<int64_t>{1}));
    EXPECT_EQ(agent.nodeCounter, 2);
    closeAfter(1);
    ASSERT_TRUE(handedOver());
}

TEST_F(Tracer, SettingsAreTakenAtTraceStart) {
    configure(2, 0);
    agent.SetTraceStart(1, 2, 3);
    configure(500, 0);
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(open(), 0);  // budget of 2 still applies to this trace
    closeAfter(1);
    closeAfter(1);
    ASSERT_TRUE(handedOver());
    agent.SetTraceStart(1, 2, 3);
    EXPECT_EQ(agent.maxStacks, 500);
    closeAfter(1);
    ASSERT_TRUE(handedOver());
}

// What the JSON exporter writes of a handed-over trace: one node object per listed identifier,
// as many as node_count says (the TCP frame carries node_count as the number of entries).
size_t exportedNodes(QVTraceData* t) {
    std::string doc, s;
    getJsonString(doc, t, s, 0, 0, 0, s, s, 0, 0, 0, s, s, s, s, 0);
    size_t count = 0;
    for (size_t at = doc.find("\"nid\":"); at != std::string::npos; at = doc.find("\"nid\":", at + 1))
        ++count;
    return count;
}

TEST_F(Tracer, HandedOverTracesExportAsManyNodesAsTheyCount) {
    // Worked example, a sampled-out trace and one ended from outside with calls open.
    agent.SetTraceStart(1, 2, 3);
    open();
    open();
    describeTop(ServiceType::SQL, std::nullopt, "select");
    closeAfter(3);
    closeAfter(1);
    closeAfter(10);

    agent.SetTraceStart(1, 2, 3);
    open();
    closeAfter(50);
    agent.trace->sampling = 1;
    closeAfter(50);

    agent.SetTraceStart(1, 2, 3);
    open();
    closeAfter(50);
    open();
    agent.SetTraceEnd(fakeNow);

    const size_t expected[] = {2, 0, 1};
    for (size_t want : expected) {
        auto t = handedOver();
        ASSERT_TRUE(t);
        EXPECT_EQ(static_cast<size_t>(t->node_count), want);
        EXPECT_EQ(exportedNodes(t.get()), want);
    }
}

// A tracer destroyed with a trace open frees it (LSan checks); a handed-over one is not its own.
TEST(TracerLifetime, DestroyingATracerFreesOnlyAnOpenTrace) {
    auto* agent = new CAgent();
    agent->SetTraceStart(1, 2, 3);
    agent->SetNodeStart(1, 2, 3, 0, 0);
    delete agent;
}

}  // namespace
