// The whole engine exporting to the local collector (tools/collector, decoding on its own) on
// loopback: InitAgent with its threads, several application threads queueing traces with known
// content, every trace arriving exactly once. Built twice, once per export mode (EXPORT_TCP_MODE).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Collector.h"
#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/quorvellelogger.h"
#include "core/quorvelleregisterapptask.h"
#include "core/quorvelletcpsend.h"

using namespace exporttest;
using QUORVELLE::QVAgentAPP;

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 250;

std::string Id(int t, int i) { return "t" + std::to_string(t) + "-" + std::to_string(i); }

// Trace i of thread t: a root, a SQL call and an HTTP call under it, parameters, all derived from
// (t, i) so the receiving side can check every value.
QUORVELLE::QVTraceData* Make(int t, int i) {
    auto* tr = RootOnly(Id(t, i).c_str());
    tr->uri = "/t/" + std::to_string(t) + "/" + std::to_string(i);
    tr->sn = "srv";
    tr->sport = 8080;
    tr->sip = "127.0.0.1";
    tr->local_port = 8080;
    tr->http_code = 200 + t;
    tr->resp_time = i;
    tr->parameters["i"] = {std::to_string(i).c_str()};
    tr->nodes[0]->line_number = i;
    auto* sql = AddNode(tr, 2, 21, 22, 23);
    auto* e = Ext(sql);
    e->service_type = "SQL";
    e->service_name = "MYSQL";
    e->sql_info = new QUORVELLE::SqlInfo();
    e->sql_info->dbn = "db" + std::to_string(t);
    e->sql_info->ps = Texts({"select 1"});
    e->sql_info->ps_count = 1;
    auto* call = AddNode(tr, 3, 21, 22, 23);
    e = Ext(call);
    e->service_type = "HTTP";
    e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo();
    e->http_or_ws_info->uri = "http://peer/" + std::to_string(i);
    tr->children.clear();
    tr->node_count = 0;
    List(tr, 1, {2, 3, 1});
    return tr;
}

class Export : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        out = tmpfile();
        collector = new jvmprobe::collector::Collector(jvmprobe::collector::CollectorOptions(), out);
        ASSERT_TRUE(collector->start());
        QVAgentAPP* app = QVAgentAPP::Instance();
        // ctest runs each case as a process of its own, several at a time: one log each.
        logDir = new std::string(testsupport::makeScratchDir(
            std::string(EXPORT_TCP_MODE ? "export-e2e-tcp/" : "export-e2e-http/") +
            std::to_string(getpid())));
        app->SetLogfilePath(*logDir);
        app->SetLogfileName("agent");
        app->InsertConfigToMap("switch.tcp.mode", EXPORT_TCP_MODE ? "true" : "false");
        app->InsertConfigToMap("tcp.connect.ip", "127.0.0.1");
        app->InsertConfigToMap("tcp.connect.port", std::to_string(collector->tcpPort()));
        app->InsertConfigToMap("ConfigDomain", "http://127.0.0.1:" + std::to_string(collector->httpPort()));
        app->InsertConfigToMap("appName", "shop");
        app->InsertConfigToMap("heartbeat.cycle.interval", "1");
        RegisterNames();
        app->InitAgent();
    }
    // The engine's threads keep exporting (and failing) after this; the collector's threads must
    // be gone before the process exits, or its HTTP library's statics die under them.
    static void TearDownTestSuite() { collector->stop(); }
    // The lines the collector wrote so far, parsed. Read through a file description of their own,
    // so the collector's thread may go on writing meanwhile; a line not yet ended is left for later.
    static std::vector<std::unique_ptr<rapidjson::Document>> Lines() {
        std::vector<std::unique_ptr<rapidjson::Document>> lines;
        std::ifstream in("/proc/self/fd/" + std::to_string(fileno(out)));
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            auto d = std::make_unique<rapidjson::Document>();
            d->Parse(line.c_str());
            EXPECT_FALSE(d->HasParseError()) << line;
            lines.push_back(std::move(d));
        }
        return lines;
    }
    // The engine's threads outlive the test; so do the collector and its output.
    static jvmprobe::collector::Collector* collector;
    static FILE* out;
    static std::string* logDir;
};
jvmprobe::collector::Collector* Export::collector = nullptr;
FILE* Export::out = nullptr;
std::string* Export::logDir = nullptr;

bool TestCollectorWait(const std::function<bool()>& done, int ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

void Produce() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            QVAgentAPP* app = QVAgentAPP::Instance();
            for (int i = 0; i < kPerThread; ++i) {
                // Stay below the queue bound: this test is about delivery, not about dropping.
                while (app->traceQueue.size_approx() > 512)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(app->AppendDataToQueue(Make(t, i)));
            }
        });
    }
    for (auto& th : threads) th.join();
}

// Splits an id "t<t>-<i>" back.
bool Parse(const std::string& id, int& t, int& i) { return sscanf(id.c_str(), "t%d-%d", &t, &i) == 2; }

bool Str(const rapidjson::Value& v, const char* key, const std::string& expected) {
    return v.HasMember(key) && v[key].IsString() && expected == v[key].GetString();
}
bool Int(const rapidjson::Value& v, const char* key, int64_t expected) {
    return v.HasMember(key) && v[key].IsInt64() && v[key].GetInt64() == expected;
}

// The trace as produced by Make(t, i), seen in the collector's rendering of a frame or document.
bool Intact(const rapidjson::Value& tr, int t, int i) {
    std::string ti = std::to_string(i);
    if (!(Str(tr, "uri", "/t/" + std::to_string(t) + "/" + ti) && Int(tr, "http_code", 200 + t) &&
          Int(tr, "resp_time", i) && Str(tr, "app_name", "shop") && tr["parameters"].IsArray() &&
          tr["parameters"].Size() == 1 && tr.HasMember("maps") && tr["maps"].IsArray() &&
          tr["maps"].Size() == 3)) {
        return false;
    }
    const auto& m = tr["maps"];
#if EXPORT_TCP_MODE
    bool names = Str(m[0], "class_name", "com.x.B") && Str(m[2], "class_name", "com.x.A") &&
                 Str(m[2], "method_name", "run") && Int(m[2], "line_number", i) && Int(m[0], "ext_tag", 1) &&
                 Int(m[1], "ext_tag", 3) && Int(tr, "node_count", 3);
#else
    bool names =
        Str(m[0], "method_name", "com.x.B.call(0)") && Str(m[2], "method_name", "com.x.A.run(" + ti + ")");
#endif
    return names && Int(m[0], "nid", 2) && Int(m[0], "pid", 1) && Int(m[0], "level", 2) &&
           Str(m[0], "dbn", "db" + std::to_string(t)) && m[0]["ps"].Size() == 1 && Int(m[1], "nid", 3) &&
           Str(m[1], "uri", "http://peer/" + ti) && Int(m[2], "nid", 1) && Int(m[2], "pid", 0) &&
           Int(m[2], "level", 1);
}

TEST_F(Export, EveryTraceArrivesOnceAndIntact) {
    Produce();
    const uint64_t total = kThreads * kPerThread;
    auto arrived = [] {
        auto c = collector->counters();
        return EXPORT_TCP_MODE ? c.frames : c.documents;
    };
    ASSERT_TRUE(TestCollectorWait([&] { return arrived() >= total; })) << arrived();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto c = collector->counters();
    EXPECT_EQ(arrived(), total);
    EXPECT_EQ(c.malformedFrames + c.malformedBodies + c.incompleteFrames, 0u);
    EXPECT_EQ(c.problems, 0u);

    std::set<std::string> seen;
    size_t duplicates = 0, wrong = 0, registrations = 0;
    for (const auto& line : Lines()) {
        const rapidjson::Document& d = *line;
        std::string kind = d["kind"].GetString();
        if (kind == "registration") {
            ++registrations;
            // the document as the registration task builds it, with the fixed headers
            EXPECT_EQ(d["problems"].Size(), 0u);
            rapidjson::Document expected;
            expected.Parse(QVAgentAPP::Instance()->registerTask->BuildDocument("srv", 8080).c_str());
            EXPECT_TRUE(d["document"] == expected);
            continue;
        }
        if (kind != "frame" && kind != "document") continue;
        const rapidjson::Value& tr = d["trace"];
        std::string id = tr["trace_id"].GetString();
        if (!seen.insert(id).second) ++duplicates;
        int t = -1, i = -1;
        if (!Parse(id, t, i) || !Intact(tr, t, i)) ++wrong;
    }
    EXPECT_EQ(seen.size(), total);
    EXPECT_EQ(duplicates, 0u);
    EXPECT_EQ(wrong, 0u);
    // Registration went out once, before the first trace.
    EXPECT_EQ(registrations, 1u);
    EXPECT_EQ(c.registrations, 1u);
#if EXPORT_TCP_MODE
    // The sender counts a frame once its write completes, which can trail the collector's read.
    auto* sender = QVAgentAPP::Instance()->GetTcpSender();
    for (int i = 0; i < 500 && sender->GetSendDataCount() != int64_t(total); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sender->GetSendDataCount(), int64_t(total));
#endif
}

// The send thread reads the application name every cycle: a name stored once the engine's
// threads run is kept in the map but not applied, and says so in the log.
TEST_F(Export, AppNameStoredAfterStartIsIgnored) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    auto arrived = [] {
        auto c = collector->counters();
        return EXPORT_TCP_MODE ? c.frames : c.documents;
    };
    const uint64_t before = arrived();
    std::atomic<bool> produced{false};
    std::thread renamer([&] {
        for (int i = 0; i < 200 && !produced.load(); ++i) {
            app->InsertConfigToMap("appName", "late");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Produce();
    produced = true;
    renamer.join();
    const uint64_t total = before + kThreads * kPerThread;
    size_t traces = 0, renamed = 0;
    ASSERT_TRUE(TestCollectorWait([&] {
        traces = renamed = 0;
        for (const auto& line : Lines()) {
            const rapidjson::Document& d = *line;
            std::string kind = d["kind"].GetString();
            if (kind != "frame" && kind != "document") continue;
            ++traces;
            if (!Str(d["trace"], "app_name", "shop")) ++renamed;
        }
        return traces >= total;
    })) << traces;
    EXPECT_EQ(renamed, 0u);
    EXPECT_EQ(app->getConfig()->GetAppName(), "shop");
    EXPECT_EQ(app->GetConfigItem("appName"), "late");
    const std::string log = QUORVELLE::QVLogger::LogFilePath(*logDir, "agent");
    EXPECT_TRUE(TestCollectorWait([&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("appName stored after InitAgent is not applied") != std::string::npos;
    }));
}

}  // namespace
