// The JSON trace document of HTTP mode, key by key.
#include <gtest/gtest.h>

#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/qvjsondocument.h"

using namespace exporttest;

namespace {

// Builds a small trace, renders it with getJsonString and compares the text, whole or in
// fragments, so key order, spacing and escaping are all pinned. Symbol names are registered once
// for the suite; each test then changes its own root-only trace and calls Render for the whole
// document or Maps for the node array. The fixture owns the trace and frees it in TearDown, so a
// test that replaces it must delete the old one first. Rendering also writes to the trace: node
// levels are set from the child lists.
class JsonDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterNames(); }
    void TearDown() override { delete trace; }

    std::string Render() {
        // The leftover text shows that rendering replaces the string: if it appended instead, the
        // exact comparison in WholeDocument would fail.
        std::string out = "stale";
        QUORVELLE::getJsonString(out, trace, id.hostIp, id.accountId, 555, 666, id.appName, id.hostName,
                                 id.hostId, id.agentId, static_cast<int32_t>(id.period), id.userDir,
                                 id.processPath, id.parentTaskName, id.physicalSip, id.processJvmId);
        return out;
    }
    // The text of "maps".
    std::string Maps() {
        std::string doc = Render();
        size_t at = doc.find("\"maps\":");
        EXPECT_NE(at, std::string::npos);
        // Skips the 7 characters of the key and its colon, and leaves off the document's final
        // brace, so the result runs from "[" to "]". This holds only while "maps" is the last key.
        return doc.substr(at + 7, doc.size() - at - 8);
    }

    QUORVELLE::QVIdentitySnapshot id = Identity();
    QUORVELLE::QVTraceData* trace = RootOnly();
};

TEST_F(JsonDocument, WholeDocument) {
    trace->oper_type = "CONSUMER";
    // Rendered as an unsigned 64-bit number, so -1 comes out as 18446744073709551615.
    trace->called_id = -1;
    // Only the low 32 bits are rendered: 4294967296 + 5 comes out as 5.
    trace->t_id = (int64_t(1) << 32) + 5;
    trace->http_code = 200;
    // Stored as b then a but expected as a then b, so the output is ordered by name. A parameter
    // with no values still gets an empty array.
    trace->parameters["b"] = {"1", "2"};
    trace->parameters["a"] = {};
    QVNodeData* root = trace->nodes[0];
    root->line_number = 42;
    root->start_time = 1000;
    root->wall_time = 77;
    QVNodeData* child = AddNode(trace, 2, 21, 22, 23);
    child->exception = 1;
    child->exception_msg = "boom";
    // The quotes and the newline must come out as JSON escapes; in the raw string below they are a
    // backslash and a character.
    child->exception_stack = "at \"x\"\n";
    auto* e = Ext(child);
    e->service_type = "HTTP";
    e->service_name = "HTTPCLIENT";
    e->schema = "http";
    e->ip = "10.1.1.1";
    e->port = 80;
    e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo();
    e->http_or_ws_info->uri = "http://10.1.1.1/p";
    e->http_or_ws_info->span_id = "s";
    e->http_or_ws_info->assumed_app_id = -1;
    List(trace, 1, {2});
    // Fields the test leaves alone are pinned too, with their defaults. The root has exception 0
    // and carries neither exception text, and only the child, which has an extension, carries the
    // keys from "service_name" on.
    const char* expected =
        R"J({"agent_id":9,"coll_time":1700000000123,"account_id":7,"host_id":8,"app_name":"shop",)J"
        R"J("agent_version":"1.1.0","type_from":"","service_type":"APPLICATION","service_name":"MAIN",)J"
        R"J("oper_type":"CONSUMER","app_id":555,"trace_id":"trace-1","span_id_from":"-1",)J"
        R"J("app_id_from":18446744073709551615,"called_id":18446744073709551615,"instance_id":666,)J"
        R"J("instance_id_from":18446744073709551615,"vip_ids":[],"client_ip":"127.0.0.1","cpu":0,)J"
        R"J("mem_u":0,"mem_u_p":0,"host_name":"host-a","http_header":[],"http_code":200,"local_port":-1,)J"
        R"J("parameters":[{"values":[],"name":"a"},{"values":["1","2"],"name":"b"}],"http_method":"",)J"
        R"J("sampling":0,"sip":"","sn":"","sport":0,"trans_ids":[],"t_id":5,"t_name":"","uri":"tcp/qvcsdk",)J"
        R"J("resp_time":0,"custom":"","parent_task_name":"parent","period":-1,"user_dir":"/srv",)J"
        R"J("pattern_uri":"","physical_sip":"10.0.0.6","process_jvm_id":4242,"process_path":"/usr/bin/java",)J"
        R"J("class_trans_ids":[],"busi_trace_id":"","server_uri":"","save_policy":"",)J"
        R"J("method_span_id_from":"","pt_id":0,"pt_name":"","server_span_id":"","method_desc_parse":"false",)J"
        R"J("user_agent":"defaultUserAgent","maps":[)J"
        R"J({"exception":0,"method_name":"com.x.A.run(42)","start_time":1000,"call_num":1,"nid":1,"pid":0,)J"
        R"J("level":1,"method_desc":"()V","wall_time":77,"class_method_trans":0,"method_span_id":"-1"},)J"
        R"J({"exception":1,"exception_msg":"boom","exception_stack":"at \"x\"\n","method_name":"com.x.B.call(0)",)J"
        R"J("start_time":0,"call_num":1,"nid":2,"pid":1,"level":2,"method_desc":"(I)I","wall_time":0,)J"
        R"J("class_method_trans":0,"method_span_id":"-1","service_name":"HTTPCLIENT","service_type":"HTTP",)J"
        R"J("oper_type":"","schema":"http","ip":"10.1.1.1","port":80,"uri":"http://10.1.1.1/p","span_id":"s",)J"
        R"J("assumed_app_id":18446744073709551615}]})J";
    EXPECT_EQ(Render(), expected);
}

TEST_F(JsonDocument, EmptyChildrenAndEmptyTraceId) {
    // The root stays in the node list, but nodes are written by way of the child lists, so none
    // appears.
    trace->children.clear();
    trace->trace_id.clear();
    std::string doc = Render();
    EXPECT_NE(doc.find(R"J("trace_id":"",)J"), std::string::npos);
    EXPECT_EQ(doc.substr(doc.size() - 10), R"J("maps":[]})J");
    // Rendering must not fill in an id on the trace itself.
    EXPECT_TRUE(trace->trace_id.empty());
}

TEST_F(JsonDocument, UnknownSymbolsGiveEmptyTexts) {
    // No text is known for these three ids. Each lookup gives an empty text while the dot and the
    // line number stay, hence ".(42)".
    trace->nodes[0]->class_name = 999001;
    trace->nodes[0]->method_name = 999002;
    trace->nodes[0]->method_desc = 999003;
    trace->nodes[0]->line_number = 42;
    std::string maps = Maps();
    EXPECT_NE(maps.find(R"J("method_name":".(42)")J"), std::string::npos) << maps;
    EXPECT_NE(maps.find(R"J("method_desc":"")J"), std::string::npos) << maps;
}

// Which extension keys a node carries, case by case.
TEST_F(JsonDocument, ExtensionKeys) {
    // The keys every extension starts with, written even when empty. The closing brace is left to
    // each row's tail, since a sub-record adds its keys before it.
    const char* basic =
        R"J("service_name":"","service_type":"","oper_type":"","schema":"","ip":"","port":0)J";
    struct Case {
        const char* name;
        void (*fill)(QUORVELLE::NodeExtInfo*);
        std::string tail;
    } cases[] = {
        {"no sub-record", [](QUORVELLE::NodeExtInfo*) {}, std::string(basic) + "}"},
        {"sql with both lists",
         [](QUORVELLE::NodeExtInfo* e) {
             Sql(e, "db", Texts({"s1", "s2"}), 2, Texts({"p1", "p2"}), 2);
         },
         std::string(basic) + R"J(,"dbn":"db","ps":["s1","s2"],"pattern_ps":["p1","p2"]})J"},
        {"sql without ps",
         [](QUORVELLE::NodeExtInfo* e) {
             // With no ps set, its key is left out rather than written as an empty array, while an
             // empty dbn is still written.
             e->sql_info = new QUORVELLE::SqlInfo();
             e->sql_info->pattern_ps = Texts({"p1"});
             e->sql_info->pattern_ps_count = 1;
         },
         std::string(basic) + R"J(,"dbn":"","pattern_ps":["p1"]})J"},
        {"mq before http",
         [](QUORVELLE::NodeExtInfo* e) {
             e->mq_info = new QUORVELLE::MQInfo();
             e->mq_info->uri = "q";
             e->mq_info->flow = 3;
             // Both sub-records are present and only the MQ one is written; a change of precedence
             // would bring this uri into the output.
             e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo();
             e->http_or_ws_info->uri = "not rendered";
         },
         std::string(basic) + R"J(,"uri":"q","span_id":"","assumed_app_id":0,"flow":3})J"},
        {"entry uri",
         [](QUORVELLE::NodeExtInfo* e) {
             e->entry_info = new QUORVELLE::EntryInfo();
             e->entry_info->uri = "/in";
         },
         std::string(basic) + R"J(,"uri":"/in"})J"},
        {"task uri",
         [](QUORVELLE::NodeExtInfo* e) {
             e->task_info = new QUORVELLE::TaskInfo();
             e->task_info->uri = "job";
         },
         std::string(basic) + R"J(,"uri":"job"})J"},
    };
    for (const Case& c : cases) {
        // Each row needs a trace without the previous row's extension. The last one is left for
        // TearDown to free.
        delete trace;
        trace = RootOnly();
        c.fill(Ext(trace->nodes[0]));
        std::string maps = Maps();
        // The match starts at the last plain node key and runs to the end of the array, so an
        // extra key before, between or after the expected ones fails the row.
        std::string expected = std::string(R"J("method_span_id":"-1",)J") + c.tail + "]";
        // Guards the subtraction below, which is unsigned and would wrap if the output were
        // shorter than expected.
        ASSERT_GE(maps.size(), expected.size()) << c.name;
        EXPECT_EQ(maps.substr(maps.size() - expected.size()), expected) << c.name;
    }
}

TEST_F(JsonDocument, NodeWithoutExtensionEndsWithSpanId) {
    std::string maps = Maps();
    EXPECT_EQ(maps.substr(maps.size() - 23), R"J("method_span_id":"-1"}])J");
}

TEST_F(JsonDocument, LevelsFollowTheTree) {
    AddNode(trace, 2, 21, 22, 23);
    // A wrong level on purpose: rendering has to replace 7 with 3, the depth found from the lists.
    AddNode(trace, 3, 21, 22, 23)->level = 7;
    trace->children.clear();
    // A list may name its own node to place it among its children. Node 1 comes after its child
    // here and list 2 follows, so the order is 2, 1, 3 while the levels are 2, 1, 3 by depth.
    List(trace, 1, {2, 1});
    List(trace, 2, {3});
    std::string maps = Maps();
    size_t n2 = maps.find(R"J("nid":2,"pid":1,"level":2)J");
    size_t n1 = maps.find(R"J("nid":1,"pid":0,"level":1)J");
    size_t n3 = maps.find(R"J("nid":3,"pid":2,"level":3)J");
    EXPECT_TRUE(n2 < n1 && n1 < n3) << maps;
    EXPECT_EQ(trace->nodes[2]->level, 3);
}

TEST_F(JsonDocument, TextsEndAtAZeroByte) {
    // The explicit length keeps the zero byte and the "b" in the string; without it the
    // constructor would stop at the zero and the test would show nothing.
    trace->uri = std::string("/a\0b", 4);
    EXPECT_NE(Render().find(R"J("uri":"/a",)J"), std::string::npos);
}

}  // namespace
