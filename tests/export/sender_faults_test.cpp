// The exporters against a collector that is absent, closes, stops reading, refuses batches or
// refuses registration. Each case runs its own sender on its own thread and stops it afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackListener.h"
#include "TestCollector.h"
#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvellehttpsend.h"
#include "core/quorvellelogger.h"
#include "core/quorvelletcpsend.h"
#include "core/qvappexportcontext.h"
#include "core/qvexportbackoff.h"

using namespace exporttest;
using QUORVELLE::QVAgentAPP;
using QUORVELLE::QVHttpDataSend;
using QUORVELLE::QVTcpDataSend;

namespace {

QUORVELLE::QVTraceData* SmallTrace(int i, size_t stackBytes = 0);

// The pauses after ten failures, recorded instead of slept: each one's length and the TCP
// sender's connection attempts when it began. Their lengths make a clock on which the attempts
// themselves take no time, so what a sender does in ten seconds can be judged in a fraction of one.
struct Pause {
    long seconds;
    int64_t attempts;
};
std::atomic<int> g_pauses{0};
std::atomic<long> g_pauseSeconds{0};
std::mutex g_pauseMu;
std::vector<Pause> g_pauseLog;
std::atomic<QVTcpDataSend*> g_tcp{nullptr};

void RecordPause(long seconds) {
    {
        std::lock_guard<std::mutex> l(g_pauseMu);
        g_pauseLog.push_back({seconds, g_tcp.load() ? g_tcp.load()->GetConnectAttemptCount() : 0});
    }
    g_pauseSeconds.store(seconds);
    g_pauses.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The clock registration retries are timed by, moved by the tests that need it.
std::atomic<int64_t> g_simulatedMs{0};
constexpr int64_t kLongestFloorMs = QUORVELLE::BackoffFloor::kLastSeconds * 1000;

// The engine's context for the senders under test, with the simulated clock once a case asks for it.
struct ClockedContext : QUORVELLE::QVAppExportContext {
    ClockedContext() : QVAppExportContext(*QVAgentAPP::Instance()) {}
    int64_t NowMs() override { return simulatedClock ? g_simulatedMs.load() : QVAppExportContext::NowMs(); }
    std::atomic<bool> simulatedClock{false};
};

std::vector<Pause> PauseLog() {
    std::lock_guard<std::mutex> l(g_pauseMu);
    return g_pauseLog;
}

std::vector<long> PauseLengths() {
    std::vector<long> lengths;
    for (const Pause& p : PauseLog()) lengths.push_back(p.seconds);
    return lengths;
}

// Connection attempts made before the pauses add up to `seconds`; -1 when they do not yet.
int64_t AttemptsWithin(long seconds) {
    long elapsed = 0;
    for (const Pause& p : PauseLog()) {
        if (elapsed + p.seconds >= seconds) return p.attempts;
        elapsed += p.seconds;
    }
    return -1;
}

// Queues a small trace every millisecond while it lives (a sender only notices a dead
// connection when it writes to it), at most 60000 of them.
class TraceFeed {
public:
    TraceFeed()
        : thread_([this] {
              for (int i = 0; i < 60000 && !stop_.load(); ++i) {
                  QVAgentAPP* app = QVAgentAPP::Instance();
                  if (app->traceQueue.size_approx() < 512) app->AppendDataToQueue(SmallTrace(i));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~TraceFeed() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The agent log of this process, written on demand (no writer thread runs here).
std::string LogText() {
    static std::string file = [] {
        // ctest runs each case as a process of its own, several at a time: one log each.
        std::string dir = testsupport::makeScratchDir("export-sender-log/" + std::to_string(getpid()));
        QUORVELLE::QVLogger::Instance()->InitLogger(dir, "agent", 50, 4);
        return QUORVELLE::QVLogger::LogFilePath(dir, "agent");
    }();
    while (QUORVELLE::QVLogger::Instance()->FlushPending()) {
    }
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

void DrainQueue() {
    QUORVELLE::QVTraceData* t = nullptr;
    while (QVAgentAPP::Instance()->traceQueue.try_dequeue(t)) delete t;
}

QUORVELLE::QVTraceData* SmallTrace(int i, size_t stackBytes) {
    auto* t = RootOnly(("trace-" + std::to_string(i)).c_str());
    t->sip = "127.0.0.1";
    t->local_port = 8080;
    t->sn = "srv";
    t->sport = 8080;
    if (stackBytes) {
        t->nodes[0]->exception = 1;
        t->nodes[0]->exception_stack.assign(stackBytes, 's');
    }
    return t;
}

struct Env {
    ClockedContext context;
    TestCollector collector;
    QVTcpDataSend* tcp = nullptr;
    QVHttpDataSend* http = nullptr;
    std::thread thread;

    // A sender starts disconnected, with no fuse, pausing `interval` seconds, towards the collector.
    void PointAtCollector(const char* interval) {
        auto* app = QVAgentAPP::Instance();
        app->SetSendFuse(0);
        app->SetTcpConnected(false);
        app->InsertConfigToMap("heartbeat.cycle.interval", interval);
        app->InsertConfigToMap("tcp.connect.ip", "127.0.0.1");
        app->InsertConfigToMap("tcp.connect.port", std::to_string(collector.tcpPort()));
        app->InsertConfigToMap("ConfigDomain", collector.httpAddress());
    }
    void StartTcp() {
        tcp = new QVTcpDataSend(context);
        tcp->SetPauseFunction(&RecordPause);
        g_tcp.store(tcp);
        thread = std::thread([this] { tcp->SendData(); });
    }
    // The TCP sender against the collector in `mode`, with the default pause of 0.
    void StartTcpWithDefaultPause(TestCollector::TcpMode mode) {
        QVAgentAPP::Instance()->InsertConfigToMap("heartbeat.cycle.interval", "0");
        collector.setTcpMode(mode);
        StartTcp();
    }
    void StartHttp() {
        http = new QVHttpDataSend(context);
        http->SetPauseFunction(&RecordPause);
        thread = std::thread([this] { http->SendData(); });
    }
    void Stop() {
        if (tcp) tcp->RequestStop();
        if (http) http->RequestStop();
        if (thread.joinable()) thread.join();
        g_tcp.store(nullptr);
        delete tcp;
        delete http;
        tcp = nullptr;
        http = nullptr;
    }
    // Queues one trace and waits until the HTTP sender has posted it.
    void PostOne(int i) {
        size_t before = collector.batches().size();
        QVAgentAPP::Instance()->AppendDataToQueue(SmallTrace(i));
        ASSERT_TRUE(TestCollector::WaitFor([&] { return collector.batches().size() > before; })) << i;
    }
};

// The HTTP sender posts ten traces, one at a time, to a port that refuses them.
void FailTenPosts(Env& e) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    testsupport::ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    app->InsertConfigToMap("ConfigDomain", "http://127.0.0.1:" + std::to_string(closed.port()));
    e.StartHttp();
    for (int i = 0; i < 10; ++i) {
        app->AppendDataToQueue(SmallTrace(i));
        ASSERT_TRUE(TestCollector::WaitFor([&] { return e.http->GetProcessDataCount() == i + 1; }));
    }
    ASSERT_TRUE(TestCollector::WaitFor([] { return g_pauses.load() == 1; }));
}

struct FaultCase {
    const char* name;
    std::function<void(Env&)> run;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SenderFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        DrainQueue();
        g_pauses = 0;
        g_pauseSeconds = 0;
        {
            std::lock_guard<std::mutex> l(g_pauseMu);
            g_pauseLog.clear();
        }
        env.PointAtCollector("7");
    }
    void TearDown() override {
        env.Stop();
        DrainQueue();
    }
    Env env;
};

TEST_P(SenderFaults, Case) { GetParam().run(env); }

const FaultCase kCases[] = {
    {"NoCollectorListening",
     [](Env& e) {
         QVAgentAPP* app = QVAgentAPP::Instance();
         testsupport::ClosedPort closed;
         ASSERT_NE(closed.port(), 0);
         app->InsertConfigToMap("tcp.connect.port", std::to_string(closed.port()));
         for (int i = 0; i < 3; ++i) app->AppendDataToQueue(SmallTrace(i));
         e.StartTcp();
         ASSERT_TRUE(TestCollector::WaitFor([] { return g_pauses.load() >= 2; }));
         ASSERT_GE(PauseLog().size(), 2u);
         EXPECT_EQ(PauseLog()[0].attempts, 10);
         EXPECT_EQ(PauseLog()[1].attempts, 20);
         EXPECT_EQ(PauseLog()[0].seconds, 7);
         EXPECT_EQ(PauseLog()[1].seconds, 7);
         EXPECT_EQ(app->GetSendFuse(), 1);
         EXPECT_FALSE(app->GetTcpConnected());
         EXPECT_EQ(app->traceQueue.size_approx(), 3u);  // nothing is taken without a connection
         EXPECT_EQ(e.tcp->GetProcessDataCount(), 0);
     }},
    {"RefusingPortIntervalZeroBacksOff",
     [](Env& e) {
         // The default interval of 0 still pauses: 1 s after the first ten failures, doubling
         // while they go on, up to 30 s.
         QVAgentAPP* app = QVAgentAPP::Instance();
         app->InsertConfigToMap("heartbeat.cycle.interval", "0");
         testsupport::ClosedPort closed;
         ASSERT_NE(closed.port(), 0);
         app->InsertConfigToMap("tcp.connect.port", std::to_string(closed.port()));
         e.StartTcp();
         bool paused = TestCollector::WaitFor([] { return g_pauses.load() >= 7; }, 20000);
         std::cout << "[ figures  ] refusing port, interval 0: " << AttemptsWithin(10)
                   << " attempts in 10 s; " << e.tcp->GetConnectAttemptCount() << " attempts in all\n";
         ASSERT_TRUE(paused);
         EXPECT_EQ(PauseLengths(), (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
         EXPECT_LE(AttemptsWithin(10), 50);
         EXPECT_EQ(PauseLog()[6].attempts, 70);
         EXPECT_EQ(app->GetSendFuse(), 1);
     }},
    {"HostNameIsNotAnAddress",
     [](Env& e) {
         QVAgentAPP::Instance()->InsertConfigToMap("tcp.connect.ip", "localhost");
         e.StartTcp();
         ASSERT_TRUE(TestCollector::WaitFor([] { return g_pauses.load() >= 1; }));
         EXPECT_EQ(e.collector.connections(), 0);
     }},
    {"SilentCollectorConnectTimesOut",
     [](Env& e) {
         // A listener whose accept queue is full drops further connection requests, so a connect
         // to it never completes on its own.
         testsupport::LoopbackListener listener(0, 0);
         ASSERT_TRUE(listener.listening()) << listener.error();
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_port = htons(static_cast<uint16_t>(listener.port()));
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         std::vector<int> fillers;
         for (int i = 0; i < 4; ++i) {
             int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
             connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             fillers.push_back(fd);
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         QVAgentAPP::Instance()->InsertConfigToMap("tcp.connect.port", std::to_string(listener.port()));
         auto t0 = std::chrono::steady_clock::now();
         e.tcp = new QVTcpDataSend(e.context);
         e.tcp->SetPauseFunction(&RecordPause);
         e.tcp->SetConnectTimeoutMs(100);
         g_tcp.store(e.tcp);
         e.thread = std::thread([&e] { e.tcp->SendData(); });
         ASSERT_TRUE(TestCollector::WaitFor([] { return g_pauses.load() >= 1; }));
         auto ms =
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                 .count();
         EXPECT_EQ(PauseLog().at(0).attempts, 10);
         EXPECT_GE(ms, 10 * 100 - 50);  // ten attempts, each given up after its time bound
         // An unbounded connect waits out the kernel's SYN retries (over a minute) on the first
         // attempt alone; the bound here leaves room for a slow sanitizer build.
         EXPECT_LT(ms, 30000);
         e.Stop();
         for (int fd : fillers) close(fd);
     }},
    {"PeerClosingAtOnceBacksOff",
     [](Env& e) {
         // Each connection ends within its first second, so each counts as a failed attempt.
         QVAgentAPP* app = QVAgentAPP::Instance();
         e.StartTcpWithDefaultPause(TestCollector::TcpMode::CloseOnAccept);
         {
             TraceFeed feed;
             bool paused = TestCollector::WaitFor([] { return g_pauses.load() >= 4; }, 20000);
             std::cout << "[ figures  ] peer closing at once: " << AttemptsWithin(10)
                       << " connections in 10 s; " << e.collector.connections() << " in all\n";
             ASSERT_TRUE(paused);
             EXPECT_LE(AttemptsWithin(10), 50);
             EXPECT_EQ(app->GetSendFuse(), 1);
             // A collector that keeps its connections: the sender stays, its frames arrive, and
             // after a second on one connection the fuse goes off.
             e.collector.setTcpMode(TestCollector::TcpMode::Read);
             ASSERT_TRUE(TestCollector::WaitFor([&] { return e.collector.frameCount() >= 1; }));
             ASSERT_TRUE(TestCollector::WaitFor([&] { return app->GetSendFuse() == 0; }));
         }
         EXPECT_TRUE(app->GetTcpConnected());
         EXPECT_EQ(e.collector.readConnections(), 1);
         EXPECT_EQ(e.collector.decodeErrors(), 0);
     }},
    {"HalfClosingPeerGetsEveryFrameOnOneConnection",
     [](Env& e) {
         // The collector ends its side of the stream at once and goes on reading: not a disconnect.
         QVAgentAPP* app = QVAgentAPP::Instance();
         e.StartTcpWithDefaultPause(TestCollector::TcpMode::HalfClose);
         for (int i = 0; i < 20; ++i) {
             app->AppendDataToQueue(SmallTrace(i));
             ASSERT_TRUE(TestCollector::WaitFor([&] { return e.collector.frameCount() >= size_t(i) + 1; }))
                 << i;
         }
         std::cout << "[ figures  ] half-closing peer: " << e.collector.connections() << " connections, "
                   << e.tcp->GetConnectAttemptCount() << " attempts for 20 frames\n";
         EXPECT_EQ(e.collector.connections(), 1);
         EXPECT_EQ(e.tcp->GetConnectAttemptCount(), 1);
         EXPECT_EQ(e.tcp->GetDropDataCount(), 0);
         EXPECT_EQ(g_pauses.load(), 0);
         EXPECT_TRUE(app->GetTcpConnected());
     }},
    {"CountingPeerSeesEveryFrame",
     [](Env& e) {
         // The benchmarks' peer finds where frames end without decoding them; frames of many sizes,
         // some split between its reads, must each count once.
         QVAgentAPP* app = QVAgentAPP::Instance();
         e.collector.setTcpMode(TestCollector::TcpMode::Count);
         const int traces = 300;
         for (int i = 0; i < traces; ++i) app->AppendDataToQueue(SmallTrace(i, size_t(i % 7) * 900));
         e.StartTcp();
         ASSERT_TRUE(TestCollector::WaitFor([&] { return e.tcp->GetSendDataCount() == traces; }));
         ASSERT_TRUE(TestCollector::WaitFor([&] { return e.collector.frameCount() >= size_t(traces); }));
         std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no frame counted twice
         EXPECT_EQ(e.collector.frameCount(), size_t(traces));
         EXPECT_EQ(e.collector.decodeErrors(), 0);
     }},
    {"CollectorStopsReading",
     [](Env& e) {
         QVAgentAPP* app = QVAgentAPP::Instance();
         const size_t limit = 1u << 20;
         e.collector.setTcpMode(TestCollector::TcpMode::NoRead);
         e.StartTcp();
         e.tcp->SetBacklogLimit(limit);
         ASSERT_TRUE(TestCollector::WaitFor([&] { return app->GetTcpConnected(); }));
         // 60 MiB of frames against a collector that reads nothing.
         const int traces = 960;
         size_t maxBacklog = 0;
         for (int i = 0; i < traces; ++i) {
             while (app->traceQueue.size_approx() > 256)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             app->AppendDataToQueue(SmallTrace(i, 64 * 1024));
             maxBacklog = std::max(maxBacklog, e.tcp->GetBacklogBytes());
         }
         ASSERT_TRUE(TestCollector::WaitFor([&] { return e.tcp->GetProcessDataCount() == traces; }));
         EXPECT_LE(maxBacklog, limit);
         EXPECT_LE(e.tcp->GetBacklogBytes(), limit);
         EXPECT_GT(e.tcp->GetDropDataCount(), 0);
         // Every trace is written, dropped, or still waiting in the bounded backlog (the counts
         // settle at the end of the sender's cycle).
         auto accounted = [&] {
             return e.tcp->GetSendDataCount() + e.tcp->GetDropDataCount() +
                    static_cast<int64_t>(e.tcp->GetBacklogFrameCount());
         };
         TestCollector::WaitFor([&] { return accounted() == traces; });
         EXPECT_EQ(accounted(), traces);
         EXPECT_TRUE(app->GetTcpConnected());
     }},
    {"TraceTooLargeForAFrameIsDropped",
     [](Env& e) {
         QVAgentAPP* app = QVAgentAPP::Instance();
         e.StartTcp();
         app->AppendDataToQueue(SmallTrace(1, 2u << 20));
         app->AppendDataToQueue(SmallTrace(2));
         ASSERT_TRUE(TestCollector::WaitFor([&] { return e.collector.frameCount() >= 1; }));
         ASSERT_TRUE(TestCollector::WaitFor([&] { return e.tcp->GetProcessDataCount() == 2; }));
         EXPECT_EQ(e.tcp->GetDropDataCount(), 1);
         // A frame counts as sent when its write completes, just after the collector has it.
         TestCollector::WaitFor([&] { return e.tcp->GetSendDataCount() == 1; });
         EXPECT_EQ(e.tcp->GetSendDataCount(), 1);
         EXPECT_EQ(e.collector.frames()[0].trace_id, "trace-2");
         EXPECT_EQ(e.collector.decodeErrors(), 0);
     }},
    {"HttpStatus500IsAFailure",
     [](Env& e) {
         QVAgentAPP* app = QVAgentAPP::Instance();
         e.collector.setReceiveStatus(500);
         size_t logged = Count(LogText(), "send data http post failed, status is 500");
         e.StartHttp();
         for (int i = 0; i < 9; ++i) e.PostOne(i);
         EXPECT_EQ(g_pauses.load(), 0);
         EXPECT_TRUE(TestCollector::WaitFor(
             [&] { return Count(LogText(), "send data http post failed, status is 500") == logged + 9; }));
         EXPECT_EQ(e.http->GetSendDataCount(), 0);
         e.PostOne(9);
         ASSERT_TRUE(TestCollector::WaitFor([] { return g_pauses.load() == 1; }));
         EXPECT_EQ(g_pauseSeconds.load(), 7);
         EXPECT_EQ(app->GetSendFuse(), 1);
         // The failure count starts again: nine more failures raise no second pause.
         for (int i = 10; i < 19; ++i) e.PostOne(i);
         EXPECT_EQ(g_pauses.load(), 1);
         e.collector.setReceiveStatus(204);
         e.PostOne(19);
         ASSERT_TRUE(TestCollector::WaitFor([&] { return e.http->GetSendDataCount() == 1; }));
         EXPECT_EQ(app->GetSendFuse(), 0);
         EXPECT_EQ(e.http->GetProcessDataCount(), 20);
     }},
    {"HttpNoCollectorListening",
     [](Env& e) {
         FailTenPosts(e);
         EXPECT_EQ(PauseLengths(), (std::vector<long>{7}));
         EXPECT_EQ(QVAgentAPP::Instance()->GetSendFuse(), 1);
         EXPECT_EQ(e.http->GetSendDataCount(), 0);
     }},
    {"HttpIntervalZeroStillPauses",
     [](Env& e) {
         QVAgentAPP::Instance()->InsertConfigToMap("heartbeat.cycle.interval", "0");
         FailTenPosts(e);
         EXPECT_EQ(PauseLengths(), (std::vector<long>{1}));
         EXPECT_EQ(QVAgentAPP::Instance()->GetSendFuse(), 1);
     }},
    {"RegistrationRetriedPerTraceUntilAccepted",
     [](Env& e) {
         // Each trace comes after the longest floor has passed, so each one may try again.
         g_simulatedMs = 0;
         e.context.simulatedClock = true;
         e.collector.setRegisterCode(1001);
         e.StartHttp();
         for (int i = 0; i < 3; ++i) {
             e.PostOne(i);
             g_simulatedMs += kLongestFloorMs;
         }
         EXPECT_EQ(e.collector.registrations().size(), 3u);
         e.collector.setRegisterCode(1000);
         for (int i = 3; i < 6; ++i) {
             e.PostOne(i);
             g_simulatedMs += kLongestFloorMs;
         }
         EXPECT_EQ(e.collector.registrations().size(), 4u);
         // Batches went out all the same while registration was failing. (The sender counts a post
         // after its reply, which can come after the collector has recorded the batch.)
         TestCollector::WaitFor([&] { return e.http->GetSendDataCount() == 6; });
         EXPECT_EQ(e.http->GetSendDataCount(), 6);
     }},
};

// A collector whose registration keeps failing while traces flow: the sender tries again with a
// following trace, but at most once per back-off floor, on a clock the test moves (10 ms of it per
// millisecond, so ten seconds pass in about one). Traces are exported all along, and once the
// collector accepts, the next attempt registers and the traces carry the registered identity.
struct RegistrationCase {
    const char* name;
    bool tcp;
    bool refuse;  // the registration address refuses connections; else it answers status 500
};
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationRetries : public ::testing::TestWithParam<RegistrationCase> {
protected:
    void SetUp() override {
        DrainQueue();
        g_simulatedMs = 0;
        env.context.simulatedClock = true;
        env.PointAtCollector("0");
    }
    void TearDown() override {
        env.Stop();
        DrainQueue();
    }
    // Moves the clock on by `ms` in 10 ms steps, one real millisecond each, while `until` is false.
    static void Advance(
        int64_t ms, const std::function<bool()>& until = [] { return false; }) {
        for (int64_t end = g_simulatedMs.load() + ms; g_simulatedMs.load() < end && !until();) {
            g_simulatedMs.fetch_add(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int64_t Exported() {
        return GetParam().tcp ? env.tcp->GetSendDataCount() : env.http->GetDeliveredTraceCount();
    }
    // The app_id of the last trace the collector received.
    uint64_t LastTraceAppId() {
        if (GetParam().tcp) return static_cast<uint64_t>(env.collector.frames().back().app_id);
        rapidjson::Document d;
        d.Parse(env.collector.batches().back().body.c_str());
        return d.IsArray() && !d.Empty() ? d[0]["app_id"].GetUint64() : 0;
    }
    Env env;
};

TEST_P(RegistrationRetries, AtMostOncePerFloorUntilAccepted) {
    const RegistrationCase& c = GetParam();
    QVAgentAPP* app = QVAgentAPP::Instance();
    testsupport::ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    if (c.refuse) {
        app->InsertConfigToMap("ConfigDomain", "http://127.0.0.1:" + std::to_string(closed.port()));
    } else {
        env.collector.setRegisterStatus(500);
    }
    const std::string kRefused = "RegisterApp http post failed";
    size_t refusedBefore = Count(LogText(), kRefused);
    auto attempts = [&] {
        return Count(LogText(), kRefused) - refusedBefore + env.collector.registrations().size();
    };
    if (c.tcp) {
        env.StartTcp();
    } else {
        env.StartHttp();
    }
    TraceFeed feed;
    Advance(10000);
    size_t failed = attempts();
    int64_t exported = Exported();
    std::cout << "[ figures  ] " << c.name << ": " << failed << " registration attempts in 10 s, " << exported
              << " traces exported meanwhile\n";
    EXPECT_GE(failed, 1u);
    EXPECT_LE(failed, 15u);
    EXPECT_GT(exported, 0) << "traces wait for registration";

    if (c.refuse) {
        app->InsertConfigToMap("ConfigDomain", env.collector.httpAddress());
    } else {
        env.collector.setRegisterStatus(200);
    }
    size_t answered = env.collector.registrations().size();
    int64_t acceptingSince = g_simulatedMs.load();
    auto accepted = [&] { return env.collector.registrations().size() > answered; };
    Advance(kLongestFloorMs + 1000, accepted);
    ASSERT_TRUE(TestCollector::WaitFor(accepted));
    std::cout << "[ figures  ] " << c.name << ": registered " << (g_simulatedMs.load() - acceptingSince)
              << " ms after the collector began to accept\n";
    EXPECT_LE(g_simulatedMs.load() - acceptingSince, kLongestFloorMs + 1000);

    rapidjson::Document reg;
    reg.Parse(env.collector.registrations().back().body.c_str());
    ASSERT_TRUE(reg.IsObject() && reg.HasMember("appId"));
    int64_t before = Exported();
    ASSERT_TRUE(TestCollector::WaitFor([&] { return Exported() > before; }));
    EXPECT_EQ(LastTraceAppId(), reg["appId"].GetUint64());
    // Registered once: no further attempt however long traces go on.
    Advance(3000);
    EXPECT_EQ(env.collector.registrations().size(), answered + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistrationRetries,
                         ::testing::Values(RegistrationCase{"TcpRefusingPort", true, true},
                                           RegistrationCase{"TcpStatus500", true, false},
                                           RegistrationCase{"HttpStatus500", false, false}),
                         [](const ::testing::TestParamInfo<RegistrationCase>& i) {
                             return std::string(i.param.name);
                         });

// With the debug switch on, every frame is logged once as "tcp send msg " and one JSON object,
// and the frame on the wire is the plain one.
TEST(TcpDebugSwitch, LogsEachFrameAsJson) {
    DrainQueue();
    Env env;
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->SetTcpConnected(false);
    app->InsertConfigToMap("tcp.connect.ip", "127.0.0.1");
    app->InsertConfigToMap("tcp.connect.port", std::to_string(env.collector.tcpPort()));
    app->InsertConfigToMap("ConfigDomain", env.collector.httpAddress());
    size_t before = Count(LogText(), "tcp send msg {");
    QUORVELLE::QVLogger::Instance()->SetLogType(QUORVELLE::LOG_DEBUG);
    env.StartTcp();
    env.tcp->SetPrintfLog(true);
    app->AppendDataToQueue(SmallTrace(1));
    app->AppendDataToQueue(SmallTrace(2));
    ASSERT_TRUE(TestCollector::WaitFor([&] { return env.collector.frameCount() == 2; }));
    env.Stop();
    QUORVELLE::QVLogger::Instance()->SetLogType(QUORVELLE::LOG_ERROR);
    // The log writer is asynchronous: the lines follow the frames, later under a slow (TSan) build.
    std::string log;
    TestCollector::WaitFor([&] { return Count(log = LogText(), "tcp send msg {") >= before + 2; });
    EXPECT_EQ(Count(log, "tcp send msg {"), before + 2);
    size_t at = log.rfind("tcp send msg {");
    ASSERT_NE(at, std::string::npos);
    std::string json = log.substr(at + 13, log.find('\n', at) - at - 13);
    rapidjson::Document d;
    d.Parse(json.c_str());
    EXPECT_FALSE(d.HasParseError()) << json;
    EXPECT_STREQ(d["trace_id"].GetString(), "trace-2");
    EXPECT_EQ(env.collector.decodeErrors(), 0);
    EXPECT_EQ(env.collector.frames()[1].trace_id, "trace-2");
}

INSTANTIATE_TEST_SUITE_P(Table, SenderFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                             return std::string(i.param.name);
                         });

// Batching: what goes into one post, and what goes alone.
class HttpBatches : public ::testing::Test {
protected:
    void SetUp() override {
        DrainQueue();
        auto* app = QVAgentAPP::Instance();
        app->InsertConfigToMap("heartbeat.cycle.interval", "0");
        app->InsertConfigToMap("ConfigDomain", env.collector.httpAddress());
    }
    void TearDown() override {
        env.Stop();
        DrainQueue();
    }
    // Queues the traces before the sender starts, so one drain sees them all.
    std::vector<Request> Run(std::vector<QUORVELLE::QVTraceData*> traces, size_t posts) {
        for (auto* t : traces) QVAgentAPP::Instance()->traceQueue.enqueue(t);
        env.StartHttp();
        EXPECT_TRUE(TestCollector::WaitFor([&] { return env.collector.batches().size() >= posts; }));
        EXPECT_TRUE(TestCollector::WaitFor(
            [&] { return env.http->GetProcessDataCount() == int64_t(traces.size()); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return env.collector.batches();
    }
    static std::vector<std::string> TraceIds(const Request& r) {
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        std::vector<std::string> ids;
        if (d.HasParseError() || !d.IsArray()) return {"<not a JSON array>"};
        for (auto& doc : d.GetArray()) ids.push_back(doc["trace_id"].GetString());
        return ids;
    }
    Env env;
};

TEST_F(HttpBatches, ThreeTracesOnePost) {
    auto posts = Run({SmallTrace(1), SmallTrace(2), SmallTrace(3)}, 1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(TraceIds(posts[0]), (std::vector<std::string>{"trace-1", "trace-2", "trace-3"}));
    EXPECT_EQ(posts[0].body.front(), '[');
    EXPECT_EQ(posts[0].body.back(), ']');
    EXPECT_EQ(posts[0].path, "/api/v2/data/receive");
    auto h = posts[0].headers;
    EXPECT_EQ(h.find("content-type")->second, "application/json");
    EXPECT_EQ(h.find("routingkey")->second, "javaTopic");
    EXPECT_EQ(h.find("version")->second, "v2");
    EXPECT_EQ(h.find("apienum")->second, "1");
}

TEST_F(HttpBatches, SendLimitSplitsTheDrain) {
    std::vector<QUORVELLE::QVTraceData*> traces;
    for (int i = 0; i < 25; ++i) traces.push_back(SmallTrace(i));
    auto posts = Run(traces, 2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(TraceIds(posts[0]).size(), 20u);
    EXPECT_EQ(TraceIds(posts[1]).size(), 5u);
    EXPECT_EQ(TraceIds(posts[1]).back(), "trace-24");
}

TEST_F(HttpBatches, BatchOverSixtyFourKiBIsPostedAtOnce) {
    auto posts = Run({SmallTrace(1), SmallTrace(2, 70000), SmallTrace(3)}, 2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(TraceIds(posts[0]), (std::vector<std::string>{"trace-1", "trace-2"}));
    EXPECT_EQ(TraceIds(posts[1]), (std::vector<std::string>{"trace-3"}));
}

// A document that does not fit behind the batch before it goes out after that batch: on its own
// when it is larger than the whole batch buffer (20 x 512000 bytes), or as the first of a new batch
// when it fits an empty one (it then passes 64 KiB and is posted at once); either way the batch
// before it is posted first.
TEST_F(HttpBatches, DocumentTooLargeForTheRestOfTheBufferFollowsTheBatch) {
    size_t earlier = 0;  // posts of the rows before
    // The second row's document (its stack and about 1.2 kB more) fits an empty buffer but not
    // behind the first document (about 1.2 kB).
    for (size_t stack : {size_t(11u << 20), size_t(20 * 512000 - 1800)}) {
        auto all = Run({SmallTrace(1), SmallTrace(2, stack), SmallTrace(3)}, earlier + 3);
        std::vector<Request> posts(all.begin() + std::min(earlier, all.size()), all.end());
        ASSERT_EQ(posts.size(), 3u) << stack;
        EXPECT_EQ(TraceIds(posts[0]), (std::vector<std::string>{"trace-1"})) << stack;
        EXPECT_EQ(TraceIds(posts[1]), (std::vector<std::string>{"trace-2"})) << stack;
        EXPECT_EQ(TraceIds(posts[2]), (std::vector<std::string>{"trace-3"})) << stack;
        EXPECT_GT(posts[1].body.size(), stack) << stack;
        env.Stop();
        earlier = all.size();
    }
}

}  // namespace
