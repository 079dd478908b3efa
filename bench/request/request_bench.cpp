// Application-thread CPU per request in a real JVM with the engine exporting to a collector over
// TCP: a request is a trace with a Tomcat entry recorded from Java and two child nodes, paced to
// the same total rate with 16 and with 200 request threads (a servlet container's default pool).
// The figure is the 200-thread cost over the 16-thread cost of the same run; a second one leaves
// out what the pacing costs by itself (the same threads running empty requests).
#include <benchmark/benchmark.h>
#include <jni.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchRatios.h"
#include "Collector.h"  // the local collector (tools/collector), in this process
#include "InProcessJvm.h"

namespace {

constexpr int kRequestsPerSecond = 32000;
constexpr int kWarmUpMs = 500;
constexpr int kMeasureMs = 2000;

jclass benchClass = nullptr;
FILE* collectorOut = nullptr;
jvmprobe::collector::Collector* collector = nullptr;  // lives until the process ends

void BM_Requests(benchmark::State& state) {
    JNIEnv* env = testsupport::InProcessJvm::env();
    jmethodID run = env->GetStaticMethodID(benchClass, "run", "(IIIIZ)[D");
    const int threads = static_cast<int>(state.range(0));
    const jboolean empty = state.range(1) != 0 ? JNI_TRUE : JNI_FALSE;
    double perRequest = 0, requests = 0;
    for (auto _ : state) {
        auto result = static_cast<jdoubleArray>(env->CallStaticObjectMethod(
            benchClass, run, threads, kRequestsPerSecond, kWarmUpMs, kMeasureMs, empty));
        if (env->ExceptionCheck() || result == nullptr) {
            env->ExceptionDescribe();
            state.SkipWithError("the Java run threw");
            break;
        }
        jdouble values[2];
        env->GetDoubleArrayRegion(result, 0, 2, values);
        env->DeleteLocalRef(result);
        perRequest = values[0];
        requests = values[1];
    }
    state.counters["cpu_ns_per_request"] = perRequest;
    state.counters["requests"] = requests;
}

bool setUp() {
    std::string logDir = std::string(REQUEST_BENCH_WORK_DIR) + "/logs";
    ::mkdir(REQUEST_BENCH_WORK_DIR, 0755);
    ::mkdir(logDir.c_str(), 0755);
    collectorOut = std::fopen("/dev/null", "w");
    collector = new jvmprobe::collector::Collector(jvmprobe::collector::CollectorOptions{}, collectorOut);
    if (!collector->start()) return false;

    testsupport::InProcessJvm::addOption(std::string("-Djava.class.path=") + REQUEST_BENCH_CLASSPATH);
    JNIEnv* env = testsupport::InProcessJvm::env();
    jclass cls = env->FindClass("com/quorvelle/bench/RequestBench");
    if (!cls) {
        env->ExceptionDescribe();
        return false;
    }
    benchClass = static_cast<jclass>(env->NewGlobalRef(cls));
    const std::string settings[] = {"switch.tcp.mode", "true", "tcp.connect.ip", "127.0.0.1",
                                    "tcp.connect.port", std::to_string(collector->tcpPort()), "ConfigDomain",
                                    "http://127.0.0.1:" + std::to_string(collector->httpPort()), "appName",
                                    "request-bench", "heartbeat.cycle.interval", "1", "tracer.max.stacks",
                                    "500",
                                    // every node is kept, whatever its duration
                                    "tracer.min.method.time", "-1000000000"};
    jobjectArray keyValues = env->NewObjectArray(sizeof settings / sizeof settings[0],
                                                 env->FindClass("java/lang/String"), nullptr);
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i)
        env->SetObjectArrayElement(keyValues, static_cast<jsize>(i), env->NewStringUTF(settings[i].c_str()));
    jmethodID setUpMethod = env->GetStaticMethodID(
        benchClass, "setUp", "(Ljava/lang/String;Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;)V");
    env->CallStaticVoidMethod(benchClass, setUpMethod, env->NewStringUTF(REQUEST_BENCH_AGENT_LIB),
                              env->NewStringUTF(REQUEST_BENCH_EMBED_LIB), keyValues,
                              env->NewStringUTF(logDir.c_str()));
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!setUp()) {
        std::fprintf(
            stderr, "request_bench: could not start the collector, load the libraries or start the engine\n");
        return 1;
    }
    for (int empty : {0, 1}) {
        for (int threads : {16, 200}) {
            std::string name =
                std::string(empty ? "pacing_only" : "requests") + "/t" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), BM_Requests)
                ->Args({threads, empty})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return benchratios::runAndPrint(
        argc, argv, "request", "200 request threads against 16, same total rate, same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            const double t16 = runs.counter("requests/t16/", "cpu_ns_per_request");
            const double t200 = runs.counter("requests/t200/", "cpu_ns_per_request");
            if (!benchratios::absent(t16) && !benchratios::absent(t200))
                std::printf("\napplication-thread cpu per request: 16 threads %.2f us, 200 threads %.2f us\n",
                            t16 / 1000, t200 / 1000);
            std::printf("collector: %s\n", collector->summaryLine().c_str());
            ratios.quotient("cpu_per_request_t200/t16", "cpu per request, 200 threads / 16 threads", t200,
                            t16, benchratios::Goal::AtMost, 1.2);
            // The same without what the pacing costs by itself (parking and waking the threads):
            // the part the agent's own work takes.
            const double p16 = runs.counter("pacing_only/t16/", "cpu_ns_per_request");
            const double p200 = runs.counter("pacing_only/t200/", "cpu_ns_per_request");
            ratios.quotient("agent_cpu_per_request_t200/t16", "  without the pacing's own cost", t200 - p200,
                            t16 - p16);
        });
}
