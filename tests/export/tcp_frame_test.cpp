// The TCP frame byte for byte: header, root block, node entries, extension blocks, trailer, and the
// debug rendering that goes with it.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "FrameDecoder.h"  // the local collector's decoder (tools/collector)
#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvelletcpsend.h"
#include "core/qvjsondocument.h"

using namespace exporttest;
using jvmprobe::collector::Frame;
using QUORVELLE::QVPacketWriter;
using QUORVELLE::QVTcpDataSend;

namespace {

class TcpFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterNames(); }
    void TearDown() override { delete trace; }

    // Builds the frame of `trace` and returns its bytes.
    std::string Build(bool debug = false, std::string* json = nullptr) {
        ok = sender.BuildFrame(*packet, trace, id, /*appId=*/555, /*instanceId=*/666, debug, json);
        return std::string(packet->getData(), packet->getPos());
    }
    // The frame as the collector decodes it; it must be exactly one whole frame.
    Frame Decode(const std::string& bytes) {
        Frame f;
        auto r =
            jvmprobe::collector::decodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), f);
        EXPECT_EQ(r.status, jvmprobe::collector::DecodeStatus::Complete)
            << r.error << " at " << r.errorOffset;
        EXPECT_EQ(r.consumed, bytes.size());
        return f;
    }
    // The root block follows the 18-byte header and the host IP text; it is 246 bytes plus its
    // 29 texts and the parameters' entries.
    static size_t RootStart(const Frame& f) { return 18 + f.host_ip.size(); }
    static size_t RootEnd(const Frame& f) {
        size_t n = 246;
        for (const std::string* t : {&f.app_name,     &f.agent_version,    &f.type_from,
                                     &f.service_type, &f.service_name,     &f.oper_type,
                                     &f.trace_id,     &f.span_id_from,     &f.client_ip,
                                     &f.host_name,    &f.http_method,      &f.sip,
                                     &f.sn,           &f.t_name,           &f.uri,
                                     &f.custom,       &f.parent_task_name, &f.user_dir,
                                     &f.pattern_uri,  &f.physical_sip,     &f.busi_trace_id,
                                     &f.server_uri,   &f.save_policy,      &f.method_span_id_from,
                                     &f.pt_name,      &f.server_span_id,   &f.method_desc_parse,
                                     &f.user_agent,   &f.process_path}) {
            n += t->size();
        }
        for (const auto& p : f.parameters) {
            n += 2 + 4 + p.name.size();
            for (const auto& v : p.values) n += 4 + v.size();
        }
        return RootStart(f) + n;
    }
    std::string RootBlock(const std::string& bytes) {
        Frame f = Decode(bytes);
        return bytes.substr(RootStart(f), RootEnd(f) - RootStart(f));
    }

    QVTcpDataSend sender;
    std::unique_ptr<QVPacketWriter> packet{new QVPacketWriter()};
    QUORVELLE::QVIdentitySnapshot id = Identity();
    QUORVELLE::QVTraceData* trace = RootOnly();
    bool ok = false;
};

TEST_F(TcpFrame, HeaderIsStartByteTopicAndHostIp) {
    std::string b = Build();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ToHex(b.substr(0, 14)), ToHex(Hex("01 00 00 00 09 6A 61 76 61 54 6F 70 69 63")));
    EXPECT_EQ(ToHex(b.substr(14, 12)), ToHex(Hex("00 00 00 08") + "10.0.0.5"));
    EXPECT_EQ(b.substr(b.size() - 4), "!@#!");
}

TEST_F(TcpFrame, StringsAreLengthAndBytes) {
    std::string abc = "abc", empty, withZero("a\0b", 3);
    sender.writeBinaryToBuffer(*packet, abc);
    sender.writeBinaryToBuffer(*packet, empty);
    sender.writeBinaryToBuffer(*packet, withZero);
    EXPECT_EQ(ToHex(std::string(packet->getData(), packet->getPos())),
              ToHex(Hex("00 00 00 03 61 62 63  00 00 00 00  00 00 00 03 61 00 62")));
}

// Every field of the root block in order, with its exact encoding.
TEST_F(TcpFrame, RootBlockFieldByField) {
    trace->type_from = "tf";
    trace->service_type = "HTTP";
    trace->service_name = "TOMCAT";
    trace->oper_type = "CONSUMER";  // never sent in a frame
    trace->span_id_from = "sp";
    trace->app_id_from = 0x0102030405060708;
    trace->called_id = -1;
    trace->instance_id = 999;  // the sender's own instance id goes out instead
    trace->instance_id_from = 3;
    trace->client_ip = "1.2.3.4";
    trace->http_code = 70000;
    trace->local_port = -1;
    trace->http_method = "GET";
    trace->sampling = 0x10002;
    trace->sip = "10.0.0.5";
    trace->sn = "srv";
    trace->sport = 8080;
    trace->t_id = (int64_t(1) << 32) + 5;
    trace->t_name = "worker";
    trace->uri = "/buy";
    trace->resp_time = 1234;
    trace->pattern_uri = "/b*";
    trace->user_agent = "ua";
    std::string expected =
        Hex("00 00 00 00 00 00 00 09"     // agent_id
            "00 00 01 8B CF E5 68 7B"     // coll_time 1700000000123
            "00 00 00 07"                 // account_id
            "00 00 00 00 00 00 00 08") +  // host_id
        Hex("00 00 00 04") +
        "shop" + Hex("00 00 00 05") + "1.1.0" + Hex("00 00 00 02") + "tf" + Hex("00 00 00 04") + "HTTP" +
        Hex("00 00 00 06") + "TOMCAT" + Hex("00 00 00 00") + Hex("00 00 00 00 00 00 02 2B") +  // app_id 555
        Hex("00 00 00 07") + "trace-1" + Hex("00 00 00 02") + "sp" +
        Hex("01 02 03 04 05 06 07 08"  // app_id_from
            "FF FF FF FF FF FF FF FF"  // called_id
            "00 00 00 00 00 00 02 9A"  // instance_id 666
            "00 00 00 00 00 00 00 03"  // instance_id_from
            "00 00") +                 // vip_ids
        Hex("00 00 00 07") +
        "1.2.3.4" + Hex("00 00 00 00 00 00 00 00 00 00 00 00") +  // cpu mem_u mem_u_p
        Hex("00 00 00 06") + "host-a" +
        Hex("00 00  11 70  FF FF  00 00") +  // http_header, http_code, local_port, parameters
        Hex("00 00 00 03") + "GET" + Hex("00 02") + Hex("00 00 00 08") + "10.0.0.5" + Hex("00 00 00 03") +
        "srv" + Hex("1F 90  00 00  00 00 00 05") +  // sport, trans_ids, t_id
        Hex("00 00 00 06") + "worker" + Hex("00 00 00 04") + "/buy" + Hex("00 00 00 00 00 00 04 D2") +
        Hex("00 00 00 00") + Hex("00 00 00 06") + "parent" +
        Hex("FF FF FF FF FF FF FF FF") +  // custom, ptn, period
        Hex("00 00 00 04") + "/srv" + Hex("00 00 00 03") + "/b*" + Hex("00 00 00 08") + "10.0.0.6" +
        Hex("00 00 00 00 00 00 10 92  00 00") +  // process_jvm_id, class_trans_ids
        Hex("00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00") +
        Hex("00 00 00 05") + "false" + Hex("00 00 00 02") + "ua" + Hex("00 00 00 0D") + "/usr/bin/java";
    std::string b = Build();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ToHex(RootBlock(b)), ToHex(expected));
    // 246 fixed bytes plus the texts.
    size_t texts = 4 + 5 + 2 + 4 + 6 + 7 + 2 + 7 + 6 + 3 + 8 + 3 + 6 + 4 + 6 + 4 + 3 + 8 + 5 + 2 + 13;
    EXPECT_EQ(RootBlock(b).size(), 246 + texts);
}

TEST_F(TcpFrame, EmptyTraceIdIsGeneratedAndKept) {
    trace->trace_id.clear();
    Frame f = Decode(Build());
    EXPECT_EQ(f.trace_id.size(), 36u);
    EXPECT_EQ(trace->trace_id, f.trace_id);
}

TEST_F(TcpFrame, ParametersInNameOrderWithValueLists) {
    trace->parameters["b"] = {"1"};
    trace->parameters["a"] = {};
    std::string root = RootBlock(Build());
    std::string expected = Hex("00 02  00 00 00 00 00 01 61  00 01 00 00 00 01 31 00 00 00 01 62");
    EXPECT_NE(root.find(expected), std::string::npos) << ToHex(root);
}

// Lists longer than a 16-bit count can describe are cut so that the count matches what follows.
TEST_F(TcpFrame, OverlongListsAreCappedToTheirCount) {
    auto& values = trace->parameters["many"];
    values.assign(40000, "v");
    auto* node = trace->nodes[0];
    auto* sql = Ext(node)->sql_info = new QUORVELLE::SqlInfo();
    sql->ps = new QUORVELLE::TextList(33000, "select 1");
    sql->ps_count = 33000;
    sql->pattern_ps = Texts({"p"});
    sql->pattern_ps_count = 5;  // more than the list holds
    Frame f = Decode(Build());
    ASSERT_EQ(f.parameters.size(), 1u);
    EXPECT_EQ(f.parameters[0].values.size(), 32767u);
    EXPECT_EQ(f.parameters[0].name, "many");
    ASSERT_EQ(f.nodes.size(), 1u);
    EXPECT_EQ(f.nodes[0].ps.size(), 32767u);
    EXPECT_EQ(f.nodes[0].pattern_ps, std::vector<std::string>{"p"});
}

TEST_F(TcpFrame, ChildrenWalkRecomputesLevels) {
    AddNode(trace, 2, 21, 22, 23);
    AddNode(trace, 3, 21, 22, 23);
    AddNode(trace, 4, 21, 22, 23)->level = 9;  // stale level from the tracer
    trace->children.clear();
    trace->node_count = 0;
    List(trace, 1, {2, 3, 1});
    List(trace, 2, {4});
    Frame f = Decode(Build());
    ASSERT_EQ(f.node_count, 4);
    ASSERT_EQ(f.nodes.size(), 4u);
    int64_t expect[4][3] = {{2, 1, 2}, {3, 1, 2}, {1, 0, 1}, {4, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.nodes[i].nid, expect[i][0]) << i;
        EXPECT_EQ(f.nodes[i].pid, expect[i][1]) << i;
        EXPECT_EQ(f.nodes[i].level, expect[i][2]) << i;
    }
    EXPECT_EQ(trace->nodes[3]->level, 3);
    EXPECT_EQ(trace->nodes[0]->level, 1);
}

TEST_F(TcpFrame, NodeBlockBytes) {
    QVNodeData* n = trace->nodes[0];
    n->line_number = 42;
    n->start_time = 0x1122334455;
    n->wall_time = 77;
    n->exception = 1;
    n->exception_msg = "m";
    n->exception_stack = "st";
    std::string b = Build();
    Frame f = Decode(b);
    std::string expected =
        Hex("01  00 00 00 01") + "m" + Hex("00 00 00 02") + "st" + Hex("00 00 00 07") + "com.x.A" +
        Hex("00 00 00 03") + "run" +
        Hex("00 00 00 2A  00 00 00 11 22 33 44 55  00 00 00 00 00 00 00 01"
            "00 00 00 00 00 00 00 01  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01") +
        Hex("00 00 00 03") + "()V" +
        Hex("00 00 00 00 00 00 00 4D  00 00 00 00  00 00 00 02 2D 31  FF FF FF FF FF FF FF FF"
            "00");  // extension tag 0
    std::string entries = b.substr(RootEnd(f) + 4, b.size() - 4 - RootEnd(f) - 4);
    EXPECT_EQ(ToHex(entries), ToHex(expected));
    // 83 fixed bytes, 8 more with the exception texts, plus the tag.
    EXPECT_EQ(entries.size(), 83 + 7 + 3 + 3 + 8 + 1 + 2 + 1u);
}

TEST_F(TcpFrame, UnknownSymbolIsEmptyText) {
    trace->nodes[0]->class_name = 987654;
    Frame f = Decode(Build());
    EXPECT_EQ(f.nodes[0].class_name, "");
    EXPECT_EQ(f.nodes[0].method_name, "run");
}

// Which blocks follow the tag: the first present sub-record decides.
TEST_F(TcpFrame, ExtensionTagPrecedence) {
    struct Case {
        const char* name;
        bool sql, mq, http, entry, task;
        int tag;
    } cases[] = {
        {"none of the sub-records", false, false, false, false, false, 0},
        {"sql before mq", true, true, false, false, false, 1},
        {"mq before http", false, true, true, false, false, 2},
        {"http before entry", false, false, true, true, false, 3},
        {"entry only", false, false, false, true, false, 4},
        {"task only", false, false, false, false, true, 5},
    };
    for (const Case& c : cases) {
        delete trace;
        trace = RootOnly();
        auto* e = Ext(trace->nodes[0]);
        e->service_type = "SQL";
        e->service_name = "MYSQL";
        e->oper_type = "select";
        e->ip = "db";
        e->port = 70000;
        e->schema = "jdbc";
        if (c.sql) {
            e->sql_info = new QUORVELLE::SqlInfo();
            e->sql_info->dbn = "shopdb";
        }
        if (c.mq) {
            e->mq_info = new QUORVELLE::MQInfo();
            e->mq_info->uri = "mq://q";
            e->mq_info->span_id = "s1";
            e->mq_info->assumed_app_id = 5;
            e->mq_info->flow = -2;
        }
        if (c.http) {
            e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo();
            e->http_or_ws_info->uri = "http://x/y";
            e->http_or_ws_info->span_id = "s2";
            e->http_or_ws_info->assumed_app_id = 6;
        }
        if (c.entry) (e->entry_info = new QUORVELLE::EntryInfo())->uri = "not sent";
        if (c.task) (e->task_info = new QUORVELLE::TaskInfo())->uri = "job://j";
        std::string b = Build();
        Frame f = Decode(b);
        ASSERT_EQ(f.nodes.size(), 1u) << c.name;
        const jvmprobe::collector::FrameNode& n = f.nodes[0];
        EXPECT_EQ(n.ext_tag, c.tag) << c.name;
        // The entry after the node block: tag, then the blocks; the basic block is 22 bytes + texts.
        size_t basic = c.tag ? 22 + 3 + 5 + 6 + 2 + 4 : 0;
        size_t extra[] = {0, 8 + 6, 24 + 6 + 2, 16 + 10 + 2, 0, 4 + 7};
        size_t nodeBlock = 83 + 7 + 3 + 3;
        EXPECT_EQ(b.size(), RootEnd(f) + 4 + nodeBlock + 1 + basic + extra[c.tag] + 4) << c.name;
        if (c.tag) {
            EXPECT_EQ(n.port, 4464) << c.name;
            EXPECT_EQ(n.schema, "jdbc") << c.name;
        }
        if (c.tag == 2) {
            EXPECT_EQ(n.flow, -2);
        }
        if (c.tag == 3) {
            EXPECT_EQ(n.uri, "http://x/y");
        }
        if (c.tag == 5) {
            EXPECT_EQ(n.uri, "job://j");
        }
    }
}

// Each extension block as sent and as the debug rendering shows it: the bytes after the node block
// and the keys after the node's own, with values at the edges of their forms.
TEST_F(TcpFrame, ExtensionBlocksBytesAndRendering) {
    struct Case {
        const char* name;
        void (*fill)(QUORVELLE::NodeExtInfo*);
        const char* bytes;  // after the basic block, up to the trailer
        const char* json;   // after the basic block's keys
    };
    const Case cases[] = {
        {"sql",
         // the pattern count claims more than the list holds
         [](QUORVELLE::NodeExtInfo* e) {
             Sql(e, "d", Texts({"a", "bc"}), 2, Texts({"p"}), 5);
         },
         "00 00 00 01 64  00 02 00 00 00 01 61 00 00 00 02 62 63  00 01 00 00 00 01 70",
         R"("dbn":"d","ps":["a","bc"],"pattern_ps":["p"]})"},
        {"mq",
         // uri, span_id, assumed_app_id, flow
         [](QUORVELLE::NodeExtInfo* e) {
             e->mq_info = new QUORVELLE::MQInfo{"q", "s", -3, 0x123456789};
         },
         "00 00 00 01 71  00 00 00 01 73  FF FF FF FF FF FF FF FD  00 00 00 01 23 45 67 89",
         R"("uri":"q","span_id":"s","assumed_app_id":-3,"flow":4886718345})"},
        {"http",
         [](QUORVELLE::NodeExtInfo* e) {
             e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo{"u", "", -1};
         },
         "00 00 00 01 75  00 00 00 00  FF FF FF FF FF FF FF FF",
         R"("uri":"u","span_id":"","assumed_app_id":-1})"},
        {"entry", [](QUORVELLE::NodeExtInfo* e) { (e->entry_info = new QUORVELLE::EntryInfo())->uri = "x"; },
         "", "}"},
        {"task", [](QUORVELLE::NodeExtInfo* e) { (e->task_info = new QUORVELLE::TaskInfo())->uri = "t"; },
         "00 00 00 01 74", R"("uri":"t"})"},
    };
    for (const Case& c : cases) {
        delete trace;
        trace = RootOnly();
        trace->nodes[0]->wall_time = -5;
        auto* e = Ext(trace->nodes[0]);
        e->service_type = "T";
        e->service_name = "N";
        e->oper_type = "O";
        e->ip = "I";
        e->port = -70000;
        e->schema = "S";
        c.fill(e);
        std::string json;
        std::string b = Build(true, &json);
        std::string basic = Hex("00 00 00 01") + "T" + Hex("00 00 00 01") + "N" + Hex("00 00 00 01") + "O" +
                            Hex("00 00 00 01") + "I" + Hex("EE 90  00 00 00 01") + "S";
        std::string tail = basic + Hex(c.bytes) + "!@#!";
        ASSERT_GE(b.size(), tail.size()) << c.name;
        EXPECT_EQ(ToHex(b.substr(b.size() - tail.size())), ToHex(tail)) << c.name;
        std::string keys =
            std::string(R"("wall_time":"-5","class_method_trans":"0","method_span_id":"-1",)") +
            R"("async_stack_id":"-1","service_type":"T","service_name":"N","oper_type":"O",)" +
            R"("ip":"I","port":"-70000","schema":"S")" + (c.json[0] == '}' ? "" : ",") + c.json + "]}";
        ASSERT_GE(json.size(), keys.size()) << c.name;
        EXPECT_EQ(json.substr(json.size() - keys.size()), keys) << c.name;
    }
}

// The block writers of the sender's interface, each called on its own, write the node entry exactly
// as the frame carries it, and so do their debug twins.
TEST_F(TcpFrame, BlockWritersWriteTheFramesEntry) {
    using Writer = bool (QVTcpDataSend::*)(QVPacketWriter&, QUORVELLE::NodeExtInfo*);
    struct Case {
        const char* name;
        int8_t tag;
        Writer plain, debug;
    };
    const Case cases[] = {
        {"sql", 1, &QVTcpDataSend::writeExtinfoSqlData, &QVTcpDataSend::writeExtinfoSqlDataWithDebug},
        {"mq", 2, &QVTcpDataSend::writeExtinfoMQData, &QVTcpDataSend::writeExtinfoMQDataWithDebug},
        {"http", 3, &QVTcpDataSend::writeExtinfoHttpOrWsData,
         &QVTcpDataSend::writeExtinfoHttpOrWsDataWithDebug},
        {"task", 5, &QVTcpDataSend::writeExtinfoTaskData, &QVTcpDataSend::writeExtinfoTaskDataWithDebug},
    };
    for (const Case& c : cases) {
        delete trace;
        trace = RootOnly();
        QVNodeData* n = trace->nodes[0];
        n->exception = 1;
        n->exception_msg = "m";
        auto* e = Ext(n);
        e->service_type = "T";
        e->port = 80;
        switch (c.tag) {
            case 1:
                (e->sql_info = new QUORVELLE::SqlInfo())->ps = Texts({"a"});
                e->sql_info->ps_count = 1;
                break;
            case 2: (e->mq_info = new QUORVELLE::MQInfo())->flow = 3; break;
            case 3: (e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo())->uri = "h"; break;
            default: (e->task_info = new QUORVELLE::TaskInfo())->uri = "t"; break;
        }
        std::string frame = Build();
        for (bool debug : {false, true}) {
            QVPacketWriter entry;
            if (debug) {
                sender.writeChildNodeDataWithDebug(entry, n, 0, 1);
                entry.writeInt8(c.tag);
                sender.writeExtinfoBasicDataWithDebug(entry, e);
                (sender.*c.debug)(entry, e);
            } else {
                sender.writeChildNodeData(entry, n, 0, 1);
                entry.writeInt8(c.tag);
                sender.writeExtinfoBasicData(entry, e);
                (sender.*c.plain)(entry, e);
            }
            std::string bytes = std::string(entry.getData(), entry.getPos()) + "!@#!";
            ASSERT_GE(frame.size(), bytes.size()) << c.name;
            EXPECT_EQ(ToHex(frame.substr(frame.size() - bytes.size())), ToHex(bytes)) << c.name << debug;
        }
    }
}

TEST_F(TcpFrame, SqlBlockWithoutStatements) {
    auto* e = Ext(trace->nodes[0]);
    e->sql_info = new QUORVELLE::SqlInfo();
    e->sql_info->dbn = "db";
    e->sql_info->pattern_ps = Texts({"select ?", "x"});
    e->sql_info->pattern_ps_count = 2;
    std::string b = Build();
    std::string block = Hex("00 00 00 02") + "db" + Hex("00 00  00 02  00 00 00 08") + "select ?" +
                        Hex("00 00 00 01") + "x" + "!@#!";
    EXPECT_EQ(ToHex(b.substr(b.size() - block.size())), ToHex(block));
}

TEST_F(TcpFrame, SharedStatementListIsWrittenTwice) {
    auto* e = Ext(trace->nodes[0]);
    e->sql_info = new QUORVELLE::SqlInfo();
    e->sql_info->ps = e->sql_info->pattern_ps = Texts({"GET k"});
    e->sql_info->ps_count = e->sql_info->pattern_ps_count = 1;
    Frame f = Decode(Build());
    EXPECT_EQ(f.nodes[0].ps, std::vector<std::string>{"GET k"});
    EXPECT_EQ(f.nodes[0].pattern_ps, std::vector<std::string>{"GET k"});
}

TEST_F(TcpFrame, TraceWithoutNodesEndsWithCountAndTrailer) {
    trace->children.clear();
    trace->node_count = 0;
    std::string b = Build();
    EXPECT_EQ(ToHex(b.substr(b.size() - 8)), ToHex(Hex("00 00 00 00 21 40 23 21")));
    EXPECT_EQ(Decode(b).nodes.size(), 0u);
}

// A listed identifier without a node writes no entry; the count follows what was written so a
// reader never walks into the trailer.
TEST_F(TcpFrame, CountMatchesEntriesWhenANodeIsMissing) {
    AddNode(trace, 3, 21, 22, 23);
    List(trace, 1, {2, 3, 40});  // 2 is a null entry, 40 is out of range
    ASSERT_EQ(trace->node_count, 4);
    Frame f = Decode(Build());
    EXPECT_EQ(f.node_count, 2);
    ASSERT_EQ(f.nodes.size(), 2u);
    EXPECT_EQ(f.nodes[0].nid, 1);
    EXPECT_EQ(f.nodes[1].nid, 3);
}

// A frame that cannot fit the buffer is refused whole; the buffer is never overrun.
TEST_F(TcpFrame, FrameLargerThanTheBufferIsRefused) {
    trace->nodes[0]->exception = 1;
    trace->nodes[0]->exception_stack.assign(QVPacketWriter::kCapacity, 's');
    Build();
    EXPECT_FALSE(ok);
    EXPECT_LE(packet->getPos(), packet->getCapacity());
    // The next frame starts clean.
    trace->nodes[0]->exception_stack = "short";
    Frame f = Decode(Build());
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.nodes[0].exception_stack, "short");
}

TEST(PacketWriter, NeverWritesPastItsCapacity) {
    auto p = std::make_unique<QVPacketWriter>();
    std::string big(QVPacketWriter::kCapacity - 6, 'x');
    EXPECT_TRUE(p->writeRaw(big.data(), big.size()));
    EXPECT_TRUE(p->writeInt32(1));
    EXPECT_FALSE(p->writeInt32(2));  // 2 bytes left: nothing written
    EXPECT_EQ(p->getPos(), QVPacketWriter::kCapacity - 2);
    EXPECT_FALSE(p->writeInt8(1));  // an overflowed frame stays refused
    EXPECT_TRUE(p->overflowed());
    p->reset();
    EXPECT_TRUE(p->writeInt16(-1));
    EXPECT_EQ(std::string(p->getData(), 2), std::string("\xff\xff"));
}

// A finished frame is handed over whole; the writer goes on in the storage it is given back (or new
// storage), growing it when a frame needs more, and never touches a frame it handed over. A frame
// much smaller than the writer's storage leaves as a right-sized copy, so waiting frames never
// hold much more memory than their bytes.
TEST(PacketWriter, HandsFramesOverAndGoesOnInOtherStorage) {
    using QUORVELLE::QVFrameBytes;
    auto bytes = [](const QVFrameBytes& f) {
        return std::string(reinterpret_cast<char*>(f.data.get()), f.size);
    };
    auto p = std::make_unique<QVPacketWriter>();
    const std::string first(3 * QVPacketWriter::kInitialCapacity, 'a');  // grows on the way
    ASSERT_TRUE(p->writeRaw(first.data(), first.size()));
    QVFrameBytes none;
    QVFrameBytes a = p->TakeFrame(none);
    EXPECT_EQ(bytes(a), first);
    EXPECT_EQ(p->getPos(), 0u);

    const std::string alike(first.size(), 'c');
    ASSERT_TRUE(p->writeRaw(alike.data(), alike.size()));
    QVFrameBytes small = p->TakeFrame(a);  // goes on in a's storage
    EXPECT_EQ(bytes(small), alike);
    EXPECT_EQ(a.data, nullptr);

    const std::string second(QVPacketWriter::kCapacity, 'b');  // more than the storage it went on in
    EXPECT_TRUE(p->writeRaw(second.data(), second.size()));
    EXPECT_FALSE(p->writeInt8(1));
    EXPECT_EQ(std::string(p->getData(), p->getPos()), second);
    EXPECT_EQ(bytes(small), alike);

    p->reset();
    ASSERT_TRUE(p->writeInt16(7));
    QVFrameBytes unused;
    QVFrameBytes copy = p->TakeFrame(unused);  // 2 bytes in 1 MiB of storage
    EXPECT_EQ(bytes(copy), std::string("\x00\x07", 2));
    EXPECT_EQ(copy.capacity, 2u);
    EXPECT_EQ(p->getPos(), 0u);
}

// Debug frames carry exactly the bytes of plain frames; only the JSON rendering is added.
TEST_F(TcpFrame, DebugFrameHasThePlainBytes) {
    trace->t_id = (int64_t(1) << 32) + 5;
    AddNode(trace, 2, 21, 22, 23)->exception = 1;
    auto* e = Ext(trace->nodes[1]);
    e->sql_info = new QUORVELLE::SqlInfo();
    e->sql_info->ps = Texts({"select 1"});
    e->sql_info->ps_count = 1;
    List(trace, 1, {2});
    std::string plain = Build(false);
    std::string json;
    std::string debug = Build(true, &json);
    EXPECT_EQ(ToHex(debug), ToHex(plain));
    Frame f = Decode(debug);
    EXPECT_EQ(f.t_id, 5);
    EXPECT_EQ(f.period, -1);
    EXPECT_FALSE(json.empty());
}

TEST_F(TcpFrame, DebugRenderingKeysAndValueForms) {
    trace->t_id = (int64_t(1) << 32) + 5;
    trace->http_code = 70000;
    trace->called_id = -1;
    trace->parameters["q"] = {"x", "y"};
    QVNodeData* root = trace->nodes[0];
    root->line_number = 42;
    root->wall_time = 77;
    root->start_time = 1000;
    QVNodeData* child = AddNode(trace, 2, 21, 22, 23);
    child->exception = 1;
    child->exception_msg = "boom";
    child->exception_stack = "at x";
    auto* e = Ext(child);
    e->port = 3306;
    e->sql_info = new QUORVELLE::SqlInfo();
    e->sql_info->dbn = "db";
    e->sql_info->pattern_ps = Texts({"p"});
    e->sql_info->pattern_ps_count = 1;
    List(trace, 1, {2});
    std::string json;
    Build(true, &json);
    const char* expected =
        R"({"agent_id":9,"coll_time":1700000000123,"account_id":7,"host_id":8,"app_name":"shop",)"
        R"("agent_version":"1.1.0","type_from":"","service_type":"APPLICATION","service_name":"MAIN",)"
        R"("oper_type":"","app_id":555,"trace_id":"trace-1","span_id_from":"-1",)"
        R"("app_id_from":18446744073709551615,"called_id":18446744073709551615,"instance_id":666,)"
        R"("instance_id_from":18446744073709551615,"vip_ids":[],"client_ip":"127.0.0.1","cpu":"0",)"
        R"("mem_u":"0","mem_u_p":"0","host_name":"host-a","http_header":[],"http_code":70000,)"
        R"("local_port":-1,"parameters":[{"values":["x","y"],"name":"q"}],"http_method":"","sampling":0,)"
        R"("sip":"","sn":"","sport":0,"trans_ids":[],"t_id":4294967301,"t_name":"","uri":"tcp/qvcsdk",)"
        R"("resp_time":0,"custom":"","parent_task_name":"parent","period":"0","user_dir":"/srv",)"
        R"("pattern_uri":"","physical_sip":"10.0.0.6","process_jvm_id":4242,"class_trans_ids":[],)"
        R"("busi_trace_id":"","server_uri":"","save_policy":"","method_span_id_from":"","pt_id":"0",)"
        R"("pt_name":"","server_span_id":"","method_desc_parse":"false","user_agent":"defaultUserAgent",)"
        R"("process_path":"/usr/bin/java","maps":[)"
        R"({"exception":"0","class_name":"com.x.A","method_name":"run","line_number":42,"start_time":1000,)"
        R"("call_num":"1","nid":1,"pid":0,"level":1,"method_desc":"()V","wall_time":"77",)"
        R"("class_method_trans":"0","method_span_id":"-1","async_stack_id":"-1"},)"
        R"({"exception":"1","exception_msg":"boom","exception_stack":"at x","class_name":"com.x.B",)"
        R"("method_name":"call","line_number":0,"start_time":0,"call_num":"1","nid":2,"pid":1,"level":2,)"
        R"("method_desc":"(I)I","wall_time":"0","class_method_trans":"0","method_span_id":"-1",)"
        R"("async_stack_id":"-1","service_type":"","service_name":"","oper_type":"","ip":"","port":"3306",)"
        R"("schema":"","dbn":"db","ps":[],"pattern_ps":["p"]}]})";
    EXPECT_EQ(json, expected);
    // The next frame's rendering starts a new document.
    std::string second;
    Build(true, &second);
    rapidjson::Document d;
    d.Parse(second.c_str());
    EXPECT_FALSE(d.HasParseError());
}

}  // namespace

// Two senders (the exporter and, say, a second one an embedding runs) build debug frames at the
// same time: each rendering must be its own, whole and equal to the one built alone.
TEST(TcpFrameDebug, SendersRenderIndependently) {
    RegisterNames();
    constexpr int kFrames = 400;
    auto renderAlone = [] {
        QVTcpDataSend sender;
        std::unique_ptr<QVPacketWriter> packet(new QVPacketWriter());
        std::unique_ptr<QUORVELLE::QVTraceData> t(RootOnly());
        std::string json;
        sender.BuildFrame(*packet, t.get(), Identity(), 555, 666, true, &json);
        return json;
    };
    const std::string expected = renderAlone();
    ASSERT_FALSE(expected.empty());
    std::atomic<int> wrong{0};
    auto run = [&] {
        QVTcpDataSend sender;
        std::unique_ptr<QVPacketWriter> packet(new QVPacketWriter());
        std::unique_ptr<QUORVELLE::QVTraceData> t(RootOnly());
        std::string json;
        for (int i = 0; i < kFrames; ++i) {
            sender.BuildFrame(*packet, t.get(), Identity(), 555, 666, true, &json);
            if (json != expected) wrong++;
        }
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Symbol texts are kept across frames; a later InsertMethodNameToMap must still show in the next
// frame and document, whether it replaces a known text or gives a text to an identifier that had
// none. Each step changes the map, then both forms are built from the same trace.
TEST(TcpFrameNames, MapChangesShowInTheNextFrameAndDocument) {
    auto* app = QUORVELLE::QVAgentAPP::Instance();
    QVTcpDataSend sender;
    std::unique_ptr<QVPacketWriter> packet(new QVPacketWriter());
    std::unique_ptr<QUORVELLE::QVTraceData> t(RootOnly());
    t->nodes[0]->class_name = 9101;   // known from the start, replaced later
    t->nodes[0]->method_name = 9102;  // unknown at first, stored later
    app->InsertMethodNameToMap(9101, "com.first.Cls");
    auto id = Identity();
    struct Step {
        int64_t storeId;  // 0: no change before this step
        const char* text;
        const char* cls;
        const char* method;
    };
    const Step steps[] = {
        {0, nullptr, "com.first.Cls", ""},
        {0, nullptr, "com.first.Cls", ""},  // served from the cache
        {9101, "com.second.Cls", "com.second.Cls", ""},
        {9102, "handle", "com.second.Cls", "handle"},
        {9103, "unrelated", "com.second.Cls", "handle"},
    };
    for (const Step& s : steps) {
        if (s.storeId) app->InsertMethodNameToMap(s.storeId, s.text);
        ASSERT_TRUE(sender.BuildFrame(*packet, t.get(), id, 555, 666, false, nullptr));
        Frame f;
        jvmprobe::collector::decodeFrame(reinterpret_cast<const uint8_t*>(packet->getData()),
                                         packet->getPos(), f);
        ASSERT_EQ(f.nodes.size(), 1u);
        EXPECT_EQ(f.nodes[0].class_name, s.cls) << "after storing " << s.storeId;
        EXPECT_EQ(f.nodes[0].method_name, s.method) << "after storing " << s.storeId;
        std::string doc;
        QUORVELLE::getJsonString(doc, t.get(), id.hostIp, id.accountId, 555, 666, id.appName, id.hostName,
                                 id.hostId, id.agentId, int32_t(id.period), id.userDir, id.processPath,
                                 id.parentTaskName, id.physicalSip, id.processJvmId);
        std::string methodName = std::string(s.cls) + "." + s.method + "(0)";
        EXPECT_NE(doc.find("\"method_name\":\"" + methodName + "\""), std::string::npos) << doc;
    }
}

// The frame and the document of one trace list the same nodes in the same order with the same
// parent and level, however odd the trace's children map: one walk serves both.
TEST(TcpFrameAndDocument, ReportTheSameTree) {
    struct Case {
        const char* name;
        int32_t nodes;                 // nodes 1..n exist
        std::vector<int32_t> missing;  // ... except these (null entries)
        std::map<int32_t, std::vector<int32_t>> children;
    };
    const Case cases[] = {
        {"root last", 4, {}, {{1, {2, 3, 1}}, {2, {4}}}},
        {"deep chain", 5, {}, {{1, {1, 2}}, {2, {3}}, {3, {4}}, {4, {5}}}},
        {"null node listed", 4, {3}, {{1, {2, 3, 1}}, {3, {4}}}},
        {"identifier out of range", 2, {}, {{1, {2, 9, -1, 0, 1}}}},
        {"parent without a node", 6, {5}, {{1, {1}}, {5, {6}}}},
        {"root listed under another parent", 3, {}, {{2, {1, 3}}, {1, {2}}}},
    };
    auto id = Identity();
    for (const Case& c : cases) {
        std::unique_ptr<QUORVELLE::QVTraceData> t(new QUORVELLE::QVTraceData());
        t->trace_id = "tree";
        for (int32_t i = 1; i <= c.nodes; ++i) AddNode(t.get(), i, 11, 12, 13);
        for (int32_t m : c.missing) {
            delete t->nodes[m - 1];
            t->nodes[m - 1] = nullptr;
        }
        t->children = c.children;
        for (const auto& e : c.children) t->node_count += int32_t(e.second.size());

        QVTcpDataSend sender;
        std::unique_ptr<QVPacketWriter> packet(new QVPacketWriter());
        ASSERT_TRUE(sender.BuildFrame(*packet, t.get(), id, 555, 666, false, nullptr)) << c.name;
        Frame f;
        auto r = jvmprobe::collector::decodeFrame(reinterpret_cast<const uint8_t*>(packet->getData()),
                                                  packet->getPos(), f);
        ASSERT_EQ(r.status, jvmprobe::collector::DecodeStatus::Complete) << c.name << ": " << r.error;
        std::vector<std::array<int64_t, 3>> fromFrame, fromDocument;
        for (const auto& n : f.nodes) fromFrame.push_back({n.nid, n.pid, n.level});

        std::string doc;
        QUORVELLE::getJsonString(doc, t.get(), id.hostIp, id.accountId, 555, 666, id.appName, id.hostName,
                                 id.hostId, id.agentId, int32_t(id.period), id.userDir, id.processPath,
                                 id.parentTaskName, id.physicalSip, id.processJvmId);
        rapidjson::Document d;
        d.Parse(doc.c_str());
        ASSERT_FALSE(d.HasParseError()) << c.name;
        for (const auto& n : d["maps"].GetArray())
            fromDocument.push_back({n["nid"].GetInt(), n["pid"].GetInt(), n["level"].GetInt()});
        EXPECT_EQ(fromFrame, fromDocument) << c.name;
        EXPECT_FALSE(fromFrame.empty()) << c.name;
    }
}
