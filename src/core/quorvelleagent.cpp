/*
 * Builds a trace as a tree of timed calls and hands it to the application's queue when its root
 * ends. SetTraceStart opens the root; SetNodeStart and SetNodeEnd then push and pop identifiers on
 * nodeStack, and a node is linked into the trace's children map only as it ends. Short calls
 * without extension data are pruned on the way, while recorders attach details to the top node
 * through TopNodeExtInfo. traceStarted guards the trace pointer: once SetTraceEnd has run, the
 * trace belongs to the queue and must not be touched here.
 */
#include "core/quorvelleagent.h"

#include <atomic>
#include <climits>
#include <utility>

#include "core/quorvelleapp.h"
#include "util/timestamp.h"

namespace QUORVELLE {

// ---------------------------------------------------------------------------------------------
// Test seams

namespace {
std::atomic<tracerhooks::ClockFn> g_clock{nullptr};
// Atomic because traces are destroyed on the send thread while the hook may be set from another.
// Relaxed order is enough for the pointer itself; it publishes no other data the hook might need.
std::atomic<tracerhooks::TraceDestroyedFn> g_traceDestroyed{nullptr};
}  // namespace

void tracerhooks::SetClock(ClockFn fn) { g_clock.store(fn, std::memory_order_relaxed); }

int64_t tracerhooks::Now() {
    // Loaded once into a local, so a SetClock(nullptr) between the test and the call cannot lead
    // to a call through null.
    ClockFn fn = g_clock.load(std::memory_order_relaxed);
    return fn ? fn() : getCurrentTimeMicrosecond();
}

void tracerhooks::SetTraceDestroyedHook(TraceDestroyedFn fn) {
    g_traceDestroyed.store(fn, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Records

QV_DEFINE_RECORD_STORAGE(TextList)
QV_DEFINE_RECORD_STORAGE(SqlInfo)
QV_DEFINE_RECORD_STORAGE(HttpOrWsInfo)
QV_DEFINE_RECORD_STORAGE(MQInfo)
QV_DEFINE_RECORD_STORAGE(EntryInfo)
QV_DEFINE_RECORD_STORAGE(TaskInfo)
QV_DEFINE_RECORD_STORAGE(NodeExtInfo)
QV_DEFINE_RECORD_STORAGE(QVNodeData)
// A trace goes last, after everything it owned: its release makes the thread's collected releases
// take effect.
QV_DEFINE_RECORD_STORAGE_RELEASED_BY(QVTraceData, ReleaseAndFlush)

SqlInfo::~SqlInfo() {
    // A NoSQL call stores one list in both fields; it must be freed exactly once.
    delete ps;
    if (pattern_ps != nullptr && pattern_ps != ps) delete pattern_ps;
}

// Sub-records that were never created are null, and deleting null does nothing.
NodeExtInfo::~NodeExtInfo() {
    delete sql_info;
    delete http_or_ws_info;
    delete mq_info;
    delete entry_info;
    delete task_info;
}

QVNodeData::~QVNodeData() { delete ext_info; }

QVBasicData::QVBasicData() = default;

QVBasicData::~QVBasicData() { parameters.clear(); }

QVTraceData::QVTraceData() = default;

QVTraceData::~QVTraceData() {
    // The hook runs before the nodes are deleted, so it can still walk the whole trace. The loop
    // below also meets the null slot DiscardRoot leaves; children holds identifiers only and owns
    // no node.
    if (tracerhooks::TraceDestroyedFn hook = g_traceDestroyed.load(std::memory_order_relaxed)) hook(this);
    for (QVNodeData* node : nodes) delete node;
    nodes.clear();
    children.clear();
}

// ---------------------------------------------------------------------------------------------
// Tracer

CAgent::CAgent()
    : nodeCounter(1),
      traceActive(false),
      traceStarted(false),
      trace(nullptr),
      minMethodTime(0),
      maxStacks(500) {
    serviceTypeInit();
}

CAgent::~CAgent() {
    // An open trace still belongs to this tracer; a handed-over one belongs to the queue.
    if (traceStarted) delete trace;
}

// Each text's position is its enumerator's number, so the arrays must keep the order of the enums:
// REDIS is 7 and sits at index 7, and NONE maps to the empty text at index 0. A new enumerator
// needs its text at the same position, or later names shift. ParentTakesChildren looks texts up
// with at(), which throws on a missing key.
void CAgent::serviceTypeInit() {
    static const char* const kServiceTypes[] = {"",     "APPLICATION", "SQL", "NOSQL", "RPC",
                                                "HTTP", "WS",          "MQ",  "TASK"};
    static const char* const kServiceNames[] = {"TOMCAT",
                                                "WEBLOGIC",
                                                "WEBSPHERE",
                                                "MYSQL",
                                                "ORACLE",
                                                "SQLSERVER",
                                                "DB2",
                                                "REDIS",
                                                "MEMCACHED",
                                                "DUBBO",
                                                "THRIFT",
                                                "HTTPCLIENT",
                                                "HTTPURLCONNECTION",
                                                "ASYNCHTTPCLIENT",
                                                "AIX",
                                                "CXF",
                                                "ACTIVEMQ",
                                                "IBMMQ",
                                                "QUARTZ",
                                                "SPRINGSCHEDULE",
                                                "MAIN",
                                                "POSTGRESQL",
                                                "KAFKA",
                                                "ROCKETMQ",
                                                "RABBITMQ",
                                                "GATEWAY",
                                                "JETTY",
                                                "WILDFLY",
                                                "FEIGN",
                                                "ELASTICSEARCH"};
    static const char* const kOperTypes[] = {"CONSUMER", "PRODUCER", "PROVIDER"};

    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kServiceTypes / sizeof *kServiceTypes); ++i)
        serviceTypeMap.insert_or_assign(static_cast<ServiceType>(i), kServiceTypes[i]);
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kServiceNames / sizeof *kServiceNames); ++i)
        serviceNameMap.insert_or_assign(static_cast<ServiceName>(i), kServiceNames[i]);
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kOperTypes / sizeof *kOperTypes); ++i)
        operTypeMap.insert_or_assign(static_cast<OperType>(i), kOperTypes[i]);
}

int32_t CAgent::SetTraceStart(int64_t classId, int64_t methodId, int64_t signatureId) {
    // A start inside an open trace becomes an ordinary node. Its start time of 0 makes
    // SetNodeStart read the clock.
    if (traceStarted) return SetNodeStart(classId, methodId, signatureId, 0, 0);

    traceActive = true;
    traceStarted = true;
    QVAgentAPP* app = QVAgentAPP::Instance();
    // Both limits are copied for each trace: SetNodeEnd raises maxStacks as it prunes, so the next
    // trace must begin again from the application's value.
    minMethodTime = static_cast<int64_t>(app->minMethodTime.load(std::memory_order_relaxed));
    maxStacks = app->maxStacks.load(std::memory_order_relaxed);
    trace = new QVTraceData();
    const int64_t now = tracerhooks::Now();
    trace->start_time_us = now;
    trace->node_count = 0;
    // Microseconds to milliseconds: 1,700,000 becomes 1,700.
    trace->coll_time = now / 1000;
    nodeCounter = 1;
    nodeStack.clear();
    return SetNodeStart(classId, methodId, signatureId, 1, now);
}

// Needs a non-empty stack. It compares the texts stored in the extension record, so those must
// come from the same maps. A node without such a record, and the root whatever it serves, take
// children.
bool CAgent::ParentTakesChildren() const {
    const QVNodeData* parent = TopNode();
    const NodeExtInfo* ext = parent->ext_info;
    if (ext == nullptr || parent->is_root) return true;
    // Only calls that serve work (a job, an RPC served, a message consumed) have inner calls worth
    // tracing; outgoing calls are leaves of the tree.
    if (ext->service_type == serviceTypeMap.at(ServiceType::TASK)) return true;
    if (ext->service_type == serviceTypeMap.at(ServiceType::RPC))
        return ext->oper_type == operTypeMap.at(OperType::PROVIDER);
    if (ext->service_type == serviceTypeMap.at(ServiceType::MQ))
        return ext->oper_type == operTypeMap.at(OperType::CONSUMER);
    return false;
}

// Returns 0 when the node is refused. Nothing is pushed then, so a matching SetNodeEnd would close
// the enclosing call instead.
int32_t CAgent::SetNodeStart(int64_t classId, int64_t methodId, int64_t signatureId, int32_t isRoot,
                             int64_t startTime) {
    if (!traceStarted) return 1;
    if (isRoot == 0) {
        if (trace->sampling != 0) return 0;
        // The root counts towards the budget: with maxStacks at 500, identifiers 1 to 500 open and
        // 501 is refused until pruning raises the limit.
        if (nodeCounter > static_cast<int64_t>(maxStacks)) return 0;
        if (!ParentTakesChildren()) return 0;
    }

    QVNodeData* node = new QVNodeData();
    node->is_root = isRoot != 0;
    node->start_time = startTime > 0 ? startTime : tracerhooks::Now();
    node->class_name = static_cast<int32_t>(classId);
    node->method_name = static_cast<int32_t>(methodId);
    node->method_desc = static_cast<int32_t>(signatureId);
    // The append and the counter's increment must stay paired, since node n is looked up at
    // nodes[n - 1]. Pruned nodes keep their slots for the same reason.
    trace->nodes.push_back(node);
    trace->node_count += 1;
    nodeStack.push_back(nodeCounter);
    nodeCounter += 1;
    return 1;
}

void CAgent::SetNodeEnd(int32_t linenumber, std::string exceptionStack, std::string exceptionMsg) {
    if (!traceStarted || nodeStack.empty()) return;

    const int32_t id = static_cast<int32_t>(nodeStack.back());
    nodeStack.pop_back();
    QVNodeData* node = trace->nodes[id - 1];
    const int64_t now = tracerhooks::Now();
    node->wall_time = now - node->start_time;
    if (!exceptionStack.empty()) {
        node->exception = 1;
        node->exception_msg = std::move(exceptionMsg);
        node->exception_stack = std::move(exceptionStack);
    }
    node->line_number = linenumber;
    node->nid = id;
    // The node is already popped, so the root gets level 1 and a direct child, with only the root
    // left on the stack, gets 2.
    node->level = static_cast<int32_t>(nodeStack.size()) + 1;
    // The division brings the limit to the microseconds of wall_time, and the comparison is
    // strict: a limit of 2,000,000 gives 2,000, so 2,000 is too short and 2,001 is kept.
    const bool longEnough = node->wall_time > minMethodTime / 1000;

    if (node->is_root) {
        if (trace->sampling != 0 || maxStacks == 0)
            DiscardRoot(id);
        else
            trace->children[id].push_back(id);
        SetTraceEnd(now);
        return;
    }

    const int32_t parent = static_cast<int32_t>(nodeStack.back());
    // An extension record keeps even a very short call, so recorded SQL or HTTP calls are not lost
    // to pruning.
    if (longEnough || node->ext_info != nullptr) {
        trace->children[parent].push_back(id);
        return;
    }

    // Pruned: its kept descendants move up to the parent, and its budget slot is given back.
    auto below = trace->children.find(id);
    if (below != trace->children.end()) {
        // operator[] may insert the parent's entry, but a std::map insertion leaves the iterator
        // below valid. If node 3 under node 2 is pruned and had kept node 4, then 4 is now listed
        // under 2.
        std::vector<int32_t>& up = trace->children[parent];
        up.insert(up.end(), below->second.begin(), below->second.end());
        trace->children.erase(below);
    }
    // Saturate: an unlimited budget (the largest value) must not overflow into a negative one.
    if (maxStacks < INT32_MAX) maxStacks += 1;
    trace->node_count -= 1;
}

void CAgent::DiscardRoot(int32_t id) {
    // A sampled-out trace (or one with no node budget) leaves with its trace-level facts only.
    // The root's slot stays as a null entry so every other identifier still names its node, and
    // nothing is listed: kept nodes without their root would hang under an absent parent.
    delete trace->nodes[id - 1];
    trace->nodes[id - 1] = nullptr;
    trace->children.clear();
    trace->node_count = 0;
}

// Recounts from the lists: with the root still open and children[1] holding 2 and 3, the count
// drops from 3 to 2.
void CAgent::CorrectNodeCount() {
    int32_t listed = 0;
    for (const auto& entry : trace->children) listed += static_cast<int32_t>(entry.second.size());
    trace->node_count = listed;
}

// endTime must be in microseconds on the clock of tracerhooks::Now, as start_time_us is subtracted
// from it. When the root's SetNodeEnd calls this, the stack is already empty and no recount is
// needed.
int32_t CAgent::SetTraceEnd(int64_t endTime) {
    if (!traceStarted) return 0;

    trace->resp_time = endTime - trace->start_time_us;
    if (trace->pattern_uri == "tcp/qvcsdk") trace->pattern_uri = trace->uri;
    // Ended from outside with calls still open: those nodes are listed nowhere, so they must
    // not be counted either.
    if (!nodeStack.empty()) {
        CorrectNodeCount();
        nodeStack.clear();
    }
    // Last use of the trace: the send thread may destroy it from here on. The pointer is not
    // cleared, so clearing traceStarted is what keeps later calls and the destructor away from it.
    QVAgentAPP::Instance()->AppendDataToQueue(trace);
    nodeCounter = 1;
    traceActive = false;
    traceStarted = false;
    return 0;
}

QVNodeData* CAgent::TopNode() const { return trace->nodes[static_cast<int32_t>(nodeStack.back()) - 1]; }

// Creating the record has side effects: it exempts the node from pruning, and unless the node is
// the root, its service and operation type then decide whether inner calls are traced.
NodeExtInfo* CAgent::TopNodeExtInfo() {
    QVNodeData* node = TopNode();
    if (node->ext_info == nullptr) node->ext_info = new NodeExtInfo();
    return node->ext_info;
}

}  // namespace QUORVELLE
