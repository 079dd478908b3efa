// Cost of two recorders on a request path, each against a floor of the same run:
// - a Tomcat entry (fourteen arguments into the trace) against copying the same fourteen values
//   into a trace record by hand;
// - a MySQL exit with three statements and three patterns, on a real JNIEnv of an in-process
//   JVM, against reading the same six array elements with jobject2string.
// The agent log stays at its initial level, so the entry line is filtered out as in production.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "InProcessJvm.h"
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

void BM_TomcatEntry(benchmark::State& state) {
    OpenTracer t;
    Request r;
    for (auto _ : state) {
        t.agent.SetTomcatPlugin(r.uri, r.sn, 8080, 18080, r.httpmethod, r.clientip, r.traceId, 77, r.typeFrom,
                                0, 11, 12, 13, r.spanIdFrom);
    }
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

void BM_TomcatFloor(benchmark::State& state) {
    QVTraceData t;
    Request r;
    for (auto _ : state) {
        storeEntry(t, r.uri, r.sn, 8080, 18080, r.httpmethod, r.clientip, r.traceId, 77, r.typeFrom, 0, 11,
                   12, 13, r.spanIdFrom);
        benchmark::ClobberMemory();
    }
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

void BM_MysqlExit3(benchmark::State& state) {
    JavaArrays a;
    OpenTracer t;
    std::string dbn = "shop", scheme = "jdbc:mysql", ip = "10.20.30.50", oper = "select";
    for (auto _ : state) t.agent.setMysqlPlugin(a.env, a.patterns, a.ps, dbn, scheme, ip, 3306, oper);
    benchmark::DoNotOptimize(t.agent.trace->nodes.front()->ext_info);
}

// The conversions a SQL recorder cannot avoid: six elements read and converted.
void BM_MysqlFloor(benchmark::State& state) {
    JavaArrays a;
    std::vector<std::string> out(6);
    for (auto _ : state) {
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("tomcat_entry/recorder", BM_TomcatEntry);
    benchmark::RegisterBenchmark("tomcat_entry/floor", BM_TomcatFloor);
    benchmark::RegisterBenchmark("mysql_exit3/recorder", BM_MysqlExit3);
    benchmark::RegisterBenchmark("mysql_exit3/floor", BM_MysqlFloor);
    return benchratios::runAndPrint(
        argc, argv, "recorders", "against the floor of the same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            std::printf("\nns per call:\n");
            for (const std::string what : {"tomcat_entry", "mysql_exit3"}) {
                const double rec = runs.time(what + "/recorder"), floor = runs.time(what + "/floor");
                if (!benchratios::absent(rec) && !benchratios::absent(floor))
                    std::printf("  %-14s %8.1f ns  floor %8.1f ns\n", what.c_str(), rec, floor);
                ratios.quotient(what + "/floor", what + " recorder / floor", rec, floor);
            }
        });
}
