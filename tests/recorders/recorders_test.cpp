// The framework recorders that take no Java arrays, family by family, as tables of cases: what
// each writes into the open trace and onto the node on top of the stack, what it leaves alone,
// whether the tracer then lets children open under that node, and the log line it writes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeJni.h"
#include "RecorderFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"

using namespace QUORVELLE;
using recorderstest::InfoLine;
using recorderstest::OpenTrace;

namespace {

// ---------------------------------------------------------------------------------------------
// Server entries

struct EntryArgs {
    // The values of each type differ from one another, so two arguments swapped on the way into
    // the trace fail a comparison: sport is 8080 and localport 18080, the three ids from the
    // caller are 11, 12 and 13. Member order matters too, because the consumer test fills this
    // struct by position.
    std::string uri = "/orders/7";
    std::string sn = "shop-01";
    int32_t sport = 8080;
    int32_t localport = 18080;
    std::string httpmethod = "POST";
    std::string clientip = "10.1.2.3";
    std::string traceId = "tr-1";
    int64_t instanceId = 77;
    std::string typeFrom = "JAVA";
    // Zero leaves the choice about child nodes to the recorder. A nonzero value stops further
    // nodes, which would hide what the takesChild checks are meant to show.
    int32_t sampling = 0;
    int64_t appIdFrom = 11;
    int64_t instanceIdFrom = 12;
    int64_t calledId = 13;
    std::string spanIdFrom = "sp-9";
};

using EntryRecorder = void (CAgent::*)(std::string, std::string, int32_t, int32_t, std::string, std::string,
                                       std::string, int64_t, std::string, int32_t, int64_t, int64_t, int64_t,
                                       std::string);

// Calls through a member pointer, so one set of arguments can drive any recorder with this
// signature. The strings are passed by value, which leaves the struct intact for comparison with
// the trace afterwards.
void callEntry(CAgent& agent, EntryRecorder recorder, const EntryArgs& a) {
    (agent.*recorder)(a.uri, a.sn, a.sport, a.localport, a.httpmethod, a.clientip, a.traceId, a.instanceId,
                      a.typeFrom, a.sampling, a.appIdFrom, a.instanceIdFrom, a.calledId, a.spanIdFrom);
}

// Covers the fourteen facts that entry recorders and queue consumers store alike. The sip, the
// pattern, the response code and the three text labels are left out because they depend on the
// recorder, so each test checks them itself. EXPECT rather than ASSERT lets one run report several
// wrong fields.
void expectEntryFields(const QVTraceData& t, const EntryArgs& a) {
    EXPECT_EQ(t.uri, a.uri);
    EXPECT_EQ(t.sn, a.sn);
    EXPECT_EQ(t.sport, a.sport);
    EXPECT_EQ(t.local_port, a.localport);
    EXPECT_EQ(t.http_method, a.httpmethod);
    EXPECT_EQ(t.client_ip, a.clientip);
    EXPECT_EQ(t.trace_id, a.traceId);
    EXPECT_EQ(t.instance_id, a.instanceId);
    EXPECT_EQ(t.type_from, a.typeFrom);
    EXPECT_EQ(t.sampling, a.sampling);
    EXPECT_EQ(t.app_id_from, a.appIdFrom);
    EXPECT_EQ(t.instance_id_from, a.instanceIdFrom);
    EXPECT_EQ(t.called_id, a.calledId);
    EXPECT_EQ(t.span_id_from, a.spanIdFrom);
}

// The same three labels exist on the trace and on the node's extension, and a recorder may set
// them on one and not the other, so a case can carry one set for each.
struct Texts3 {
    const char* type;
    const char* name;
    const char* oper;
};

// A template because the trace and the node extension are different types that share these three
// member names.
template <class Record>
void expectTexts(const Record& r, const Texts3& want) {
    EXPECT_EQ(r.service_type, want.type);
    EXPECT_EQ(r.service_name, want.name);
    EXPECT_EQ(r.oper_type, want.oper);
}

// Rows are filled by position, so a member inserted in the middle shifts the later values of each
// row in the table below.
struct EntryCase {
    const char* label;
    EntryRecorder recorder;
    Texts3 traceTexts;  // "PRESET" where the operation stays untouched
    Texts3 nodeTexts;
    // True expects the server name to be copied into sip, so "shop-01" with the default arguments;
    // false expects sip to stay empty.
    bool sipFromSn;
    const char* patternUri;  // after the call; the trace starts with "preset"
    int32_t httpCode;        // after the call; the trace starts with 0
    bool entryRecorded;
    bool nodeTakesChildren;
    // Compared as a whole: an empty list means the recorder must log nothing, and an extra line
    // fails as well as a missing one.
    std::vector<std::string> log;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failure output
// instead of the raw bytes of the struct. It has to stay in the same namespace as the type for
// that to work.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

// GoogleTest builds a new fixture object for each case, so values preset on the trace or node by
// one recorder do not reach the next.
class EntryRecorders : public OpenTrace, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryRecorders, WriteEntryFactsVocabularyAndTopNode) {
    const EntryCase& c = GetParam();
    // The presets separate "left alone" from "written as empty". Tomcat must leave pattern_uri at
    // "preset" while Jetty must turn it into an empty string; without the preset both would look
    // the same.
    trace().oper_type = "PRESET";
    trace().pattern_uri = "preset";
    // Attached before the call so the recorder meets a node that already has an extension. The
    // address is kept to prove that the recorder fills that object and does not put another in its
    // place.
    top().ext_info = new NodeExtInfo();
    NodeExtInfo* existing = top().ext_info;
    existing->oper_type = "PRESET";

    EntryArgs args;
    callEntry(tracer, c.recorder, args);

    expectEntryFields(trace(), args);
    expectTexts(trace(), c.traceTexts);
    EXPECT_EQ(trace().sip, c.sipFromSn ? args.sn : "");
    EXPECT_EQ(trace().pattern_uri, c.patternUri);
    EXPECT_EQ(trace().http_code, c.httpCode);
    EXPECT_EQ(trace().entry_recorded, c.entryRecorded);
    // Compared by address and with ASSERT, since the checks that follow are meaningful only if
    // they read the extension that carried the "PRESET" operation.
    ASSERT_EQ(top().ext_info, existing) << "the node's extension is reused, not replaced";
    expectTexts(ext(), c.nodeTexts);
    // The label is a plain character pointer; the std::string on the right makes this compare the
    // text and not two addresses.
    if (c.nodeTexts.type == std::string("RPC")) {
        // A served RPC names its own endpoint on the node, and no entry mark.
        EXPECT_EQ(ext().ip, args.sn);
        // The node must carry the served port, 8080 by default, and not the local port 18080,
        // which belongs to the trace alone here.
        EXPECT_EQ(ext().port, args.sport);
        ASSERT_NE(ext().http_or_ws_info, nullptr);
        EXPECT_EQ(ext().http_or_ws_info->uri, args.uri);
        EXPECT_EQ(ext().entry_info, nullptr);
    } else {
        // For the web servers the entry mark is the presence of entry_info itself. Its uri stays
        // empty because the address of the request is kept on the trace.
        ASSERT_NE(ext().entry_info, nullptr);
        EXPECT_EQ(ext().entry_info->uri, "");
        EXPECT_EQ(ext().ip, "");
        EXPECT_EQ(ext().http_or_ws_info, nullptr);
    }
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(takesChild(), c.nodeTakesChildren);
}

// Rows differ in small ways that must not be evened out. Jetty clears the pattern and moves the
// response code from 0 to 200; WildFly clears the pattern too, but leaves the code at 0 and sets
// entry_recorded; Tomcat alone copies sn into sip and logs. DubboProvider is the one row whose
// node stays open to children, and the one that replaces the "PRESET" operation.
INSTANTIATE_TEST_SUITE_P(Family, EntryRecorders,
                         ::testing::Values(EntryCase{"Tomcat",
                                                     &CAgent::SetTomcatPlugin,
                                                     {"APPLICATION", "TOMCAT", "PRESET"},
                                                     {"APPLICATION", "TOMCAT", "PRESET"},
                                                     true,
                                                     "preset",
                                                     0,
                                                     false,
                                                     false,
                                                     InfoLine("SetTomcatPlugin entered")},
                                           EntryCase{"Jetty",
                                                     &CAgent::SetJettyPlugin,
                                                     {"APPLICATION", "JETTY", "PRESET"},
                                                     {"APPLICATION", "JETTY", "PRESET"},
                                                     false,
                                                     "",
                                                     200,
                                                     false,
                                                     false,
                                                     {}},
                                           EntryCase{"Wildfly",
                                                     &CAgent::SetWildflyPlugin,
                                                     {"APPLICATION", "WILDFLY", "PRESET"},
                                                     {"APPLICATION", "WILDFLY", "PRESET"},
                                                     false,
                                                     "",
                                                     0,
                                                     true,
                                                     false,
                                                     {}},
                                           EntryCase{"Gateway",
                                                     &CAgent::setGatewayApplicationPlugin,
                                                     {"APPLICATION", "GATEWAY", "PRESET"},
                                                     {"APPLICATION", "GATEWAY", "PRESET"},
                                                     false,
                                                     "preset",
                                                     0,
                                                     false,
                                                     false,
                                                     {}},
                                           EntryCase{"DubboProvider",
                                                     &CAgent::SetDubboProviderPlugin,
                                                     {"RPC", "DUBBO", "PROVIDER"},
                                                     {"RPC", "DUBBO", "PROVIDER"},
                                                     false,
                                                     "preset",
                                                     0,
                                                     false,
                                                     true,
                                                     {}}),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                             // The label becomes the last part of the test name, as in
                             // Family/EntryRecorders.WriteEntryFactsVocabularyAndTopNode/Tomcat.
                             // Labels must therefore be unique within a table and made of letters
                             // and digits, without spaces or dashes.
                             return std::string(info.param.label);
                         });

// Which call of a trace's entries stands: WildFly keeps its first, Jetty keeps its last, and
// nothing overwrites an entry WildFly recorded.
struct EntrySequenceCase {
    const char* label;
    std::vector<EntryRecorder> calls;  // each with its position as uri suffix and port
    const char* uri;                   // the trace's uri after the sequence
    const char* serviceName;
};
void PrintTo(const EntrySequenceCase& c, std::ostream* os) { *os << c.label; }

class EntrySequences : public OpenTrace, public ::testing::WithParamInterface<EntrySequenceCase> {};

// All calls land on the same trace and the same top node, because nothing is opened or closed
// between them. The uri that remains at the end then tells which call was the last to write.
TEST_P(EntrySequences, DecideWhichEntryStands) {
    const EntrySequenceCase& c = GetParam();
    for (size_t i = 0; i < c.calls.size(); ++i) {
        EntryArgs args;
        // Counting starts at 1 for readable results: the second call has i = 1 and writes "/call2"
        // with port 2.
        args.uri = "/call" + std::to_string(i + 1);
        args.sport = static_cast<int32_t>(i + 1);
        callEntry(tracer, c.calls[i], args);
    }
    EXPECT_EQ(trace().uri, c.uri);
    EXPECT_EQ(trace().service_name, c.serviceName);
    // Trace and node must agree. A recorder that steps back has to leave both alone, or the node
    // would name one server and the trace another.
    EXPECT_EQ(ext().service_name, c.serviceName);
}

// After WildFly, a second WildFly call and a Jetty call step back, so "/call1" stands. Tomcat does
// not, and its "/call2" replaces the WildFly entry. In the reverse order WildFly does replace
// Jetty, since Jetty leaves no mark that an entry was recorded.
INSTANTIATE_TEST_SUITE_P(
    JettyAndWildfly, EntrySequences,
    ::testing::Values(
        EntrySequenceCase{
            "WildflyTwice", {&CAgent::SetWildflyPlugin, &CAgent::SetWildflyPlugin}, "/call1", "WILDFLY"},
        EntrySequenceCase{
            "JettyTwice", {&CAgent::SetJettyPlugin, &CAgent::SetJettyPlugin}, "/call2", "JETTY"},
        EntrySequenceCase{
            "JettyAfterWildfly", {&CAgent::SetWildflyPlugin, &CAgent::SetJettyPlugin}, "/call1", "WILDFLY"},
        EntrySequenceCase{
            "WildflyAfterJetty", {&CAgent::SetJettyPlugin, &CAgent::SetWildflyPlugin}, "/call2", "WILDFLY"},
        EntrySequenceCase{
            "TomcatAfterWildfly", {&CAgent::SetWildflyPlugin, &CAgent::SetTomcatPlugin}, "/call2", "TOMCAT"}),
    [](const ::testing::TestParamInfo<EntrySequenceCase>& info) { return std::string(info.param.label); });

// Jetty has already written 200 when SetRespCode runs, so reading 404 shows that the default gives
// way to a code reported later in the request.
TEST_F(OpenTrace, LaterResponseCodeReplacesJettysDefault) {
    callEntry(tracer, &CAgent::SetJettyPlugin, EntryArgs{});
    tracer.SetRespCode(404);
    EXPECT_EQ(trace().http_code, 404);
}

// The node a Tomcat entry describes refuses children even without sampling, so a refusal there
// would prove nothing. The test closes that node first and then asks for a new one under the root,
// where the expected 0 can come only from sampling.
TEST_F(OpenTrace, SampledEntryStopsFurtherChildNodes) {
    EntryArgs args;
    args.sampling = 1;
    callEntry(tracer, &CAgent::SetTomcatPlugin, args);
    tracer.SetNodeEnd(0, "", "");  // back on the root, which takes children otherwise
    EXPECT_EQ(tracer.SetNodeStart(7, 8, 9, 0, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Message queues

struct MqArgs {
    // The first group describes the consumer's entry and goes to the trace; scheme, ip, port,
    // flow, spanId and assumedAppId describe the message call and go to the node. Lookalikes
    // differ on purpose: sport is 9092 and port 9093, spanId is "span-3" and spanIdFrom "from-4".
    std::string sn = "broker-host";
    int32_t sport = 9092;
    std::string httpMethod = "POLL";
    int32_t localPort = 40000;
    std::string clientIp = "10.0.0.5";
    std::string uri = "orders-topic";
    std::string scheme = "kafka";
    std::string ip = "10.0.0.9";
    int32_t port = 9093;
    int64_t flow = 4096;
    std::string spanId = "span-3";
    int64_t assumedAppId = 505;
    std::string traceId = "tr-mq";
    std::string typeFrom = "MQ";
    int32_t sampling = 0;
    int64_t appIdFrom = 21;
    int64_t instanceIdFrom = 22;
    int64_t calledId = 23;
    std::string spanIdFrom = "from-4";
    int64_t instanceId = 24;
};

using ConsumerRecorder = void (CAgent::*)(JNIEnv*, std::string, int32_t, std::string, int32_t, std::string,
                                          std::string, std::string, std::string, int32_t, int64_t,
                                          std::string, int64_t, std::string, std::string, int32_t, int64_t,
                                          int64_t, int64_t, std::string, int64_t);
using ProducerRecorder = void (CAgent::*)(JNIEnv*, std::string, int64_t, std::string, std::string,
                                          std::string, int32_t, int64_t);

// One row holds both directions of a broker, since they share the service name and differ in
// operation, log line and effect on child nodes.
struct MqCase {
    const char* label;
    ConsumerRecorder consumer;
    ProducerRecorder producer;
    const char* serviceName;
    // Both log texts in the table end with a space. They are matched exactly, so trimming them
    // breaks the comparison.
    const char* consumerLog;
    const char* producerLog;
};
void PrintTo(const MqCase& c, std::ostream* os) { *os << c.label; }

class MqRecorders : public OpenTrace, public ::testing::WithParamInterface<MqCase> {
protected:
    // Producer and consumer store the message call in the same fields, so both tests share this
    // check. An ASSERT in a helper returns from the helper alone; the calling test still goes on
    // to its own remaining checks.
    void expectCall(const MqArgs& a) {
        EXPECT_EQ(ext().schema, a.scheme);
        EXPECT_EQ(ext().ip, a.ip);
        EXPECT_EQ(ext().port, a.port);
        // Guards the reads below, which would otherwise go through a null pointer when a recorder
        // left out the queue details.
        ASSERT_NE(ext().mq_info, nullptr);
        EXPECT_EQ(ext().mq_info->uri, a.uri);
        EXPECT_EQ(ext().mq_info->flow, a.flow);
        EXPECT_EQ(ext().mq_info->span_id, a.spanId);
        EXPECT_EQ(ext().mq_info->assumed_app_id, a.assumedAppId);
    }
};

// A consumer plays two parts at once: it fills the trace like a server entry and describes the
// message call on the node. Work done for the message happens beneath it, so its node must accept
// children.
TEST_P(MqRecorders, ConsumerEntersTraceAndOpensItsNodeToChildren) {
    const MqCase& c = GetParam();
    // A nonempty value set beforehand makes an unwanted write visible; consumers must keep the sip
    // they find, even though they are given an sn.
    trace().sip = "host-a";
    // The call passes a null JNIEnv, so the test also requires that the recorder manages without
    // Java access.
    MqArgs a;
    (tracer.*c.consumer)(nullptr, a.sn, a.sport, a.httpMethod, a.localPort, a.clientIp, a.uri, a.scheme, a.ip,
                         a.port, a.flow, a.spanId, a.assumedAppId, a.traceId, a.typeFrom, a.sampling,
                         a.appIdFrom, a.instanceIdFrom, a.calledId, a.spanIdFrom, a.instanceId);

    // Rearranges the queue arguments into entry order so the shared check can be reused. The two
    // orders differ: instanceId is last in MqArgs but eighth here, and uri comes first.
    EntryArgs entry{a.uri,      a.sn,         a.sport,    a.localPort, a.httpMethod, a.clientIp,
                    a.traceId,  a.instanceId, a.typeFrom, a.sampling,  a.appIdFrom,  a.instanceIdFrom,
                    a.calledId, a.spanIdFrom};
    expectEntryFields(trace(), entry);
    EXPECT_EQ(trace().sip, "host-a");
    expectTexts(trace(), {"MQ", c.serviceName, "CONSUMER"});
    expectTexts(ext(), {"MQ", c.serviceName, "CONSUMER"});
    expectCall(a);
    // Like the Dubbo provider, and unlike the web servers, a consumer leaves no entry mark on its
    // node.
    EXPECT_EQ(ext().entry_info, nullptr);
    EXPECT_EQ(logged(), InfoLine(c.consumerLog));
    EXPECT_TRUE(takesChild());
}

// Sending a message is an outgoing call, so the trace must keep the labels and uri it has when no
// entry recorder has run. The topic appears only in the node's mq_info, and the node takes no
// children.
TEST_P(MqRecorders, ProducerDescribesOnlyItsNodeAndClosesIt) {
    const MqCase& c = GetParam();
    MqArgs a;
    (tracer.*c.producer)(nullptr, a.spanId, a.assumedAppId, a.uri, a.scheme, a.ip, a.port, a.flow);

    expectTexts(trace(), {"APPLICATION", "MAIN", ""});
    EXPECT_EQ(trace().uri, "tcp/qvcsdk");
    expectTexts(ext(), {"MQ", c.serviceName, "PRODUCER"});
    expectCall(a);
    EXPECT_EQ(logged(), InfoLine(c.producerLog));
    EXPECT_FALSE(takesChild());
}

// Each row runs through both tests above, so four brokers give eight tests.
INSTANTIATE_TEST_SUITE_P(
    Family, MqRecorders,
    ::testing::Values(
        MqCase{"Kafka", &CAgent::setKafkaConsumerPlugin, &CAgent::setKafkaProducerPlugin, "KAFKA",
               "setKafkaConsumerPlugin entered ", "setKafkaProducerPlugin entered "},
        MqCase{"RocketMQ", &CAgent::setRocketMQConsumerPlugin, &CAgent::setRocketMQProducerPlugin, "ROCKETMQ",
               "setRocketMQConsumerPlugin entered ", "setRocketMQProducerPlugin entered "},
        MqCase{"RabbitMQ", &CAgent::setRabbitMQConsumerPlugin, &CAgent::setRabbitMQProducerPlugin, "RABBITMQ",
               "setRabbitMQConsumerPlugin entered ", "setRabbitMQProducerPlugin entered "},
        MqCase{"ActiveMQ", &CAgent::setActiveMQConsumerPlugin, &CAgent::setActiveMQProducerPlugin, "ACTIVEMQ",
               "setActiveMQConsumerPlugin entered ", "setActiveMQProducerPlugin entered "}),
    [](const ::testing::TestParamInfo<MqCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// HTTP and RPC client calls

struct ClientCall {
    // Holds the arguments of a client call independent of their order, because the HTTP recorders
    // and the Dubbo consumer take them in different sequences.
    std::string ip;
    int32_t port;
    std::string schema;
    std::string url;
    int64_t assumedAppId;
    std::string spanId;
};

struct ClientCase {
    const char* label;
    // A callable instead of a member pointer, since the Dubbo consumer has another signature and
    // takes no JNIEnv. Each row's lambda adapts the common arguments to its recorder.
    std::function<void(CAgent&, const ClientCall&)> call;
    Texts3 nodeTexts;
};
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.label; }

// Adapter for the four HTTP recorders that share one signature. It passes a null JNIEnv, as these
// calls hand over no Java objects.
void httpCall(CAgent& a,
              void (CAgent::*recorder)(JNIEnv*, std::string, int32_t, std::string, std::string, int64_t,
                                       std::string),
              const ClientCall& c) {
    (a.*recorder)(nullptr, c.ip, c.port, c.schema, c.url, c.assumedAppId, c.spanId);
}

class ClientRecorders : public OpenTrace, public ::testing::WithParamInterface<ClientCase> {};

// Records twice on one node with different values, so a field the second call failed to update
// would still show the first call's value. The saved addresses show whether the extension and its
// HTTP part were reused or allocated again.
TEST_P(ClientRecorders, SecondCallOnSameNodeOverwritesTheFirstInPlace) {
    const ClientCase& c = GetParam();
    c.call(tracer, {"10.0.0.1", 80, "http", "http://a/one", 1, "s1"});
    NodeExtInfo* firstExt = top().ext_info;
    ASSERT_NE(firstExt, nullptr);
    HttpOrWsInfo* firstSub = firstExt->http_or_ws_info;
    // Differs from the first call in all six members, down to the id (1 against 2) and the span
    // ("s1" against "s2"); an equal value could hide a field that was not rewritten.
    ClientCall second{"10.0.0.2", 8443, "https", "https://b/two", 2, "s2"};
    c.call(tracer, second);

    ASSERT_EQ(top().ext_info, firstExt);
    ASSERT_EQ(ext().http_or_ws_info, firstSub);
    expectTexts(ext(), c.nodeTexts);
    EXPECT_EQ(ext().ip, second.ip);
    EXPECT_EQ(ext().port, second.port);
    EXPECT_EQ(ext().schema, second.schema);
    // The address comparison above also passes when both pointers are null, so this check is still
    // needed before the reads below.
    ASSERT_NE(firstSub, nullptr);
    EXPECT_EQ(firstSub->uri, second.url);
    EXPECT_EQ(firstSub->assumed_app_id, second.assumedAppId);
    EXPECT_EQ(firstSub->span_id, second.spanId);
    EXPECT_EQ(ext().mq_info, nullptr);
    EXPECT_EQ(ext().entry_info, nullptr);
    // A client call belongs to the node alone; a change in these labels or the uri would make an
    // outgoing request look like the trace's own entry.
    expectTexts(trace(), {"APPLICATION", "MAIN", ""});
    EXPECT_EQ(trace().uri, "tcp/qvcsdk");
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(takesChild());
}

// The Dubbo consumer sits among the HTTP clients because it stores its call in the same
// http_or_ws_info fields, with only the labels differing.
INSTANTIATE_TEST_SUITE_P(
    Family, ClientRecorders,
    ::testing::Values(
        ClientCase{"HttpClient",
                   [](CAgent& a, const ClientCall& c) { httpCall(a, &CAgent::setHttpClientPlugin, c); },
                   {"HTTP", "HTTPCLIENT", ""}},
        ClientCase{
            "HttpUrlConnection",
            [](CAgent& a, const ClientCall& c) { httpCall(a, &CAgent::setHttpUrlConnectionPlugin, c); },
            {"HTTP", "HTTPURLCONNECTION", ""}},
        ClientCase{"Feign",
                   [](CAgent& a, const ClientCall& c) { httpCall(a, &CAgent::setFeignPlugin, c); },
                   {"HTTP", "FEIGN", ""}},
        ClientCase{"GatewayHttp",
                   [](CAgent& a, const ClientCall& c) { httpCall(a, &CAgent::setGatewayHttpPlugin, c); },
                   {"HTTP", "GATEWAY", ""}},
        ClientCase{"DubboConsumer",
                   [](CAgent& a, const ClientCall& c) {
                       // The span id comes before the application id here, the reverse of the HTTP
                       // recorders. The url, schema and ip are all strings, so a swap among them
                       // would compile and show up only in the checks.
                       a.SetDubboConsumerPlugin(c.url, c.schema, c.ip, c.port, c.spanId, c.assumedAppId);
                   },
                   {"RPC", "DUBBO", "CONSUMER"}}),
    [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Quartz jobs and the trace-level setters

TEST_F(OpenTrace, QuartzJobNamesTheHostAndKeepsTheNodesFirstJob) {
    QVAgentAPP::Instance()->getConfig()->SetTaskInfo(60, "/srv", "/srv/app", "parent", 9, "10.9.9.9",
                                                     "10.8.7.6", "job-host");
    // Leftovers as an earlier entry might leave them: the job must replace the sip with the
    // configured one and clear the pattern.
    trace().sip = "from-entry";
    trace().pattern_uri = "/orders/{id}";
    tracer.setQuartzPlugin("job://nightly", "tr-q1", 0, 4242, "worker-1");
    tracer.setQuartzPlugin("job://hourly", "tr-q2", 0, 4343, "worker-2");

    EXPECT_EQ(trace().uri, "job://hourly");
    EXPECT_EQ(trace().trace_id, "tr-q2");
    EXPECT_EQ(trace().t_id, 4343);
    EXPECT_EQ(trace().t_name, "worker-2");
    EXPECT_EQ(trace().pattern_uri, "");
    EXPECT_EQ(trace().sip, "10.8.7.6");
    EXPECT_EQ(trace().sn, "job-host");
    expectTexts(trace(), {"TASK", "QUARTZ", ""});
    expectTexts(ext(), {"TASK", "QUARTZ", ""});
    ASSERT_NE(ext().task_info, nullptr);
    // The opposite of the client recorders, where the second call overwrites the node's details;
    // here an existing task_info is left as it was.
    EXPECT_EQ(ext().task_info->uri, "job://nightly");
    // Both calls log, including the one that leaves the node's job alone, so the expected list is
    // the single line repeated.
    std::vector<std::string> twice = InfoLine("SetQuartzPlugin entered");
    twice.push_back(twice.front());
    EXPECT_EQ(logged(), twice);
    EXPECT_TRUE(takesChild());
}

// Uses 3 to show that sampling is not limited to the value 1. The same recorder with sampling 0
// leaves its node open to children, as the test above shows, so the refusal here comes from the
// sampling value.
TEST_F(OpenTrace, QuartzSamplingStopsFurtherChildNodes) {
    tracer.setQuartzPlugin("job://x", "tr", 3, 1, "t");
    EXPECT_EQ(trace().sampling, 3);
    EXPECT_FALSE(takesChild());
}

// Each setter touches a different field, so a row brings its own check along with the call and the
// expected log.
struct SetterCase {
    const char* label;
    std::function<void(CAgent&)> call;
    std::function<void(const QVTraceData&)> check;
    std::vector<std::string> log;
};
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.label; }

class TraceSetters : public OpenTrace, public ::testing::WithParamInterface<SetterCase> {};

// No extension is attached beforehand, so the null check at the end fails if a setter creates one.
TEST_P(TraceSetters, WriteOneTraceFactAndNoNodeExtension) {
    const SetterCase& c = GetParam();
    c.call(tracer);
    c.check(trace());
    EXPECT_EQ(top().ext_info, nullptr);
    EXPECT_EQ(logged(), c.log);
}

// The empty URL has its own row to show that the setter accepts it and still logs its line. The
// user agent is the one setter here that must log nothing.
INSTANTIATE_TEST_SUITE_P(
    Family, TraceSetters,
    ::testing::Values(SetterCase{"RespCode", [](CAgent& a) { a.SetRespCode(503); },
                                 [](const QVTraceData& t) { EXPECT_EQ(t.http_code, 503); },
                                 InfoLine("SetRespCode entered")},
                      SetterCase{"ApiUrl", [](CAgent& a) { a.SetApiUrl("/orders/{id}"); },
                                 [](const QVTraceData& t) { EXPECT_EQ(t.pattern_uri, "/orders/{id}"); },
                                 InfoLine("SetApiUrl entered")},
                      SetterCase{"ApiUrlEmpty", [](CAgent& a) { a.SetApiUrl(""); },
                                 [](const QVTraceData& t) { EXPECT_EQ(t.pattern_uri, ""); },
                                 InfoLine("SetApiUrl entered")},
                      SetterCase{"UserAgent",
                                 [](CAgent& a) { a.setUserAgent("curl/8.1"); },
                                 [](const QVTraceData& t) { EXPECT_EQ(t.user_agent, "curl/8.1"); },
                                 {}}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// No open trace

// Every recorder once, with arrays that a recorder would have to read if it went ahead.
void callEveryRecorder(CAgent& a, fakejni::FakeJni& jni) {
    // Shared by both tests without an open trace. The list is kept by hand, so a new recorder is
    // covered only once it is added here. Building the array must not count as a JNI call, since
    // both callers expect a count of zero.
    jobjectArray arr = jni.array({"x", "y"});
    JNIEnv* env = jni.env();
    EntryArgs e;
    for (EntryRecorder r : {&CAgent::SetTomcatPlugin, &CAgent::SetJettyPlugin, &CAgent::SetWildflyPlugin,
                            &CAgent::setGatewayApplicationPlugin, &CAgent::SetDubboProviderPlugin})
        callEntry(a, r, e);
    MqArgs m;
    for (ConsumerRecorder r : {&CAgent::setKafkaConsumerPlugin, &CAgent::setRocketMQConsumerPlugin,
                               &CAgent::setRabbitMQConsumerPlugin, &CAgent::setActiveMQConsumerPlugin})
        (a.*r)(env, m.sn, m.sport, m.httpMethod, m.localPort, m.clientIp, m.uri, m.scheme, m.ip, m.port,
               m.flow, m.spanId, m.assumedAppId, m.traceId, m.typeFrom, m.sampling, m.appIdFrom,
               m.instanceIdFrom, m.calledId, m.spanIdFrom, m.instanceId);
    for (ProducerRecorder r : {&CAgent::setKafkaProducerPlugin, &CAgent::setRocketMQProducerPlugin,
                               &CAgent::setRabbitMQProducerPlugin, &CAgent::setActiveMQProducerPlugin})
        (a.*r)(env, m.spanId, m.assumedAppId, m.uri, m.scheme, m.ip, m.port, m.flow);
    // With auto, all pointers in one braced list must have the same type, which is why the
    // recorders are grouped by signature.
    for (auto r : {&CAgent::setHttpClientPlugin, &CAgent::setHttpUrlConnectionPlugin, &CAgent::setFeignPlugin,
                   &CAgent::setGatewayHttpPlugin})
        (a.*r)(env, "1.2.3.4", 80, "http", "http://x", 1, "s");
    a.SetDubboConsumerPlugin("dubbo://x", "dubbo", "1.2.3.4", 20880, "s", 1);
    // The database recorders, like the three below them and SetParameters, receive the Java array.
    // They are the ones that could raise the JNI call count if they converted their arguments
    // before checking for an open trace.
    a.setMysqlPlugin(env, arr, arr, "db", "jdbc", "1.2.3.4", 3306, "select");
    a.setOraclePlugin(env, arr, arr, "db", "jdbc", "1.2.3.4", 1521, "select");
    for (auto r : {&CAgent::setJedisPlugin, &CAgent::setLettucePlugin, &CAgent::setElasticsearchPlugin})
        (a.*r)(env, arr, "1.2.3.4", 6379, "0", "redis", "GET");
    a.setQuartzPlugin("job://x", "tr", 0, 1, "t");
    a.SetRespCode(500);
    a.SetParameters(env, "k", arr);
    a.SetApiUrl("/x");
    a.setUserAgent("ua");
}

TEST(RecordersWithoutTrace, FreshTracerIgnoresEveryRecorder) {
    // The result is dropped on purpose: this takes away lines captured from earlier tests, so the
    // check at the end sees only what happens here.
    recorderstest::LogCapture::instance().lines();
    fakejni::FakeJni jni;
    CAgent idle;
    callEveryRecorder(idle, jni);
    // A recorder must not open a trace on its own account; that is left to SetTraceStart, which
    // this tracer has not been given.
    EXPECT_EQ(idle.trace, nullptr);
    EXPECT_FALSE(idle.traceActive);
    EXPECT_EQ(jni.calls(), 0) << "nothing was converted";
    EXPECT_TRUE(recorderstest::LogCapture::instance().lines().empty());
}

// Covers the tracer that had a trace and gave it away, which a plain test for "was one ever
// started" would miss. The recorders have to stop before they use the old trace.
TEST(RecordersWithoutTrace, EndedTraceIsNotTouchedAgain) {
    recorderstest::LogCapture::instance().lines();
    // The queue is shared through the application instance and may still hold traces from other
    // tests. They are removed first so that the one taken out below is the trace this test ended;
    // whoever dequeues a trace also deletes it.
    QVTraceData* t = nullptr;
    while (QVAgentAPP::Instance()->traceQueue.try_dequeue(t)) delete t;

    CAgent tracer;
    ASSERT_EQ(tracer.SetTraceStart(1, 2, 3), 1);
    tracer.SetNodeEnd(0, "", "");  // the root ends the trace and hands it over
    ASSERT_FALSE(tracer.traceActive);
    // The queue's owner may destroy it at once; a recorder that still wrote to it would be
    // writing to freed memory (which the sanitizer run shows).
    ASSERT_TRUE(QVAgentAPP::Instance()->traceQueue.try_dequeue(t));
    // Must stay ahead of the recorder calls: freeing the trace first is what turns a late write
    // into an error a sanitizer can report.
    delete t;

    fakejni::FakeJni jni;
    callEveryRecorder(tracer, jni);
    // These last two checks work without a sanitizer as well: a recorder that went ahead would
    // read the arrays or write its log line.
    EXPECT_EQ(jni.calls(), 0);
    EXPECT_TRUE(recorderstest::LogCapture::instance().lines().empty());
}

}  // namespace
