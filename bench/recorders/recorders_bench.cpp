// Cost of two recorders on a request path, each against a floor of the same run:
// - a Tomcat entry (fourteen arguments into the trace) against copying the same fourteen values
//   into a trace record by hand;
// - a MySQL exit with three statements and three patterns, on a real JNIEnv of an in-process
//   JVM, against reading the same six array elements with jobject2string.
// The agent log stays at its initial level, so the entry line is filtered out as in production.
// Each recorder and its floor run in alternating rounds (Rounds.h); the ratios are printed after
// the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BenchRatios.h"
#include "InProcessJvm.h"
#include "Rounds.h"
#include "core/quorvelleagent.h"
#include "util/jniToCpp.h"

using namespace QUORVELLE;

namespace {

struct Request {
    std::string uri = "/shop/orders/1234/items";
    std::string sn = "shop-frontend-01";
    std::string httpmethod = "POST";
    std::string clientip = "10.20.30.40";
    std::string traceId = "5f1c2a7e-9d3b-4c61-8e2f-a0b1c2d3e4f5";
    std::string typeFrom = "JAVA";
    std::string spanIdFrom = "1.2.3";
};

// A tracer with a trace open on its root, reopened every so often so the trace does not grow.
class OpenTracer {
public:
    OpenTracer() { agent.SetTraceStart(1, 2, 3); }
    CAgent agent;
};

constexpr int kCallsPerRound = 256;
constexpr int kRounds = 5000;

void tomcatEntries(OpenTracer& t, const Request& r) {
    for (int i = 0; i < kCallsPerRound; ++i)
        t.agent.SetTomcatPlugin(r.uri, r.sn, 8080, 18080, r.httpmethod, r.clientip, r.traceId, 77, r.typeFrom,
                                0, 11, 12, 13, r.spanIdFrom);
    benchmark::DoNotOptimize(t.agent.trace->uri.data());
}

// What any entry recorder has to do at the least: take the values by value and store them.
__attribute__((noinline)) void storeEntry(QVTraceData& t, std::string uri, std::string sn, int32_t sport,
                                          int32_t localport, std::string httpmethod, std::string clientip,
                                          std::string traceId, int64_t instanceId, std::string typeFrom,
                                          int32_t sampling, int64_t appIdFrom, int64_t instanceIdFrom,
                                          int64_t calledId, std::string spanIdFrom) {
    t.uri = std::move(uri);
    t.sn = sn;
    t.sip = std::move(sn);
    t.sport = sport;
    t.local_port = localport;
    t.http_method = std::move(httpmethod);
    t.client_ip = std::move(clientip);
    t.trace_id = std::move(traceId);
    t.instance_id = instanceId;
    t.type_from = std::move(typeFrom);
    t.sampling = sampling;
    t.app_id_from = appIdFrom;
    t.instance_id_from = instanceIdFrom;
    t.called_id = calledId;
    t.span_id_from = std::move(spanIdFrom);
}

void tomcatFloor(QVTraceData& t, const Request& r) {
    for (int i = 0; i < kCallsPerRound; ++i) {
        storeEntry(t, r.uri, r.sn, 8080, 18080, r.httpmethod, r.clientip, r.traceId, 77, r.typeFrom, 0, 11,
                   12, 13, r.spanIdFrom);
        benchmark::ClobberMemory();
    }
}

// The recorder and its floor alternately in rounds (Rounds.h), each on state of its own.
benchratios::Rounds* tomcatRounds() {
    auto* tracer = new OpenTracer();  // live until the process ends, like the benchmarks
    auto* record = new QVTraceData();
    auto* r = new Request();
    return new benchratios::Rounds(
        {benchratios::timed("recorder", kCallsPerRound, [tracer, r] { tomcatEntries(*tracer, *r); }),
         benchratios::timed("floor", kCallsPerRound, [record, r] { tomcatFloor(*record, *r); })});
}

const std::vector<std::string> kStatements = {"select id, name, price from items where order_id = 1234",
                                              "update orders set state = 'PAID' where id = 1234",
                                              "insert into audit(order_id, action) values (1234, 'pay')"};
const std::vector<std::string> kPatterns = {"select id, name, price from items where order_id = ?",
                                            "update orders set state = ? where id = ?",
                                            "insert into audit(order_id, action) values (?, ?)"};

struct JavaArrays {
    JavaArrays() : env(testsupport::InProcessJvm::env()) {
        ps = static_cast<jobjectArray>(env->NewGlobalRef(testsupport::newStringArray(env, kStatements)));
        patterns = static_cast<jobjectArray>(env->NewGlobalRef(testsupport::newStringArray(env, kPatterns)));
    }
    ~JavaArrays() {
        env->DeleteGlobalRef(ps);
        env->DeleteGlobalRef(patterns);
    }
    JNIEnv* env;
    jobjectArray ps;
    jobjectArray patterns;
};

void mysqlExits(const JavaArrays& a, OpenTracer& t) {
    std::string dbn = "shop", scheme = "jdbc:mysql", ip = "10.20.30.50", oper = "select";
    for (int i = 0; i < kCallsPerRound; ++i)
        t.agent.setMysqlPlugin(a.env, a.patterns, a.ps, dbn, scheme, ip, 3306, oper);
    benchmark::DoNotOptimize(t.agent.trace->nodes.front()->ext_info);
}

// The conversions a SQL recorder cannot avoid: six elements read and converted.
void mysqlFloor(const JavaArrays& a, std::vector<std::string>& out) {
    for (int call = 0; call < kCallsPerRound; ++call) {
        for (jsize i = 0; i < 3; ++i) {
            jobject s = a.env->GetObjectArrayElement(a.ps, i);
            out[static_cast<size_t>(i)] = jobject2string(a.env, s);
            a.env->DeleteLocalRef(s);
            jobject p = a.env->GetObjectArrayElement(a.patterns, i);
            out[static_cast<size_t>(i) + 3] = jobject2string(a.env, p);
            a.env->DeleteLocalRef(p);
        }
        benchmark::ClobberMemory();
    }
}

benchratios::Rounds* mysqlRounds() {
    auto* arrays = new JavaArrays();  // live until the process ends, like the benchmarks
    auto* tracer = new OpenTracer();
    auto* out = new std::vector<std::string>(6);
    return new benchratios::Rounds(
        {benchratios::timed("recorder", kCallsPerRound, [arrays, tracer] { mysqlExits(*arrays, *tracer); }),
         benchratios::timed("floor", kCallsPerRound, [arrays, out] { mysqlFloor(*arrays, *out); })});
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::pair<std::string, benchratios::Rounds*>> recorders = {
        {"tomcat_entry", tomcatRounds()}, {"mysql_exit3", mysqlRounds()}};
    for (const auto& [what, r] : recorders)
        benchmark::RegisterBenchmark((what + "/rounds").c_str(), [r = r](benchmark::State& st) {
            r->run(st);
        })->Iterations(kRounds);
    return benchratios::runAndPrint(
        argc, argv, "recorders", "against the floor, measured in alternating rounds:",
        [recorders](const benchratios::Collector&, benchratios::Ratios& ratios) {
            std::printf("\nns per call:\n");
            for (const auto& [what, r] : recorders) {
                const double rec = r->nanosPerCall("recorder"), floor = r->nanosPerCall("floor");
                if (!benchratios::absent(rec) && !benchratios::absent(floor))
                    std::printf("  %-14s %8.1f ns  floor %8.1f ns\n", what.c_str(), rec, floor);
                ratios.figure(what + "/floor", what + " recorder / floor", r->ratio("recorder", "floor"));
            }
        });
}
