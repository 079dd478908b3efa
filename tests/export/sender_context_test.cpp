// Each sender against a context of its own: the traces it exports come from the context's queue,
// go where the context's configuration points, carry the context's identity and registered
// application, and raise only the context's flags. The engine's hub stays untouched, so a sender
// that reached past its context for any of these would fail here.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestCollector.h"
#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvellehttpsend.h"
#include "core/quorvelletcpsend.h"
#include "core/qvexportcontext.h"

using namespace exporttest;
using namespace QUORVELLE;

namespace {

// Runs a TCP or an HTTP sender on a thread of its own, feeds it one trace through a context built
// for the test, and compares what the collector got with what the context supplied. The hub is
// first given values that a stray read or write would reveal. The sender is stopped and joined
// before the results are read. State that changes while it runs is atomic, locked or held in the
// queue; the configuration map is only read after construction.
constexpr int64_t kContextAppId = 4242;

class OwnContext : public QVExportContext {
public:
    explicit OwnContext(const TestCollector& collector)
        : config_{{"tcp.connect.ip", "127.0.0.1"},
                  {"tcp.connect.port", std::to_string(collector.tcpPort())},
                  {"ConfigDomain", collector.httpAddress()},
                  {"heartbeat.cycle.interval", "0"}} {}

    QVQueueAdmission::Queue& TraceQueue() override { return queue_; }
    QVQueueAdmission& Admission() override { return admission_; }
    int64_t QueueSizeUpperBound() override { return static_cast<int64_t>(queue_.size_approx()); }
    // A lookup with find leaves the map unchanged, so the sender can read it without a lock; an
    // unset key gives an empty string.
    std::string ConfigItem(const char* key) override {
        auto it = config_.find(key);
        return it == config_.end() ? std::string() : it->second;
    }
    int32_t SendLimitCount() override { return 1; }
    QVIdentitySnapshot Identity() override {
        QVIdentitySnapshot id;
        id.appName = "context-app";
        id.hostName = "context-host";
        return id;
    }
    // Counts only the calls that clear the fuse: 0 adds one, other values add nothing.
    void SetSendFuse(int32_t v) override { fuseSets_.fetch_add(v == 0 ? 1 : 0); }
    void SetTcpConnected(bool on) override { connected_.store(on); }
    bool GetTcpConnected() override { return connected_.load(); }
    // Accepts at once without contacting the collector, and keeps the request as "srv:9090" for
    // the test to compare.
    bool RegisterApp(const std::string& sn, int32_t sport) override {
        std::lock_guard<std::mutex> l(mu_);
        registered_.push_back(sn + ":" + std::to_string(sport));
        return true;
    }
    int64_t GetAppID() override { return kContextAppId; }
    // Time stands still on this clock, so an interval measured with it is always 0.
    int64_t NowMs() override { return 0; }

    bool Offer(QVTraceData* trace) { return admission_.Offer(trace); }
    int FuseClears() const { return fuseSets_.load(); }
    std::vector<std::string> Registered() {
        std::lock_guard<std::mutex> l(mu_);
        return registered_;
    }

private:
    std::map<std::string, std::string> config_;
    QVQueueAdmission::Queue queue_;
    std::atomic<int64_t> offered_{0}, dropped_{0};
    // Must stay declared after the queue and the two counters: members are built in declaration
    // order, and atomics cannot be copied, so this one refers to them.
    QVQueueAdmission admission_{queue_, 16, offered_, dropped_};
    std::atomic<int> fuseSets_{0};
    std::atomic<bool> connected_{false};
    std::mutex mu_;
    std::vector<std::string> registered_;
};

// What the collector received last, in either form.
struct Received {
    std::string traceId, appName;
    uint64_t appId = 0;
};

struct ContextCase {
    const char* name;
    bool tcp;
};
// Found by GoogleTest when it prints a parameter; without it a failure would show the struct's raw
// bytes.
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class SenderContext : public ::testing::TestWithParam<ContextCase> {
protected:
    // Counts frames for TCP but posts for HTTP, where one post may hold several traces; with a
    // single trace the two agree.
    bool Arrived(size_t n) {
        return GetParam().tcp ? collector.frameCount() >= n : collector.batches().size() >= n;
    }
    // Needs at least one arrival, since back() on an empty list is undefined. For HTTP it takes
    // the first document of the last post, and a body that is not a filled array leaves the result
    // empty, so the comparisons fail.
    Received Last() {
        Received r;
        if (GetParam().tcp) {
            auto f = collector.frames().back();
            r = {f.trace_id, f.app_name, static_cast<uint64_t>(f.app_id)};
        } else {
            rapidjson::Document d;
            d.Parse(collector.batches().back().body.c_str());
            if (d.IsArray() && !d.Empty())
                r = {d[0]["trace_id"].GetString(), d[0]["app_name"].GetString(), d[0]["app_id"].GetUint64()};
        }
        return r;
    }
    TestCollector collector;
};

TEST_P(SenderContext, ExportsFromTheContextAlone) {
    QVAgentAPP* hub = QVAgentAPP::Instance();
    hub->InsertConfigToMap("tcp.connect.port", "1");  // where a sender reading the hub would go
    hub->InsertConfigToMap("ConfigDomain", "http://127.0.0.1:1");
    // The opposite of what a working sender reports, connected and fuse 0, so a write that reached
    // the hub would show.
    hub->SetTcpConnected(false);
    hub->SetSendFuse(1);
    OwnContext context(collector);

    // Both senders are built but only one runs, which lets the stop calls below go to both without
    // a branch. They are declared after the context they use and so are destroyed before it.
    QVTcpDataSend tcp(context);
    QVHttpDataSend http(context);
    std::thread sender(GetParam().tcp ? std::thread([&] { tcp.SendData(); })
                                      : std::thread([&] { http.SendData(); }));
    auto* trace = RootOnly("from-the-context");
    trace->sn = "srv";
    trace->sport = 9090;
    ASSERT_TRUE(context.Offer(trace));
    // A TCP connection clears the fuse once it has lasted a second; a post clears it at once.
    bool arrived = TestCollector::WaitFor([&] { return Arrived(1) && context.FuseClears() >= 1; });
    // Stopping and joining come before the assertion on arrival: a failed ASSERT returns from the
    // test, and destroying a thread that is still joinable ends the process.
    tcp.RequestStop();
    http.RequestStop();
    sender.join();
    ASSERT_TRUE(arrived);

    Received got = Last();
    EXPECT_EQ(got.traceId, "from-the-context");
    EXPECT_EQ(got.appName, "context-app");
    EXPECT_EQ(got.appId, static_cast<uint64_t>(kContextAppId));
    // Exactly one entry, made from the trace's sn and sport.
    EXPECT_EQ(context.Registered(), (std::vector<std::string>{"srv:9090"}));
    // Only the TCP sender raises this flag, and it is still up after the stop.
    EXPECT_EQ(context.GetTcpConnected(), GetParam().tcp);
    EXPECT_FALSE(hub->GetTcpConnected());
    EXPECT_EQ(hub->GetSendFuse(), 1);
    EXPECT_EQ(collector.registrations().size(), 0u) << "registration goes through the context";
    // The hub is shared by the whole process, so the fuse is put back for whatever runs next.
    hub->SetSendFuse(0);
}

const ContextCase kContextCases[] = {{"Tcp", true}, {"Http", false}};
INSTANTIATE_TEST_SUITE_P(Senders, SenderContext, ::testing::ValuesIn(kContextCases),
                         [](const ::testing::TestParamInfo<ContextCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
