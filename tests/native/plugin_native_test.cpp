// The PluginNative natives called as the JVM calls them (real JNIEnv, real Java strings and arrays)
// on a thread with a trace open: each reaches its recorder with its arguments in place.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "InProcessJvm.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

// The declarations stand at global scope ahead of the tests, which take the addresses of these
// functions through PLUGIN.
QV_X86_64_NATIVES(QV_DECLARE_NATIVE)

using QUORVELLE::CAgent;
using QUORVELLE::NodeExtInfo;
using QUORVELLE::QVAgentAPP;
using QUORVELLE::QVTraceData;
using testsupport::InProcessJvm;
using Strings = std::vector<std::string>;

// PLUGIN(setRespCode) becomes Java_com_quorvelle_agent_common_natives_PluginNative_setRespCode. A
// method name without a declaration stops the build instead of failing at run time.
#define PLUGIN(method) Java_com_quorvelle_agent_common_natives_PluginNative_##method

namespace {

// Distinct 64-bit values: a narrowed or misplaced argument cannot come out equal.
constexpr jlong kInstanceId = 0x100000011LL;
// Cut to 32 bits this would be 0x22, that is 34, and the comparison would fail; the other ids are
// built the same way.
constexpr jlong kAppIdFrom = 0x200000022LL;
constexpr jlong kInstanceIdFrom = 0x300000033LL;
constexpr jlong kCalledId = 0x400000044LL;
constexpr jlong kFlow = 0x500000055LL;
constexpr jlong kAssumedAppId = 0x600000066LL;

// Every test starts on a thread with an open trace and one call below the root. A test calls a
// native, then reads the result directly from `trace` or, for the call on top of the stack,
// through top().
class PluginNativeTest : public ::testing::Test {
protected:
    // The setting is made once, before the first SetUp opens a trace. It belongs to this suite's
    // setup, so a test outside the fixture has to make it itself.
    static void SetUpTestSuite() { QVAgentAPP::Instance()->InsertConfigToMap("tracer.max.stacks", "500"); }

    void SetUp() override {
        env = InProcessJvm::env();
        // The strings and arrays made by s() and arr() are local references. No return to Java
        // frees them here, so they live in this frame until TearDown pops it.
        ASSERT_EQ(env->PushLocalFrame(64), 0);
        tracer = QVAgentAPP::Instance()->GetTraceData();
        ASSERT_NE(tracer, nullptr);
        ASSERT_EQ(tracer->SetTraceStart(1, 2, 3), 1);
        // Exits describe the call on top of the stack: a child of the root.
        ASSERT_EQ(tracer->SetNodeStart(4, 5, 6, 0, 0), 1);
        // The pointer is taken only after SetTraceStart has opened the trace, and again on each
        // SetUp, so after restart() it refers to the new trace.
        trace = tracer->trace;
    }

    // Ends the trace, then empties the queue. Whoever dequeues a finished trace owns it, hence the
    // delete. From here on `trace` must not be read until SetUp has set it again.
    void TearDown() override {
        tracer->SetTraceEnd(0);
        QVTraceData* done = nullptr;
        while (QVAgentAPP::Instance()->traceQueue.try_dequeue(done)) delete done;
        // Popping with null keeps no reference from the frame. The check after it catches a Java
        // exception left pending, which would otherwise carry over into the next test on this
        // thread.
        env->PopLocalFrame(nullptr);
        ASSERT_FALSE(env->ExceptionCheck());
    }

    // A fresh trace for the next case of a table.
    void restart() {
        // The trace opened by the preceding SetUp is closed even if nothing was recorded in it, so
        // a table loop can call this before its first case as well.
        TearDown();
        SetUp();
    }
    jstring s(const std::string& modifiedUtf8) { return testsupport::newJavaString(env, modifiedUtf8); }
    jobjectArray arr(const Strings& items) { return testsupport::newStringArray(env, items); }
    // Stack entries count nodes from 1 while the vector counts from 0: an entry of 2 selects
    // nodes[1]. at() throws for an entry outside the vector, including 0.
    NodeExtInfo& top() {
        auto* node = trace->nodes.at(static_cast<size_t>(tracer->nodeStack.back() - 1));
        // A function that returns a value cannot use ASSERT, so a missing ext_info is recorded as
        // a failure and an empty object is returned for the caller's checks to run on. It is
        // static because a reference to it leaves the function, and shared, so callers should only
        // read it.
        EXPECT_NE(node->ext_info, nullptr);
        static NodeExtInfo none;
        return node->ext_info ? *node->ext_info : none;
    }

    // A JNIEnv is valid only on the thread it belongs to, so it must not be handed to another
    // thread.
    JNIEnv* env = nullptr;
    CAgent* tracer = nullptr;
    QVTraceData* trace = nullptr;
};

using ServerEntryFn = void (*)(JNIEnv*, jobject, jstring, jstring, jint, jint, jstring, jstring, jstring,
                               jlong, jstring, jint, jlong, jlong, jlong, jstring);
struct ServerEntryCase {
    const char* name;
    ServerEntryFn fn;
    const char* serviceType;
    const char* serviceName;
};

// All five natives share one signature, so one call serves the whole table. Neighbouring arguments
// of equal type get different values, such as ports 8080 and 8443, so a swapped pair shows.
TEST_F(PluginNativeTest, ServerEntriesWriteTheEntryFieldsOfTheirRecorder) {
    const ServerEntryCase cases[] = {
        {"tomcat", PLUGIN(setTomcatPluginInfo), "APPLICATION", "TOMCAT"},
        {"jetty", PLUGIN(setJettyPluginInfo), "APPLICATION", "JETTY"},
        {"wildfly", PLUGIN(setWildflyPluginInfo), "APPLICATION", "WILDFLY"},
        {"gateway", PLUGIN(setGatewayApplicationInfo), "APPLICATION", "GATEWAY"},
        {"dubbo provider", PLUGIN(setDubboProviderPluginInfo), "RPC", "DUBBO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case passes the same values. Without a fresh trace, a native that wrote nothing
        // would still pass on the fields left by the case before it.
        restart();
        c.fn(env, nullptr, s("/orders/7"), s("shop"), 8080, 8443, s("POST"), s("10.1.2.3"), s("trace-9"),
             kInstanceId, s("JAVA"), 0, kAppIdFrom, kInstanceIdFrom, kCalledId, s("span-3"));
        EXPECT_EQ(trace->uri, "/orders/7");
        EXPECT_EQ(trace->sn, "shop");
        EXPECT_EQ(trace->sport, 8080);
        EXPECT_EQ(trace->local_port, 8443);
        EXPECT_EQ(trace->http_method, "POST");
        EXPECT_EQ(trace->client_ip, "10.1.2.3");
        EXPECT_EQ(trace->trace_id, "trace-9");
        EXPECT_EQ(trace->instance_id, kInstanceId);
        EXPECT_EQ(trace->type_from, "JAVA");
        EXPECT_EQ(trace->sampling, 0);
        EXPECT_EQ(trace->app_id_from, kAppIdFrom);
        EXPECT_EQ(trace->instance_id_from, kInstanceIdFrom);
        EXPECT_EQ(trace->called_id, kCalledId);
        EXPECT_EQ(trace->span_id_from, "span-3");
        EXPECT_EQ(trace->service_type, c.serviceType);
        EXPECT_EQ(trace->service_name, c.serviceName);
        // The service name is expected twice: on the trace and on the call on top of the stack.
        EXPECT_EQ(top().service_name, c.serviceName);
    }
}

TEST_F(PluginNativeTest, SamplingReachesTheTrace) {
    // The table test passes 0, which cannot tell a written field from one that was zero anyway; 7
    // can.
    PLUGIN(setTomcatPluginInfo)
    (env, nullptr, s("/"), s("shop"), 1, 2, s("GET"), s("ip"), s("t"), 3, s("x"), 7, 4, 5, 6, s("y"));
    EXPECT_EQ(trace->sampling, 7);
}

using ConsumerFn = void (*)(JNIEnv*, jobject, jstring, jint, jstring, jint, jstring, jstring, jstring,
                            jstring, jint, jlong, jstring, jlong, jstring, jstring, jint, jlong, jlong, jlong,
                            jstring, jlong);
struct ConsumerCase {
    const char* serviceName;
    ConsumerFn fn;
};
// Kept outside the tests because two of them run over it: one with full arguments, one with a null
// origin.
const ConsumerCase kConsumers[] = {
    {"KAFKA", PLUGIN(setKafkaConsumerInfo)},
    {"ROCKETMQ", PLUGIN(setRocketMQConsumerInfo)},
    {"RABBITMQ", PLUGIN(setRabbitMQConsumerInfo)},
    {"ACTIVEMQ", PLUGIN(setActiveMQConsumerInfo)},
};

// One call fills both the trace's entry fields and the node's message details. Ports 9092 and 9093
// belong to the entry and 9094 to the call; "span-0" is the origin's span and "span-1" the call's
// own. The topic is passed once and expected in both places. The instance id comes last here,
// whereas the server entries take it right after the trace id.
TEST_F(PluginNativeTest, ConsumersWriteEntryAndCall) {
    for (const auto& c : kConsumers) {
        SCOPED_TRACE(c.serviceName);
        restart();
        c.fn(env, nullptr, s("svc"), 9092, s("CONSUME"), 9093, s("10.0.0.1"), s("topic-a"), s("kafka"),
             s("10.0.0.2"), 9094, kFlow, s("span-1"), kAssumedAppId, s("trace-1"), s("JAVA"), 0, kAppIdFrom,
             kInstanceIdFrom, kCalledId, s("span-0"), kInstanceId);
        EXPECT_EQ(trace->sn, "svc");
        EXPECT_EQ(trace->sport, 9092);
        EXPECT_EQ(trace->http_method, "CONSUME");
        EXPECT_EQ(trace->local_port, 9093);
        EXPECT_EQ(trace->client_ip, "10.0.0.1");
        EXPECT_EQ(trace->uri, "topic-a");
        EXPECT_EQ(trace->trace_id, "trace-1");
        EXPECT_EQ(trace->type_from, "JAVA");
        EXPECT_EQ(trace->app_id_from, kAppIdFrom);
        EXPECT_EQ(trace->instance_id_from, kInstanceIdFrom);
        EXPECT_EQ(trace->called_id, kCalledId);
        EXPECT_EQ(trace->span_id_from, "span-0");
        EXPECT_EQ(trace->instance_id, kInstanceId);
        EXPECT_EQ(trace->service_name, c.serviceName);
        NodeExtInfo& ext = top();
        EXPECT_EQ(ext.service_name, c.serviceName);
        EXPECT_EQ(ext.oper_type, "CONSUMER");
        EXPECT_EQ(ext.schema, "kafka");
        EXPECT_EQ(ext.ip, "10.0.0.2");
        EXPECT_EQ(ext.port, 9094);
        // The message details hang off a pointer, so a fatal check has to come before the reads
        // below.
        ASSERT_NE(ext.mq_info, nullptr);
        EXPECT_EQ(ext.mq_info->uri, "topic-a");
        EXPECT_EQ(ext.mq_info->flow, kFlow);
        EXPECT_EQ(ext.mq_info->span_id, "span-1");
        EXPECT_EQ(ext.mq_info->assumed_app_id, kAssumedAppId);
    }
}

TEST_F(PluginNativeTest, ConsumersTakeNullOriginAsEmptyTexts) {
    for (const auto& c : kConsumers) {
        SCOPED_TRACE(c.serviceName);
        restart();
        c.fn(env, nullptr, s("svc"), 1, s("CONSUME"), 2, s("ip"), s("topic"), s("mq"), s("ip2"), 3, 4,
             s("sp"), 5, s("tr"), nullptr, 0, 6, 7, 8, nullptr, 9);
        // The two nulls stand for the origin's type and its span id. The trace id, passed just
        // before the first null, shows that the texts next to them kept their places.
        EXPECT_EQ(trace->type_from, "");
        EXPECT_EQ(trace->span_id_from, "");
        EXPECT_EQ(trace->trace_id, "tr");
    }
}

// Not only the consumers' two origin texts: a null string anywhere stands for the empty text.
TEST_F(PluginNativeTest, NullStringsAnywhereAreEmptyTexts) {
    PLUGIN(setTomcatPluginInfo)
    (env, nullptr, nullptr, nullptr, 1, 2, nullptr, nullptr, nullptr, 3, nullptr, 0, 4, 5, 6, nullptr);
    EXPECT_EQ(trace->uri, "");
    EXPECT_EQ(trace->sn, "");
    EXPECT_EQ(trace->http_method, "");
    EXPECT_EQ(trace->client_ip, "");
    EXPECT_EQ(trace->trace_id, "");
    EXPECT_EQ(trace->span_id_from, "");
    // A number is checked too, which shows that the call reached the recorder and did not stop at
    // the first null.
    EXPECT_EQ(trace->sport, 1);
    PLUGIN(setHttpClientPluginInfo)(env, nullptr, nullptr, 80, nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(top().ip, "");
    ASSERT_NE(top().http_or_ws_info, nullptr);
    EXPECT_EQ(top().http_or_ws_info->uri, "");
    // Here both arrays are null as well as the strings. The call writes to the same node as the
    // HTTP exit above, so the port changing from 80 to 3306 proves that it was recorded.
    PLUGIN(setMysqlPluginInfo)(env, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3306, nullptr);
    EXPECT_EQ(top().port, 3306);
}

using ProducerFn = void (*)(JNIEnv*, jobject, jstring, jlong, jstring, jstring, jstring, jint, jlong);
// Producers take the span and application ids first and the address later, unlike the consumers,
// so the two need separate function types although both fill mq_info.
TEST_F(PluginNativeTest, ProducersDescribeTheSend) {
    const std::pair<const char*, ProducerFn> cases[] = {
        {"KAFKA", PLUGIN(setKafkaProducerInfo)},
        {"ROCKETMQ", PLUGIN(setRocketMQProducerInfo)},
        {"RABBITMQ", PLUGIN(setRabbitMQProducerInfo)},
        {"ACTIVEMQ", PLUGIN(setActiveMQProducerInfo)},
    };
    for (const auto& [serviceName, fn] : cases) {
        SCOPED_TRACE(serviceName);
        restart();
        fn(env, nullptr, s("span-5"), kAssumedAppId, s("topic-b"), s("amqp"), s("10.9.8.7"), 5672, kFlow);
        NodeExtInfo& ext = top();
        EXPECT_EQ(ext.service_name, serviceName);
        EXPECT_EQ(ext.oper_type, "PRODUCER");
        EXPECT_EQ(ext.schema, "amqp");
        EXPECT_EQ(ext.ip, "10.9.8.7");
        EXPECT_EQ(ext.port, 5672);
        ASSERT_NE(ext.mq_info, nullptr);
        EXPECT_EQ(ext.mq_info->span_id, "span-5");
        EXPECT_EQ(ext.mq_info->assumed_app_id, kAssumedAppId);
        EXPECT_EQ(ext.mq_info->uri, "topic-b");
        EXPECT_EQ(ext.mq_info->flow, kFlow);
    }
}

using HttpExitFn = void (*)(JNIEnv*, jobject, jstring, jint, jstring, jstring, jlong, jstring);
// Feign calls are recorded by the HTTP-client recorder, exactly as HttpClient calls.
TEST_F(PluginNativeTest, HttpExitsReachTheirRecorder) {
    const std::pair<const char*, HttpExitFn> cases[] = {
        {"HTTPCLIENT", PLUGIN(setHttpClientPluginInfo)},
        {"HTTPURLCONNECTION", PLUGIN(setHttpUrlConnectionPluginInfo)},
        {"HTTPCLIENT", PLUGIN(setFeignPluginInfo)},
        {"GATEWAY", PLUGIN(setGatewayHttpInfo)},
    };
    for (const auto& [serviceName, fn] : cases) {
        SCOPED_TRACE(serviceName);
        restart();
        // The GATEWAY row is an outgoing call with service type HTTP; the gateway's server entry,
        // tested further up, is recorded as APPLICATION under the same service name.
        fn(env, nullptr, s("192.168.0.5"), 8088, s("https"), s("/api/stock"), kAssumedAppId, s("span-8"));
        NodeExtInfo& ext = top();
        EXPECT_EQ(ext.service_type, "HTTP");
        EXPECT_EQ(ext.service_name, serviceName);
        EXPECT_EQ(ext.ip, "192.168.0.5");
        EXPECT_EQ(ext.port, 8088);
        EXPECT_EQ(ext.schema, "https");
        ASSERT_NE(ext.http_or_ws_info, nullptr);
        EXPECT_EQ(ext.http_or_ws_info->uri, "/api/stock");
        EXPECT_EQ(ext.http_or_ws_info->assumed_app_id, kAssumedAppId);
        EXPECT_EQ(ext.http_or_ws_info->span_id, "span-8");
    }
}

// The call details are expected in http_or_ws_info, the structure the HTTP exits use. The argument
// order differs from theirs: the URI comes first, and the span id precedes the application id.
TEST_F(PluginNativeTest, DubboConsumerDescribesTheCall) {
    PLUGIN(setDubboConsumerPluginInfo)
    (env, nullptr, s("com.shop.Stock/get"), s("dubbo"), s("10.2.2.2"), 20880, s("span-2"), kAssumedAppId);
    NodeExtInfo& ext = top();
    EXPECT_EQ(ext.service_name, "DUBBO");
    EXPECT_EQ(ext.oper_type, "CONSUMER");
    EXPECT_EQ(ext.schema, "dubbo");
    EXPECT_EQ(ext.ip, "10.2.2.2");
    EXPECT_EQ(ext.port, 20880);
    ASSERT_NE(ext.http_or_ws_info, nullptr);
    EXPECT_EQ(ext.http_or_ws_info->uri, "com.shop.Stock/get");
    EXPECT_EQ(ext.http_or_ws_info->span_id, "span-2");
    EXPECT_EQ(ext.http_or_ws_info->assumed_app_id, kAssumedAppId);
}

using SqlFn = void (*)(JNIEnv*, jobject, jobjectArray, jobjectArray, jstring, jstring, jstring, jint,
                       jstring);
// The pattern array comes first and the statement array second; each lands in its own list.
TEST_F(PluginNativeTest, SqlExitsKeepPatternsAndStatementsApart) {
    const std::pair<const char*, SqlFn> cases[] = {
        {"MYSQL", PLUGIN(setMysqlPluginInfo)},
        {"ORACLE", PLUGIN(setOraclePluginInfo)},
    };
    for (const auto& [serviceName, fn] : cases) {
        SCOPED_TRACE(serviceName);
        restart();
        // One pattern and two statements: if the arrays were swapped, both the lists and the
        // counts of 2 and 1 below would be wrong.
        fn(env, nullptr, arr({"select * from t where id = ?"}),
           arr({"select * from t where id = 1", "commit"}), s("orders"), s("jdbc"), s("10.3.3.3"), 3306,
           s("SELECT"));
        NodeExtInfo& ext = top();
        EXPECT_EQ(ext.service_type, "SQL");
        EXPECT_EQ(ext.service_name, serviceName);
        EXPECT_EQ(ext.oper_type, "SELECT");
        EXPECT_EQ(ext.schema, "jdbc");
        EXPECT_EQ(ext.ip, "10.3.3.3");
        EXPECT_EQ(ext.port, 3306);
        ASSERT_NE(ext.sql_info, nullptr);
        EXPECT_EQ(ext.sql_info->dbn, "orders");
        // The lists are held by pointer, so both are checked before they are dereferenced.
        ASSERT_NE(ext.sql_info->ps, nullptr);
        ASSERT_NE(ext.sql_info->pattern_ps, nullptr);
        EXPECT_EQ(*ext.sql_info->ps, (QUORVELLE::TextList{"select * from t where id = 1", "commit"}));
        EXPECT_EQ(*ext.sql_info->pattern_ps, (QUORVELLE::TextList{"select * from t where id = ?"}));
        EXPECT_EQ(ext.sql_info->ps_count, 2);
        EXPECT_EQ(ext.sql_info->pattern_ps_count, 1);
    }
}

using NoSqlFn = void (*)(JNIEnv*, jobject, jobjectArray, jstring, jint, jstring, jstring, jstring);
// Jedis and Lettuce are two natives recorded under one service name, REDIS. These natives take a
// single array, and the commands are expected in sql_info->ps, the list that SQL statements use.
TEST_F(PluginNativeTest, NoSqlExitsReachTheirRecorder) {
    const std::pair<const char*, NoSqlFn> cases[] = {
        {"REDIS", PLUGIN(setJedisPluginInfo)},
        {"REDIS", PLUGIN(setLettucePluginInfo)},
        {"ELASTICSEARCH", PLUGIN(setElasticsearchPluginInfo)},
    };
    for (const auto& [serviceName, fn] : cases) {
        SCOPED_TRACE(serviceName);
        restart();
        fn(env, nullptr, arr({"GET k1", "SET k2 v"}), s("10.4.4.4"), 6379, s("db0"), s("redis"), s("GET"));
        NodeExtInfo& ext = top();
        EXPECT_EQ(ext.service_type, "NOSQL");
        EXPECT_EQ(ext.service_name, serviceName);
        EXPECT_EQ(ext.ip, "10.4.4.4");
        EXPECT_EQ(ext.port, 6379);
        EXPECT_EQ(ext.schema, "redis");
        EXPECT_EQ(ext.oper_type, "GET");
        ASSERT_NE(ext.sql_info, nullptr);
        EXPECT_EQ(ext.sql_info->dbn, "db0");
        ASSERT_NE(ext.sql_info->ps, nullptr);
        EXPECT_EQ(*ext.sql_info->ps, (QUORVELLE::TextList{"GET k1", "SET k2 v"}));
    }
}

// The Java side passes the thread name before the thread id; the recorder takes id then name.
TEST_F(PluginNativeTest, QuartzSwapsThreadNameAndId) {
    // The id needs more than 32 bits; cut down it would read 0x23456789. Everything is checked on
    // the trace, not on the top node.
    PLUGIN(setQuartzPluginInfo)
    (env, nullptr, s("job.nightly"), s("trace-q"), 0, s("worker-3"), 0x123456789LL);
    EXPECT_EQ(trace->uri, "job.nightly");
    EXPECT_EQ(trace->trace_id, "trace-q");
    EXPECT_EQ(trace->t_name, "worker-3");
    EXPECT_EQ(trace->t_id, 0x123456789LL);
    EXPECT_EQ(trace->service_type, "TASK");
    EXPECT_EQ(trace->service_name, "QUARTZ");
}

TEST_F(PluginNativeTest, TraceLevelSetters) {
    PLUGIN(setRespCode)(env, nullptr, 503);
    PLUGIN(setApiUrlPluginInfo)(env, nullptr, s("/orders/{id}"));
    PLUGIN(setUserAgent)(env, nullptr, s("curl/8.0"));
    PLUGIN(setParameters)(env, nullptr, s("id"), arr({"7", "8"}));
    // A null array still records the parameter's name; the last check of this test relies on that.
    PLUGIN(setParameters)(env, nullptr, s("empty"), nullptr);
    EXPECT_EQ(trace->http_code, 503);
    EXPECT_EQ(trace->pattern_uri, "/orders/{id}");
    EXPECT_EQ(trace->user_agent, "curl/8.0");
    EXPECT_EQ(trace->parameters["id"], (QUORVELLE::TextList{"7", "8"}));
    // count() is used because operator[] would insert a missing key and so could not show that the
    // native stored it.
    EXPECT_EQ(trace->parameters.count("empty"), 1u);
}

// Strings reach the recorders as the JVM's modified UTF-8: a character outside the basic
// multilingual plane as two three-byte surrogates, U+0000 as C0 80.
TEST_F(PluginNativeTest, TextsArriveAsModifiedUtf8) {
    // The length is given because the text contains a zero character, at which a constructor
    // without it would stop. The six units are one for "a", two for the surrogate pair and one
    // each for U+00E9, U+0000 and "z".
    const std::u16string utf16(u"a\U0001F600\u00e9\u0000z", 6);
    jstring text = testsupport::newJavaStringUtf16(env, utf16);
    PLUGIN(setApiUrlPluginInfo)(env, nullptr, text);
    // U+1F600 is the pair D83D DE00, encoded as ED A0 BD and ED B8 80. U+00E9 becomes C3 A9. Since
    // U+0000 becomes C0 80, the expected bytes hold no zero and a plain literal is enough.
    EXPECT_EQ(trace->pattern_uri, std::string("a\xED\xA0\xBD\xED\xB8\x80\xC3\xA9\xC0\x80z"));
}

TEST(PluginNativeIdle, RespCodeCreatesTheTracerOfAThreadWithoutTrace) {
    // The starting values are the opposite of what is expected: non-null here, null for `after`
    // and true for the flag. The checks can therefore pass only if the worker really set them.
    CAgent* before = reinterpret_cast<CAgent*>(1);
    CAgent* after = nullptr;
    bool afterTraceActive = true;
    // A new thread is needed because the test thread may already have a tracer from earlier tests.
    std::thread worker([&] {
        before = ::agent;
        PLUGIN(setRespCode)(nullptr, nullptr, 404);  // no string, so no JNI call
        after = ::agent;
        // The tracer goes with its thread, so it is read here, not after the join.
        if (after != nullptr) afterTraceActive = after->traceActive;
    });
    worker.join();
    EXPECT_EQ(before, nullptr);
    // After the join the pointer is only compared with null, not followed.
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(afterTraceActive);
}

// Natives on many threads at once: each call lands in its own thread's trace.
TEST(PluginNativeThreads, EachThreadRecordsIntoItsOwnTrace) {
    // The setting is repeated here because the fixture's suite setup does not run for this suite,
    // and it is made before any worker opens a trace.
    QVAgentAPP::Instance()->InsertConfigToMap("tracer.max.stacks", "500");
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    // Each worker changes only its own element and the main thread reads them after the joins, so
    // no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            // Each worker needs its own JNIEnv and its own tracer, so both are fetched inside the
            // thread and not captured from outside.
            JNIEnv* env = InProcessJvm::env();
            CAgent* tracer = QVAgentAPP::Instance()->GetTraceData();
            for (int i = 0; i < kCalls; ++i) {
                // Each round creates two strings. Without a frame per round, a worker would gather
                // 400 local references over its 200 calls.
                env->PushLocalFrame(16);
                tracer->SetTraceStart(1, 2, 3);
                // The text is unique to thread and round, for example "svc-3-17", so a value from
                // another thread or an earlier round is noticed.
                const std::string sn = "svc-" + std::to_string(t) + "-" + std::to_string(i);
                PLUGIN(setTomcatPluginInfo)
                (env, nullptr, testsupport::newJavaString(env, "/t"), testsupport::newJavaString(env, sn), t,
                 i, nullptr, nullptr, nullptr, t, nullptr, 0, i, 0, 0, nullptr);
                PLUGIN(setRespCode)(env, nullptr, 200 + t);
                // The trace has to be read between SetTraceStart and SetTraceEnd. Thread 3 in
                // round 17 expects port 3, local port 17 and response code 203.
                QVTraceData* trace = tracer->trace;
                if (trace->sn != sn || trace->sport != t || trace->local_port != i ||
                    trace->http_code != 200 + t)
                    ++mismatches[t];
                tracer->SetTraceEnd(0);
                env->PopLocalFrame(nullptr);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The queue is emptied after the joins, when no worker can add to it any more, so the finished
    // traces of all threads are freed here.
    QVTraceData* done = nullptr;
    while (QVAgentAPP::Instance()->traceQueue.try_dequeue(done)) delete done;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A recorder that throws must not unwind into the JVM (an escaping exception would end the process).
TEST(PluginNativeEdge, ExceptionsStopAtTheNative) {
    JNIEnv* env = InProcessJvm::env();
    // No fixture frame exists in this test, so the wrapper holds the local reference for both
    // calls below.
    testsupport::LocalRef<jstring> text(env, testsupport::newJavaString(env, "x"));
    int calls = 0;
    // The recorder receives the Java string already converted to std::string. It counts its calls
    // so that the test can tell a stopped exception from a recorder that was not reached.
    auto throwing = [&](CAgent*, std::string v) {
        ++calls;
        EXPECT_EQ(v, "x");
        throw std::runtime_error("recorder failed");
    };
    qvnative::Run(env, "test", throwing, text.get());
    qvnative::Run(
        env, "test",
        [&](CAgent*, std::string) {
            ++calls;
            // An int is not derived from std::exception, so only a catch-all handler stops it; the
            // first recorder covers the standard kind.
            throw 42;
        },
        text.get());
    EXPECT_EQ(calls, 2);
    // The C++ failures must not turn into a pending Java exception either.
    EXPECT_FALSE(env->ExceptionCheck());
}

}  // namespace
