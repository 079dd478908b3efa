// The running engine in HTTP mode against a stand-in collector whose registration fails twice
// before it succeeds: registration is tried again with a following trace once the retry floor has
// passed (each trace here comes 30 s later on the retry clock), then never again, and every trace
// is delivered whatever the registration state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "LoopbackCollector.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/quorvellehttpsend.h"
#include "core/qvregistrationretry.h"

using namespace QUORVELLE;
using apptest::LoopbackCollector;

namespace {

const char kCreate[] = "/v2/app/create";
const char kReceive[] = "/api/v2/data/receive";

std::atomic<int64_t> g_retryClockMs{0};
int64_t RetryClockMs() { return g_retryClockMs.load(); }

template <typename Pred>
bool waitFor(Pred done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

void endOneTrace(int n) {
    CAgent* tracer = QVAgentAPP::Instance()->GetTraceData();
    tracer->SetTraceStart(1, 2, 3);
    tracer->trace->sn = "node-" + std::to_string(n);
    tracer->trace->sport = 8000 + n;
    tracer->SetNodeEnd(0, "", "");
}

TEST(ExportRegistration, RetriedPerTraceUntilItSucceedsThenNeverAgain) {
    LoopbackCollector collector;
    collector.Answer(kCreate, {{503, ""}, {200, R"({"code":1001})"}, {200, R"({"code":1000})"}});
    collector.Answer(kReceive, {{200, "ok"}});

    QVAgentAPP* app = QVAgentAPP::Instance();
    app->SetLogfilePath(testsupport::makeScratchDir("app-export-registration"));
    app->SetLogfileName("probe");
    app->InsertConfigToMap("ConfigDomain", collector.Address());
    app->InsertConfigToMap("appName", "abc");
    app->InsertConfigToMap("tracer.max.stacks", "500");
    app->InitAgent();

    registrationhooks::SetClock(&RetryClockMs);
    constexpr int kTraces = 5;
    for (int n = 1; n <= kTraces; ++n) {
        g_retryClockMs += BackoffFloor::kLastSeconds * 1000;
        endOneTrace(n);
        // One trace at a time, so each registration attempt belongs to a known trace.
        ASSERT_TRUE(waitFor([&] {
            return app->traceQueue.size_approx() == 0 && collector.Requests(kReceive).size() >= size_t(n);
        })) << "trace "
            << n << " not delivered";
    }
    auto registrations = collector.Requests(kCreate);
    ASSERT_EQ(registrations.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string sn = "\"sn\":\"node-" + std::to_string(i + 1) + "\"";
        EXPECT_NE(registrations[i].body.find(sn), std::string::npos) << registrations[i].body;
        EXPECT_NE(registrations[i].body.find("\"appId\":5000305517812960,"), std::string::npos);
    }
    EXPECT_EQ(app->GetAppID(), 5000305517812960);
    std::string delivered;
    for (const auto& r : collector.Requests(kReceive)) delivered += r.body;
    for (int n = 1; n <= kTraces; ++n)
        EXPECT_NE(delivered.find("node-" + std::to_string(n)), std::string::npos) << n;
    // Stop the exporter before the collector goes away; the thread itself is never joined.
    app->GetHttpSender()->RequestStop();
    registrationhooks::SetClock(nullptr);
}

}  // namespace
