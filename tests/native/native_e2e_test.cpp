// End to end in a real JVM: a Java program starts the engine through the test embedding library and
// records two traces through the PluginNative natives; the engine exports them to the local
// collector, as TCP frames or as JSON documents. What arrives must carry exactly the values the
// Java side passed (strings as the JVM's modified UTF-8).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ChildProcess.h"
#include "Collector.h"
#include "Jdks.h"

using testsupport::Jdk;

namespace {

// The local collector in this process; its JSON lines go to a file that the test reads back.
class CollectorRun {
public:
    // The file is opened first because the collector is handed the stream. When fopen fails, the
    // && keeps start() from being called, so started() is false after either failure. Mode "w"
    // empties a file left by an earlier run in the same directory.
    explicit CollectorRun(const std::string& dir) : path_(dir + "/collector.jsonl") {
        out_ = std::fopen(path_.c_str(), "w");
        collector_ =
            std::make_unique<jvmprobe::collector::Collector>(jvmprobe::collector::CollectorOptions{}, out_);
        started_ = out_ != nullptr && collector_->start();
    }
    // The collector is stopped before the file is closed because it holds the same stream; in the
    // other order it could still write to a closed FILE.
    ~CollectorRun() {
        collector_->stop();
        if (out_) std::fclose(out_);
    }
    bool started() const { return started_; }
    jvmprobe::collector::Collector& operator*() { return *collector_; }

    // The "trace" of every received frame or document, once `count` arrived or the time is up.
    std::vector<rapidjson::Document> waitForTraces(size_t count, std::chrono::seconds limit) {
        // A steady clock keeps the limit independent of changes to the system time. The do-while
        // reads the file at least once, even with a limit of zero.
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<rapidjson::Document> traces;
        do {
            // Each round reads the file again from its first line, so the traces of the previous
            // round are dropped; otherwise one received trace would be counted several times and
            // reach `count` too early.
            traces.clear();
            std::ifstream in(path_);
            for (std::string line; std::getline(in, line);) {
                rapidjson::Document item;
                item.Parse(line.c_str(), line.size());
                // A line that the collector has only half written fails to parse and leaves `item`
                // null, so it is skipped here and read whole in a later round.
                if (!item.IsObject() || !item.HasMember("trace")) continue;
                if (item.HasMember("problems")) problems_.push_back(line);
                // The copy uses the new document's own allocator because `item` and its memory go
                // away at the end of this iteration. Moving the document into the list takes the
                // allocator along.
                rapidjson::Document trace;
                trace.CopyFrom(item["trace"], trace.GetAllocator());
                traces.push_back(std::move(trace));
            }
            if (traces.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        // When the time is up, whatever has arrived is returned, possibly nothing, so the caller
        // has to check the size.
        return traces;
    }
    // Received items that the collector found to differ from the documented shape.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::string path_;
    FILE* out_ = nullptr;
    std::unique_ptr<jvmprobe::collector::Collector> collector_;
    bool started_ = false;
    std::vector<std::string> problems_;
};

// A missing or non-string member yields a marker naming the key, so the comparison fails with a
// readable message and absence differs from an empty text. Building from the length keeps embedded
// zero characters.
std::string str(const rapidjson::Value& obj, const char* key) {
    if (!obj.IsObject() || !obj.HasMember(key) || !obj[key].IsString())
        return "<missing " + std::string(key) + ">";
    return std::string(obj[key].GetString(), obj[key].GetStringLength());
}
// -999999 stands for a missing or non-integer member, so no expected value may equal it. The
// unsigned branch is reached only by numbers above the signed 64-bit range.
int64_t num(const rapidjson::Value& obj, const char* key) {
    if (!obj.IsObject() || !obj.HasMember(key)) return -999999;
    const auto& v = obj[key];
    return v.IsInt64() ? v.GetInt64() : v.IsUint64() ? static_cast<int64_t>(v.GetUint64()) : -999999;
}
// An absent list gives the single text "<missing>", while an empty array gives an empty vector.
// The elements must be strings.
std::vector<std::string> texts(const rapidjson::Value& obj, const char* key) {
    std::vector<std::string> out;
    if (!obj.IsObject() || !obj.HasMember(key) || !obj[key].IsArray()) return {"<missing>"};
    for (const auto& v : obj[key].GetArray()) out.emplace_back(v.GetString(), v.GetStringLength());
    return out;
}
// The result points into `docs`, so it is valid only while that vector lives unchanged. The first
// match wins; no match gives null.
const rapidjson::Value* byTraceId(const std::vector<rapidjson::Document>& docs, const std::string& id) {
    for (const auto& d : docs)
        if (str(d, "trace_id") == id) return &d;
    return nullptr;
}
// Returns pointers into `doc` in the order of its "maps" array. Without that array the list is
// empty, so a caller's size check fails before anything is indexed.
std::vector<const rapidjson::Value*> nodesNamed(const rapidjson::Value& doc, const std::string& serviceName) {
    std::vector<const rapidjson::Value*> out;
    if (!doc.HasMember("maps") || !doc["maps"].IsArray()) return out;
    for (const auto& n : doc["maps"].GetArray())
        if (n.HasMember("service_name") && str(n, "service_name") == serviceName) out.push_back(&n);
    return out;
}

using Mode = const char*;  // "tcp" or "http"
class NativeEndToEndTest : public ::testing::TestWithParam<std::tuple<Jdk, Mode>> {};

TEST_P(NativeEndToEndTest, PluginValuesArriveAtTheCollector) {
    const Jdk& jdk = std::get<0>(GetParam());
    const std::string mode = std::get<1>(GetParam());
    SKIP_UNLESS_INSTALLED(jdk);
    // Label and mode together form the directory name, so each combination writes its own
    // collector file.
    const std::string dir = testsupport::makeScratchDir("native_e2e_" + jdk.label + "_" + mode);
    CollectorRun collector(dir);
    ASSERT_TRUE(collector.started());

    // Everything after the main class goes to the Java program: the embedding library, the scratch
    // directory, then settings as key=value. Both modes get ConfigDomain with the collector's HTTP
    // port, which is why the collector has to be running before this list is built.
    std::vector<std::string> argv = {
        jdk.java(),
        "-Xcheck:jni",
        std::string("-agentpath:") + JVMPROBE_AGENT_LIB + "=" + JVMPROBE_AGENT_HOME,
        "-cp",
        std::string(JVMPROBE_AGENT_JAR) + ":" + NATIVE_TEST_CLASSES,
        "com.quorvelle.test.EndToEndMain",
        NATIVE_EMBED_LIB,
        dir,
        "ConfigDomain=http://127.0.0.1:" + std::to_string((*collector).httpPort()),
        "tracer.max.stacks=500",
        "heartbeat.cycle.interval=1",
        "appName=e2e"};
    // HTTP mode is simply the absence of these three settings.
    if (mode == "tcp") {
        argv.insert(argv.end(), {"switch.tcp.mode=true", "tcp.connect.ip=127.0.0.1",
                                 "tcp.connect.port=" + std::to_string((*collector).tcpPort())});
    }
    testsupport::ChildProcess java(argv);
    ASSERT_TRUE(java.start());
    ASSERT_TRUE(java.waitForOutput("TRACES RECORDED", std::chrono::seconds(30)))
        << java.outSoFar() << java.errSoFar();
    // The traces are awaited before the kill because the engine exports them from inside the
    // child; ending it at "TRACES RECORDED" could lose those still queued.
    auto docs = collector.waitForTraces(2, std::chrono::seconds(30));
    java.kill(SIGKILL);
    auto run = java.wait(std::chrono::seconds(10));
    // This is the text with which -Xcheck:jni reports fatal JNI misuse. The exit status is not
    // checked, since the child was killed on purpose.
    EXPECT_EQ(run.out.find("FATAL ERROR"), std::string::npos) << run.describe();
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(collector.problems().empty()) << collector.problems().front();
    ASSERT_EQ(docs.size(), 2u) << run.describe();

    // The Tomcat request: entry fields, trace-level setters, a SQL exit and two HTTP exits.
    const rapidjson::Value* web = byTraceId(docs, "trace-e2e-1");
    ASSERT_NE(web, nullptr);
    // U+1F6D2 and U+1F355, each sent as two separately encoded surrogates; the collector writes
    // them as JSON surrogate pairs, which read back as the characters.
    EXPECT_EQ(str(*web, "uri"), "/shop/\xF0\x9F\x9B\x92/cart");
    EXPECT_EQ(str(*web, "sn"), "shop-svc");
    EXPECT_EQ(num(*web, "sport"), 8080);
    EXPECT_EQ(num(*web, "local_port"), 18080);
    EXPECT_EQ(str(*web, "http_method"), "POST");
    EXPECT_EQ(str(*web, "client_ip"), "10.1.1.1");
    EXPECT_EQ(str(*web, "type_from"), "JAVA");
    EXPECT_EQ(num(*web, "sampling"), 0);
    // This id needs more than 32 bits, so a narrowing between Java and the collector would change
    // it.
    EXPECT_EQ(num(*web, "app_id_from"), 1234567890123LL);
    EXPECT_EQ(num(*web, "instance_id_from"), 5);
    EXPECT_EQ(num(*web, "called_id"), 6);
    EXPECT_EQ(str(*web, "span_id_from"), "span-from-1");
    EXPECT_EQ(str(*web, "service_name"), "TOMCAT");
    EXPECT_EQ(str(*web, "pattern_uri"), "/shop/{item}/cart");
    EXPECT_EQ(str(*web, "user_agent"), "probe-test/1.0");
    EXPECT_EQ(num(*web, "http_code"), 201);
    ASSERT_TRUE(web->HasMember("parameters") && (*web)["parameters"].IsArray());
    ASSERT_EQ((*web)["parameters"].Size(), 1u);
    const auto& param = (*web)["parameters"][0];
    EXPECT_EQ(str(param, "name"), "item");
    EXPECT_EQ(texts(param, "values"), (std::vector<std::string>{"42", "\xF0\x9F\x8D\x95"}));

    auto sql = nodesNamed(*web, "MYSQL");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_EQ(str(*sql[0], "service_type"), "SQL");
    EXPECT_EQ(str(*sql[0], "oper_type"), "SELECT");
    EXPECT_EQ(str(*sql[0], "schema"), "mysql");
    EXPECT_EQ(str(*sql[0], "ip"), "10.2.2.2");
    EXPECT_EQ(num(*sql[0], "port"), 3306);
    EXPECT_EQ(str(*sql[0], "dbn"), "shopdb");
    // Two statements against one pattern: swapped lists would differ in both length and text.
    EXPECT_EQ(texts(*sql[0], "ps"),
              (std::vector<std::string>{"select * from cart where id = 7", "update cart set n = 2"}));
    EXPECT_EQ(texts(*sql[0], "pattern_ps"), (std::vector<std::string>{"select * from cart where id = ?"}));

    // The HttpClient call and the Feign call, given the same values, are recorded alike.
    auto http = nodesNamed(*web, "HTTPCLIENT");
    ASSERT_EQ(http.size(), 2u);
    // The two nodes are compared with each other first; the checks below then pin address, port,
    // URI, span and application id on one of them, which covers both.
    for (const char* key : {"service_type", "oper_type", "schema", "ip", "uri", "span_id"})
        EXPECT_EQ(str(*http[0], key), str(*http[1], key)) << key;
    for (const char* key : {"port", "assumed_app_id"})
        EXPECT_EQ(num(*http[0], key), num(*http[1], key)) << key;
    EXPECT_EQ(str(*http[0], "ip"), "10.3.3.3");
    EXPECT_EQ(num(*http[0], "port"), 8081);
    EXPECT_EQ(str(*http[0], "uri"), "/stock/7");
    EXPECT_EQ(str(*http[0], "span_id"), "span-h");
    EXPECT_EQ(num(*http[0], "assumed_app_id"), 99);
    EXPECT_TRUE(nodesNamed(*web, "FEIGN").empty());

    // The consumed message without origin: two empty texts.
    const rapidjson::Value* mq = byTraceId(docs, "trace-e2e-2");
    ASSERT_NE(mq, nullptr);
    EXPECT_EQ(str(*mq, "service_name"), "KAFKA");
    // str() would return "<missing type_from>" for an absent member, so this also shows that the
    // empty text was exported and not dropped.
    EXPECT_EQ(str(*mq, "type_from"), "");
    EXPECT_EQ(str(*mq, "span_id_from"), "");
    EXPECT_EQ(str(*mq, "sn"), "mq-svc");
    EXPECT_EQ(str(*mq, "uri"), "orders-topic");
}

// Runs every JDK in both modes, so two JDKs would give four tests.
INSTANTIATE_TEST_SUITE_P(JdksAndModes, NativeEndToEndTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allJdks()),
                                            ::testing::Values(Mode("tcp"), Mode("http"))),
                         [](const auto& info) {
                             // The test framework requires unique names made of letters, digits
                             // and underscores, so JDK labels must keep to that.
                             return std::get<0>(info.param).label + "_" + std::get<1>(info.param);
                         });

}  // namespace
