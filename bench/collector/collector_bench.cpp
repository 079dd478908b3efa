// The collector's capacity against the load one agent can put on it, both measured in this run:
//   one agent's TCP export                             frames/s at the sender's peak (queue always
//                                                      full, into a reader that only finds frame ends)
//   eight agents' connections into the same collector  frames/s the collector decodes and writes
// The eight "agents" replay a frame the agent's own encoder built, so the collector sees exactly
// the bytes an agent sends, without eight engines competing with it for the processors.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "BenchRatios.h"
#include "Collector.h"
#include "LoopbackClient.h"
#include "TestCollector.h"
#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvelletcpsend.h"

using namespace exporttest;
using jvmprobe::collector::Collector;
using jvmprobe::collector::CollectorOptions;
using QUORVELLE::QVAgentAPP;

namespace {

constexpr int kAgents = 8;

// 30 nodes under the root, every third with a SQL call.
QVTraceData* SampleTrace() {
    RegisterNames();
    QVTraceData* t = RootOnly("7d1f0c52-9a43-4b6e-8f21-3c5d7e9a0b14");
    t->uri = "/api/orders/place";
    t->http_method = "POST";
    t->sn = "shop-1";
    t->sport = 8080;
    t->http_code = 200;
    for (int i = 2; i <= 30; ++i) {
        QVNodeData* n = AddNode(t, i, 21, 22, 23);
        n->start_time = 1700000000123000 + i;
        n->wall_time = 100 + i;
        if (i % 3 == 0) {
            auto* e = Ext(n);
            e->service_type = "SQL";
            e->service_name = "MYSQL";
            e->ip = "10.0.0.9";
            e->port = 3306;
            e->sql_info = new QUORVELLE::SqlInfo();
            e->sql_info->dbn = "shop";
            e->sql_info->pattern_ps = Texts({"select id, price from item where id in (?) for update"});
            e->sql_info->pattern_ps_count = 1;
        }
        List(t, 1, {i});
    }
    return t;
}

std::string EncodedFrame() {
    std::unique_ptr<QVTraceData> t(SampleTrace());
    QUORVELLE::QVTcpDataSend sender;
    std::unique_ptr<QUORVELLE::QVPacketWriter> packet(new QUORVELLE::QVPacketWriter());
    sender.BuildFrame(*packet, t.get(), Identity(), 555, 666, false, nullptr);
    return std::string(packet->getData(), packet->getPos());
}

// The collector under measurement, writing its lines where they cost a write but keep no disk busy.
struct CollectorUnderLoad {
    FILE* out = std::fopen("/dev/null", "w");
    Collector collector{CollectorOptions{}, out};
    bool started = collector.start();
    ~CollectorUnderLoad() {
        collector.stop();
        std::fclose(out);
    }
    uint64_t frames() const { return collector.counters().frames; }
};

template <class Done>
bool WaitUntil(Done done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One agent's send thread exporting a full queue; each iteration 512 traces. It registers with the
// collector; its frames go to a peer that only finds where each ends, so that the sender, not the
// reader, sets the pace.
void BM_OneAgentTcpExport(benchmark::State& state) {
    const int batch = 512;
    CollectorUnderLoad c;
    TestCollector sink;
    sink.setKeep(false);
    sink.setTcpMode(TestCollector::TcpMode::Count);
    if (!c.started) return state.SkipWithError("collector did not start");
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->InsertConfigToMap("heartbeat.cycle.interval", "1");
    app->InsertConfigToMap("tcp.connect.ip", "127.0.0.1");
    app->InsertConfigToMap("tcp.connect.port", std::to_string(sink.tcpPort()));
    app->InsertConfigToMap("ConfigDomain", "http://127.0.0.1:" + std::to_string(c.collector.httpPort()));
    app->SetTcpConnected(false);
    QUORVELLE::QVTcpDataSend sender;
    std::thread th([&] { sender.SendData(); });
    std::vector<QVTraceData*> traces(batch);
    int64_t exported = 0;
    for (auto _ : state) {
        for (auto& t : traces) t = SampleTrace();
        uint64_t target = sink.frameCount() + batch;
        auto t0 = std::chrono::steady_clock::now();
        app->traceQueue.enqueue_bulk(traces.begin(), batch);
        if (!WaitUntil([&] { return sink.frameCount() >= target; })) {
            state.SkipWithError("frames did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        exported += batch;
    }
    sender.RequestStop();
    th.join();
    state.counters["frames_per_s"] = benchmark::Counter(double(exported), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneAgentTcpExport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Eight connections, each sending 256 frames back to back per iteration, into one collector.
void BM_EightAgentsIntoCollector(benchmark::State& state) {
    const int perAgent = 256;
    CollectorUnderLoad c;
    if (!c.started) return state.SkipWithError("collector did not start");
    std::string burst;
    const std::string frame = EncodedFrame();
    for (int k = 0; k < perAgent; ++k) burst += frame;
    std::vector<int> fds;
    for (int k = 0; k < kAgents; ++k) fds.push_back(collector_test::connectTo(c.collector.tcpPort()));
    for (int fd : fds) {
        if (fd < 0) return state.SkipWithError("cannot connect");
    }
    int64_t decoded = 0;
    for (auto _ : state) {
        uint64_t target = c.frames() + uint64_t(kAgents) * perAgent;
        std::atomic<int> failed{0};
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> agents;
        for (int fd : fds)
            agents.emplace_back([&, fd] { failed += collector_test::sendAll(fd, burst) ? 0 : 1; });
        for (auto& a : agents) a.join();
        if (failed != 0 || !WaitUntil([&] { return c.frames() >= target; })) {
            state.SkipWithError("frames did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        decoded += int64_t(kAgents) * perAgent;
    }
    for (int fd : fds) close(fd);
    state.counters["frames_per_s"] = benchmark::Counter(double(decoded), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = double(frame.size());
}
BENCHMARK(BM_EightAgentsIntoCollector)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "collector", "against one agent's export peak of the same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            const double agent = runs.counter("BM_OneAgentTcpExport", "frames_per_s");
            const double collector = runs.counter("BM_EightAgentsIntoCollector", "frames_per_s");
            if (!benchratios::absent(agent) && !benchratios::absent(collector)) {
                std::printf(
                    "\none agent exports %.0f frames/s; the collector decodes %.0f frames/s from %d agents\n",
                    agent, collector, kAgents);
            }
            ratios.quotient("eight_agents_decoded/one_agent_tcp_export",
                            "BM_EightAgentsIntoCollector frames/s / BM_OneAgentTcpExport frames/s", collector,
                            agent, Goal::AtLeast, 4.0);
        },
        // Both sides from their fastest repetition: on a shared machine the collector's several loop
        // threads are disturbed far more by other work than the one send thread is.
        benchratios::Pick::Best);
}
