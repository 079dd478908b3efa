// Trace records: initial values, vocabulary texts and what a trace frees when destroyed.
// Double frees and leaks in the destruction cases show up under the ASan/LSan run of this label.
#include <gtest/gtest.h>

#include "core/quorvelleagent.h"

using namespace QUORVELLE;

TEST(TraceRecord, FreshTraceHasDocumentedInitialValues) {
    QVTraceData t;
    // The same text acts as a placeholder at trace end: a pattern_uri equal to it is replaced by
    // the trace's uri, so changing this default affects more than the uri field. pattern_uri
    // itself starts empty.
    EXPECT_EQ(t.uri, "tcp/qvcsdk");
    EXPECT_EQ(t.client_ip, "127.0.0.1");
    EXPECT_EQ(t.service_type, "APPLICATION");
    EXPECT_EQ(t.service_name, "MAIN");
    // This parent reference is text, so its unset value is the string "-1"; the numeric ones below
    // use the number -1.
    EXPECT_EQ(t.span_id_from, "-1");
    EXPECT_EQ(t.user_agent, "defaultUserAgent");
    for (const std::string* empty :
         {&t.sip, &t.sn, &t.http_method, &t.pattern_uri, &t.oper_type, &t.type_from, &t.trace_id, &t.t_name})
        EXPECT_EQ(*empty, "");
    // The braced list needs a single element type, so fields that are not declared int64_t are
    // converted explicitly.
    for (int64_t minusOne : {int64_t(t.local_port), t.called_id, t.app_id_from, t.instance_id_from})
        EXPECT_EQ(minusOne, -1);
    for (int64_t zero : {int64_t(t.sport), t.coll_time, t.start_time_us, t.instance_id, int64_t(t.sampling),
                         t.resp_time, int64_t(t.http_code), t.t_id, int64_t(t.node_count)})
        EXPECT_EQ(zero, 0);
    EXPECT_FALSE(t.entry_recorded);
    EXPECT_TRUE(t.parameters.empty());
    EXPECT_TRUE(t.nodes.empty());
    EXPECT_TRUE(t.children.empty());
}

TEST(TraceRecord, FreshNodeAndExtensionAreEmpty) {
    QVNodeData n;
    EXPECT_FALSE(n.is_root);
    EXPECT_EQ(n.wall_time, 0);
    EXPECT_EQ(n.exception, 0);
    EXPECT_EQ(n.nid, 0);
    EXPECT_EQ(n.level, 0);
    // Null matters to the tracer: a node without an extension accepts children and can be pruned
    // when short, while one with an extension is kept whatever its duration.
    EXPECT_EQ(n.ext_info, nullptr);
    NodeExtInfo e;
    EXPECT_EQ(e.port, 0);
    EXPECT_EQ(e.service_type, "");
    EXPECT_TRUE(e.sql_info == nullptr && e.http_or_ws_info == nullptr && e.mq_info == nullptr &&
                e.entry_info == nullptr && e.task_info == nullptr);
}

// Compares each table with a literal list whose index is the enumerator's number, so inserting or
// reordering an enumerator fails here even if its text is still right.
TEST(Vocabulary, TablesHoldEveryRowUnderItsNumber) {
    CAgent agent;
    const std::vector<std::string> types = {"",     "APPLICATION", "SQL", "NOSQL", "RPC",
                                            "HTTP", "WS",          "MQ",  "TASK"};
    // Position is the expected number: TOMCAT is 0, MAIN is 20 and ELASTICSEARCH is 29. A new name
    // therefore belongs at the index its enumerator has, not simply where it reads best.
    const std::vector<std::string> names = {"TOMCAT",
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
    const std::vector<std::string> opers = {"CONSUMER", "PRODUCER", "PROVIDER"};

    // Equal sizes plus a hit for every index rule out extra rows as well as missing ones. The size
    // check is fatal, and at() throws on an absent key instead of inserting an empty row as
    // operator[] would.
    ASSERT_EQ(agent.serviceTypeMap.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(agent.serviceTypeMap.at(static_cast<ServiceType>(i)), types[i]) << i;
    ASSERT_EQ(agent.serviceNameMap.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(agent.serviceNameMap.at(static_cast<ServiceName>(i)), names[i]) << i;
    ASSERT_EQ(agent.operTypeMap.size(), opers.size());
    for (size_t i = 0; i < opers.size(); ++i)
        EXPECT_EQ(agent.operTypeMap.at(static_cast<OperType>(i)), opers[i]) << i;

    // Spot checks of enumerator spelling against the numbers.
    EXPECT_EQ(agent.serviceTypeMap.at(ServiceType::NONE), "");
    // The loop above already tied this text to 29, so finding it through the enumerator proves
    // that the enumerator is 29 too.
    EXPECT_EQ(agent.serviceNameMap.at(ServiceName::ELASTICSEARCH), "ELASTICSEARCH");
    EXPECT_EQ(agent.serviceNameMap.at(ServiceName::MAIN), "MAIN");
    EXPECT_EQ(agent.operTypeMap.at(OperType::PROVIDER), "PROVIDER");
}

// Overwrites the table row after a trace has taken its text. The trace must keep "MQ", since it
// can outlive the tracer whose table the text came from.
TEST(Vocabulary, StoredTextsAreCopies) {
    CAgent agent;
    QVTraceData t;
    t.service_type = agent.serviceTypeMap.at(ServiceType::MQ);
    agent.serviceTypeMap[ServiceType::MQ] = "changed";
    EXPECT_EQ(t.service_type, "MQ");
}

namespace {
// Builds a node with each kind of extension record attached, so one destruction reaches all the
// branches. Everything is allocated with new because the trace that receives the node frees it.
QVNodeData* nodeWithEverything(bool sharedLists) {
    auto* n = new QVNodeData();
    n->ext_info = new NodeExtInfo();
    auto* sql = n->ext_info->sql_info = new SqlInfo();
    sql->ps = new TextList{"GET a", "SET b x"};
    // With sharedLists both fields hold the same pointer, as the NoSQL recorders store it, and
    // freeing each field without comparing them would be a double free. Otherwise there are two
    // separate lists, and both have to be freed.
    sql->pattern_ps = sharedLists ? sql->ps : new TextList{"GET ?", "SET ? ?"};
    sql->ps_count = sql->pattern_ps_count = 2;
    sql->dbn = "db";
    n->ext_info->http_or_ws_info = new HttpOrWsInfo();
    n->ext_info->mq_info = new MQInfo();
    n->ext_info->entry_info = new EntryInfo();
    n->ext_info->task_info = new TaskInfo();
    return n;
}
}  // namespace

// A trace owns every node it opened, listed or not; null entries are skipped; one list shared by
// ps and pattern_ps is freed once; a pattern list without a statement list is freed too.
TEST(TraceRecord, DestructionFreesEverythingOnce) {
    // Allocated on the heap so that the delete at the end is the step under test. Nodes are pushed
    // in identifier order, so the entry at index 0 stands for identifier 1.
    auto* t = new QVTraceData();
    t->nodes.push_back(nodeWithEverything(/*sharedLists=*/true));
    t->nodes.push_back(nodeWithEverything(/*sharedLists=*/false));
    // A discarded root leaves such an empty slot in a real trace, so the destructor has to step
    // over null.
    t->nodes.push_back(nullptr);
    t->nodes.push_back(new QVNodeData());  // pruned: in no children list
    auto* patternOnly = new QVNodeData();
    patternOnly->ext_info = new NodeExtInfo();
    patternOnly->ext_info->sql_info = new SqlInfo();
    // ps keeps its initial null, so freeing the pattern list must not depend on a statement list
    // being present.
    patternOnly->ext_info->sql_info->pattern_ps = new TextList{"select ?"};
    t->nodes.push_back(patternOnly);
    // Lists identifiers 2 and 1 only, with the root last in its own list as the tracer leaves it.
    // The null slot and the last two nodes appear nowhere here, so a destructor that walked
    // children instead of nodes would leak the latter.
    t->children[1] = {2, 1};
    t->parameters["a"] = {"1", "2"};
    t->node_count = 2;
    delete t;
}
