// Export costs, each against a floor measured in the same run:
//   frame encoding of a representative trace          vs memcpy of the finished frame's bytes,
//                                                     in alternating rounds
//   JSON rendering of the same trace                  vs RapidJSON writing it from prepared values
//   export through loopback (TCP and HTTP)            traces/s and the send thread's CPU per trace,
//                                                     vs the encoding/rendering cost alone
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "BenchRatios.h"
#include "Pinned.h"
#include "Rounds.h"
#include "TestCollector.h"
#include "TraceFixture.h"
#include "core/quorvelleapp.h"
#include "core/quorvellehttpsend.h"
#include "core/quorvelletcpsend.h"
#include "core/qvjsondocument.h"

using namespace exporttest;
using QUORVELLE::QVAgentAPP;

namespace {

constexpr int kNodes = 30;

void RegisterBenchNames() {
    static bool done = false;
    if (done) return;
    done = true;
    auto* app = QVAgentAPP::Instance();
    for (int i = 0; i < 10; ++i) {
        app->InsertMethodNameToMap(100 + i, "com.quorvelle.shop.service.OrderService" + std::to_string(i));
        app->InsertMethodNameToMap(200 + i, "placeOrder" + std::to_string(i));
        app->InsertMethodNameToMap(300 + i, "(Ljava/lang/String;J)Lcom/quorvelle/shop/Order;");
    }
}

// 30 nodes in a tree three deep; every third node a SQL call, every fifth an HTTP call.
QUORVELLE::QVTraceData* Representative(const std::string& traceId = "3f2c9a8e-4b1d-4e6f-9a2b-7c8d9e0f1a2b") {
    RegisterBenchNames();
    auto* t = new QUORVELLE::QVTraceData();
    t->trace_id = traceId;
    t->coll_time = 1700000000123;
    t->uri = "/api/orders/place";
    t->http_method = "POST";
    t->service_type = "HTTP";
    t->service_name = "TOMCAT";
    t->sip = "10.0.0.5";
    t->sn = "shop-1";
    t->sport = 8080;
    t->local_port = 8080;
    t->http_code = 200;
    t->resp_time = 12345;
    t->parameters["customer"] = {"c-1001"};
    t->parameters["items"] = {"a", "b", "c"};
    for (int i = 1; i <= kNodes; ++i) {
        auto* n = AddNode(t, i, 100 + i % 10, 200 + i % 10, 300 + i % 10);
        n->start_time = 1700000000123000 + i * 10;
        n->wall_time = 100 + i;
        n->line_number = 40 + i;
        if (i > 1 && i % 3 == 0) {
            auto* e = Ext(n);
            e->service_type = "SQL";
            e->service_name = "MYSQL";
            e->oper_type = "select";
            e->ip = "10.0.0.9";
            e->port = 3306;
            e->schema = "jdbc:mysql";
            e->sql_info = new QUORVELLE::SqlInfo();
            e->sql_info->dbn = "shop";
            e->sql_info->ps = Texts({"select id, price, stock from item where id in (?, ?, ?) for update"});
            e->sql_info->pattern_ps = Texts({"select id, price, stock from item where id in (?) for update"});
            e->sql_info->ps_count = e->sql_info->pattern_ps_count = 1;
        } else if (i > 1 && i % 5 == 0) {
            auto* e = Ext(n);
            e->service_type = "HTTP";
            e->service_name = "HTTPCLIENT";
            e->ip = "10.0.0.10";
            e->port = 80;
            e->schema = "http";
            e->http_or_ws_info = new QUORVELLE::HttpOrWsInfo();
            e->http_or_ws_info->uri = "http://10.0.0.10/inventory/reserve";
            e->http_or_ws_info->span_id = "span-7";
            e->http_or_ws_info->assumed_app_id = 77;
        }
    }
    // children: 1 -> 2..6, 2 -> 7..18, 3 -> 19..30, root listed last under itself
    for (int i = 2; i <= 6; ++i) t->children[1].push_back(i);
    for (int i = 7; i <= 18; ++i) t->children[2].push_back(i);
    for (int i = 19; i <= 30; ++i) t->children[3].push_back(i);
    t->children[1].push_back(1);
    t->node_count = kNodes;
    return t;
}

// ---- frame encoding vs memcpy -------------------------------------------------------------

void BM_FrameEncode(benchmark::State& state) {
    std::unique_ptr<QUORVELLE::QVTraceData> t(Representative());
    QUORVELLE::QVTcpDataSend sender;
    std::unique_ptr<QUORVELLE::QVPacketWriter> packet(new QUORVELLE::QVPacketWriter());
    auto id = Identity();
    for (auto _ : state) {
        sender.BuildFrame(*packet, t.get(), id, 555, 666, false, nullptr);
        benchmark::DoNotOptimize(packet->getData());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(packet->getPos()));
    state.counters["frame_bytes"] = double(packet->getPos());
}
BENCHMARK(BM_FrameEncode);

// Encoding and the floor alternately in rounds (Rounds.h). The floor copies the frame between two
// buffers of a fixed alignment and distance, so that where the heap happened to put them (4 KiB
// aliasing of source and destination, a line split) does not change a copy of a few kilobytes from
// run to run.
constexpr int kEncodesPerRound = 16;
constexpr int kCopiesPerRound = 512;

benchratios::Rounds* frameRounds() {
    auto* t = Representative();  // live until the process ends, like the benchmarks
    auto* sender = new QUORVELLE::QVTcpDataSend();
    auto* packet = new QUORVELLE::QVPacketWriter();
    auto id = Identity();
    sender->BuildFrame(*packet, t, id, 555, 666, false, nullptr);
    const size_t size = packet->getPos();
    const size_t stride = (size + 4095) / 4096 * 4096 + 1024;
    auto* buffers = static_cast<char*>(std::aligned_alloc(4096, 2 * stride));
    char* src = buffers;
    char* dst = buffers + stride;
    std::memcpy(src, packet->getData(), size);
    return new benchratios::Rounds({benchratios::timed("encode", kEncodesPerRound,
                                                       [t, sender, packet, id] {
                                                           for (int i = 0; i < kEncodesPerRound; ++i) {
                                                               sender->BuildFrame(*packet, t, id, 555, 666,
                                                                                  false, nullptr);
                                                               benchmark::DoNotOptimize(packet->getData());
                                                           }
                                                       }),
                                    benchratios::timed("memcpy", kCopiesPerRound, [src, dst, size] {
                                        for (int i = 0; i < kCopiesPerRound; ++i) {
                                            std::memcpy(dst, src, size);
                                            benchmark::ClobberMemory();
                                        }
                                    })});
}
benchratios::Rounds* const frames = frameRounds();
void BM_FrameRounds(benchmark::State& state) { frames->run(state); }
BENCHMARK(BM_FrameRounds)->Iterations(15000);

// The document of one trace, as the HTTP sender renders it (app 555, instance 666).
void RenderDocument(std::string& out, QUORVELLE::QVTraceData* t, QUORVELLE::QVIdentitySnapshot& id) {
    QUORVELLE::getJsonString(out, t, id.hostIp, id.accountId, 555, 666, id.appName, id.hostName, id.hostId,
                             id.agentId, int32_t(id.period), id.userDir, id.processPath, id.parentTaskName,
                             id.physicalSip, id.processJvmId);
}

// ---- JSON rendering vs RapidJSON from prepared values ---------------------------------------

void BM_JsonRender(benchmark::State& state) {
    std::unique_ptr<QUORVELLE::QVTraceData> t(Representative());
    auto id = Identity();
    std::string out;
    for (auto _ : state) {
        RenderDocument(out, t.get(), id);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
    state.counters["doc_bytes"] = double(out.size());
}
BENCHMARK(BM_JsonRender);

// The same document written from values prepared beforehand: names resolved, method_name
// formatted, node order and levels known.
struct PreparedNode {
    int exception;
    std::string methodName, methodDesc;
    uint64_t start, wall;
    int nid, pid, level;
    const QUORVELLE::NodeExtInfo* ext;
};

// Floor helpers: keys with known lengths, values written as they are.
using W = rapidjson::Writer<rapidjson::StringBuffer>;
template <size_t N>
void S(W& w, const char (&k)[N], const std::string& v) {
    w.Key(k, N - 1);
    w.String(v.data(), rapidjson::SizeType(v.size()));
}
template <size_t N>
void U(W& w, const char (&k)[N], uint64_t v) {
    w.Key(k, N - 1);
    w.Uint64(v);
}
template <size_t N>
void I(W& w, const char (&k)[N], int v) {
    w.Key(k, N - 1);
    w.Int(v);
}
template <size_t N>
void A(W& w, const char (&k)[N]) {
    w.Key(k, N - 1);
    w.StartArray();
    w.EndArray();
}
template <size_t N>
void K(W& w, const char (&k)[N]) {
    w.Key(k, N - 1);
}

void BM_JsonFloor(benchmark::State& state) {
    std::unique_ptr<QUORVELLE::QVTraceData> t(Representative());
    auto id = Identity();
    std::vector<PreparedNode> nodes;
    for (auto& entry : t->children) {
        for (int i : entry.second) {
            auto* n = t->nodes[i - 1];
            auto* app = QVAgentAPP::Instance();
            PreparedNode p;
            p.exception = 0;
            p.methodName = app->GetMethodNameFromID(n->class_name) + "." +
                           app->GetMethodNameFromID(n->method_name) + "(" + std::to_string(n->line_number) +
                           ")";
            p.methodDesc = app->GetMethodNameFromID(n->method_desc);
            p.start = n->start_time;
            p.wall = n->wall_time;
            p.nid = n->nid;
            p.pid = i == 1 ? 0 : entry.first;
            p.level = i == 1 ? 1 : 2;
            p.ext = n->ext_info;
            nodes.push_back(p);
        }
    }
    std::string out;
    const std::string empty, ver = "1.1.0", neg = "-1", no = "false";
    for (auto _ : state) {
        rapidjson::StringBuffer buf(nullptr, 4096);
        W w(buf);
        w.StartObject();
        U(w, "agent_id", id.agentId);
        U(w, "coll_time", t->coll_time);
        I(w, "account_id", id.accountId);
        U(w, "host_id", id.hostId);
        S(w, "app_name", id.appName);
        S(w, "agent_version", ver);
        S(w, "type_from", t->type_from);
        S(w, "service_type", t->service_type);
        S(w, "service_name", t->service_name);
        S(w, "oper_type", t->oper_type);
        U(w, "app_id", 555);
        S(w, "trace_id", t->trace_id);
        S(w, "span_id_from", t->span_id_from);
        U(w, "app_id_from", t->app_id_from);
        U(w, "called_id", t->called_id);
        U(w, "instance_id", 666);
        U(w, "instance_id_from", t->instance_id_from);
        A(w, "vip_ids");
        S(w, "client_ip", t->client_ip);
        I(w, "cpu", 0);
        I(w, "mem_u", 0);
        I(w, "mem_u_p", 0);
        S(w, "host_name", id.hostName);
        A(w, "http_header");
        I(w, "http_code", t->http_code);
        I(w, "local_port", t->local_port);
        K(w, "parameters");
        w.StartArray();
        for (auto& p : t->parameters) {
            w.StartObject();
            K(w, "values");
            w.StartArray();
            for (auto& v : p.second) w.String(v.data(), rapidjson::SizeType(v.size()));
            w.EndArray();
            S(w, "name", p.first);
            w.EndObject();
        }
        w.EndArray();
        S(w, "http_method", t->http_method);
        I(w, "sampling", t->sampling);
        S(w, "sip", t->sip);
        S(w, "sn", t->sn);
        I(w, "sport", t->sport);
        A(w, "trans_ids");
        I(w, "t_id", int(t->t_id));
        S(w, "t_name", t->t_name);
        S(w, "uri", t->uri);
        U(w, "resp_time", t->resp_time);
        S(w, "custom", empty);
        S(w, "parent_task_name", id.parentTaskName);
        I(w, "period", int(id.period));
        S(w, "user_dir", id.userDir);
        S(w, "pattern_uri", t->pattern_uri);
        S(w, "physical_sip", id.physicalSip);
        U(w, "process_jvm_id", id.processJvmId);
        S(w, "process_path", id.processPath);
        A(w, "class_trans_ids");
        S(w, "busi_trace_id", empty);
        S(w, "server_uri", empty);
        S(w, "save_policy", empty);
        S(w, "method_span_id_from", empty);
        I(w, "pt_id", 0);
        S(w, "pt_name", empty);
        S(w, "server_span_id", empty);
        S(w, "method_desc_parse", no);
        S(w, "user_agent", t->user_agent);
        K(w, "maps");
        w.StartArray();
        for (const PreparedNode& n : nodes) {
            w.StartObject();
            I(w, "exception", n.exception);
            S(w, "method_name", n.methodName);
            U(w, "start_time", n.start);
            I(w, "call_num", 1);
            I(w, "nid", n.nid);
            I(w, "pid", n.pid);
            I(w, "level", n.level);
            S(w, "method_desc", n.methodDesc);
            U(w, "wall_time", n.wall);
            I(w, "class_method_trans", 0);
            S(w, "method_span_id", neg);
            if (const auto* e = n.ext) {
                S(w, "service_name", e->service_name);
                S(w, "service_type", e->service_type);
                S(w, "oper_type", e->oper_type);
                S(w, "schema", e->schema);
                S(w, "ip", e->ip);
                I(w, "port", e->port);
                if (e->sql_info) {
                    S(w, "dbn", e->sql_info->dbn);
                    K(w, "ps");
                    w.StartArray();
                    for (auto& s : *e->sql_info->ps) w.String(s.data(), rapidjson::SizeType(s.size()));
                    w.EndArray();
                    K(w, "pattern_ps");
                    w.StartArray();
                    for (auto& s : *e->sql_info->pattern_ps)
                        w.String(s.data(), rapidjson::SizeType(s.size()));
                    w.EndArray();
                } else if (e->http_or_ws_info) {
                    S(w, "uri", e->http_or_ws_info->uri);
                    S(w, "span_id", e->http_or_ws_info->span_id);
                    U(w, "assumed_app_id", e->http_or_ws_info->assumed_app_id);
                }
            }
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        out.assign(buf.GetString(), buf.GetSize());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
    state.counters["doc_bytes"] = double(out.size());
}
BENCHMARK(BM_JsonFloor);

// ---- export through loopback ---------------------------------------------------------------

double ThreadCpuSeconds(pthread_t th) {
    clockid_t cid;
    timespec ts{};
    if (pthread_getcpuclockid(th, &cid) != 0 || clock_gettime(cid, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// User and system CPU a thread of this process has had, in clock ticks (fields 14 and 15 of its
// stat line); {0, 0} when it cannot be read.
std::pair<double, double> ThreadUserSystemTicks(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {0, 0};
    const size_t end = line.rfind(')');  // the name may hold spaces
    if (end == std::string::npos) return {0, 0};
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) system = std::stod(field);
    }
    return {user, system};
}

// Traces in posts the collector has answered (HTTP mode).
int64_t AnsweredTraces(QUORVELLE::QVHttpDataSend& sender) {
    return sender.GetDeliveredTraceCount() + sender.GetLostTraceCount();
}
int64_t AnsweredTraces(QUORVELLE::QVTcpDataSend&) { return 0; }

// The send thread meets each trace once, just after another thread built it: what it reads is in
// another core's cache or in memory, never in its own. So each round builds its traces twice the
// same way: once they are encoded (or rendered) alone, each once, on a thread of their own, and
// once the sender exports them. The round's figure is the send thread's CPU per trace over the
// encoding thread's, and both halves of a round see the same machine; BM_FrameEncode and
// BM_JsonRender, one trace over and over, stay the lower bound of the encoder alone.
template <class Sender, class EncodeOnce>
void Export(benchmark::State& state, bool tcpMode, EncodeOnce encodeOnce) {
    const int batch = 512;
    TestCollector collector;
    collector.setKeep(false);
    // The collector runs elsewhere in production; here it shares the machine, and decoding every
    // frame took enough of it to slow the send thread measurably.
    collector.setTcpMode(TestCollector::TcpMode::Count);
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->InsertConfigToMap("heartbeat.cycle.interval", "1");
    app->InsertConfigToMap("tcp.connect.ip", "127.0.0.1");
    app->InsertConfigToMap("tcp.connect.port", std::to_string(collector.tcpPort()));
    app->InsertConfigToMap("ConfigDomain", collector.httpAddress());
    app->SetTcpConnected(false);
    Sender sender;
    std::atomic<long> senderTid{0};
    std::thread th([&] {
        senderTid = static_cast<long>(::syscall(SYS_gettid));
        sender.SendData();
    });
    while (senderTid.load() == 0) std::this_thread::yield();
    const auto ticks0 = ThreadUserSystemTicks(senderTid);
    double cpu = 0, floorCpu = 0;
    int64_t exported = 0;
    std::vector<double> roundRatios;
    std::vector<QUORVELLE::QVTraceData*> traces(batch);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) traces[i] = Representative();
        double encoded = 0;
        const int builderCpu = sched_getcpu();
        std::thread([&] {
            // Started beside its builder, a new thread mostly runs on the builder's processor and
            // reads the traces from that processor's own cache, which the send thread never does.
            benchratios::keepOff(pthread_self(), builderCpu);
            double c0 = ThreadCpuSeconds(pthread_self());
            for (auto* t : traces) encodeOnce(t);
            encoded = ThreadCpuSeconds(pthread_self()) - c0;
        }).join();
        for (auto* t : traces) delete t;

        for (int i = 0; i < batch; ++i) traces[i] = Representative();
        const size_t frames = collector.frameCount();
        const int64_t answered = AnsweredTraces(sender);
        double cpu0 = ThreadCpuSeconds(th.native_handle());
        auto t0 = std::chrono::steady_clock::now();
        app->traceQueue.enqueue_bulk(traces.begin(), batch);
        if (tcpMode) {
            while (collector.frameCount() < frames + batch)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        } else {
            // Every post of this round answered, the last one included, so all of its cost falls
            // inside the measured time.
            while (AnsweredTraces(sender) < answered + batch)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        auto t1 = std::chrono::steady_clock::now();
        double spent = ThreadCpuSeconds(th.native_handle()) - cpu0;
        cpu += spent;
        floorCpu += encoded;
        if (encoded > 0) roundRatios.push_back(spent / encoded);
        exported += batch;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const auto ticks1 = ThreadUserSystemTicks(senderTid);
    sender.RequestStop();
    th.join();
    const double user = ticks1.first - ticks0.first, system = ticks1.second - ticks0.second;
    state.SetItemsProcessed(exported);
    // The kernel's share of the send thread's time over the run; over loopback it includes
    // delivering the bytes into the collector's socket.
    state.counters["system_share"] = user + system > 0 ? system / (user + system) : 0;
    state.counters["cpu_us_per_trace"] = exported ? cpu * 1e6 / double(exported) : 0;
    state.counters["fresh_encode_ns_per_trace"] = exported ? floorCpu * 1e9 / double(exported) : 0;
    state.counters["traces_per_s"] = benchmark::Counter(double(exported), benchmark::Counter::kIsRate);
    if (!roundRatios.empty())
        state.counters["cpu_per_trace_over_fresh_encode"] = benchratios::median(roundRatios);
}

void BM_ExportTcp(benchmark::State& state) {
    QUORVELLE::QVTcpDataSend encoder;
    std::unique_ptr<QUORVELLE::QVPacketWriter> packet(new QUORVELLE::QVPacketWriter());
    const auto id = Identity();
    Export<QUORVELLE::QVTcpDataSend>(state, true, [&](QUORVELLE::QVTraceData* t) {
        encoder.BuildFrame(*packet, t, id, 555, 666, false, nullptr);
        benchmark::DoNotOptimize(packet->getData());
    });
}
void BM_ExportHttp(benchmark::State& state) {
    auto id = Identity();
    std::string out;
    Export<QUORVELLE::QVHttpDataSend>(state, false, [&](QUORVELLE::QVTraceData* t) {
        RenderDocument(out, t, id);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_ExportTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExportHttp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "export", "against the floor of the same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            std::printf("\nloopback export:\n");
            for (const char* e2e : {"BM_ExportTcp", "BM_ExportHttp"}) {
                const double cpu = runs.counter(e2e, "cpu_us_per_trace"),
                             rate = runs.counter(e2e, "traces_per_s"),
                             system = runs.counter(e2e, "system_share");
                if (!benchratios::absent(cpu))
                    std::printf(
                        "  %-14s %10.0f traces/s, send thread cpu per trace %.1f us (%.0f%% in the kernel)\n",
                        e2e, rate, cpu, 100.0 * system);
            }
            const double encode = runs.time("BM_FrameEncode"), render = runs.time("BM_JsonRender");
            ratios.figure("frame_encode/memcpy", "frame encode / memcpy, alternating rounds",
                          frames->ratio("encode", "memcpy"));
            ratios.quotient("json_render/rapidjson_prepared", "BM_JsonRender / BM_JsonFloor", render,
                            runs.time("BM_JsonFloor"), Goal::AtMost, 1.5);
            // The send thread's CPU per exported trace against encoding or rendering the same
            // traces fresh, once each (the median of the rounds' quotients); and against one trace
            // encoded over and over, which is the encoder's lower bound.
            ratios.figure("export_tcp_cpu_per_trace/fresh_encode",
                          "BM_ExportTcp cpu per trace / fresh encode, median of rounds",
                          runs.counter("BM_ExportTcp", "cpu_per_trace_over_fresh_encode"), Goal::AtMost, 2.5);
            ratios.figure("export_http_cpu_per_trace/fresh_render",
                          "BM_ExportHttp cpu per trace / fresh render, median of rounds",
                          runs.counter("BM_ExportHttp", "cpu_per_trace_over_fresh_encode"), Goal::AtMost,
                          1.6);
            ratios.quotient("export_tcp_cpu_per_trace/frame_encode",
                            "BM_ExportTcp cpu per trace / BM_FrameEncode",
                            runs.counter("BM_ExportTcp", "cpu_us_per_trace") * 1000.0, encode);
            ratios.quotient("export_http_cpu_per_trace/json_render",
                            "BM_ExportHttp cpu per trace / BM_JsonRender",
                            runs.counter("BM_ExportHttp", "cpu_us_per_trace") * 1000.0, render);
            ratios.quotient("fresh_frame_encode/frame_encode",
                            "fresh encode in BM_ExportTcp / BM_FrameEncode",
                            runs.counter("BM_ExportTcp", "fresh_encode_ns_per_trace"), encode);
            ratios.quotient("fresh_json_render/json_render", "fresh render in BM_ExportHttp / BM_JsonRender",
                            runs.counter("BM_ExportHttp", "fresh_encode_ns_per_trace"), render);
        });
}
