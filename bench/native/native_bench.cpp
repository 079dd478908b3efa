// The cost of PluginNative.setTomcatPluginInfo (14 arguments, seven strings converted, the recorder
// writing into an open trace) called from Java, against an empty native of the same signature:
// the JNI call itself is the floor. Both loops run in Java inside one JVM created in this process;
// the ratio is printed after the table.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchRatios.h"
#include "InProcessJvm.h"

namespace {

constexpr int kCallsPerIteration = 1000;
jclass benchClass = nullptr;

void runLoop(benchmark::State& state, const char* method) {
    JNIEnv* env = testsupport::InProcessJvm::env();
    jmethodID loop = env->GetStaticMethodID(benchClass, method, "(I)V");
    for (auto _ : state) {
        env->CallStaticVoidMethod(benchClass, loop, kCallsPerIteration);
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            state.SkipWithError("the Java loop threw");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
    state.counters["ns/call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCallsPerIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EmptyNative(benchmark::State& state) { runLoop(state, "empty"); }
void BM_SetTomcatPluginInfo(benchmark::State& state) { runLoop(state, "tomcat"); }

bool setUp() {
    testsupport::InProcessJvm::addOption(std::string("-Djava.class.path=") + NATIVE_BENCH_CLASSPATH);
    JNIEnv* env = testsupport::InProcessJvm::env();
    jclass cls = env->FindClass("com/quorvelle/bench/NativeBench");
    if (!cls) {
        env->ExceptionDescribe();
        return false;
    }
    benchClass = static_cast<jclass>(env->NewGlobalRef(cls));
    jmethodID setUpMethod =
        env->GetStaticMethodID(benchClass, "setUp", "(Ljava/lang/String;Ljava/lang/String;)V");
    env->CallStaticVoidMethod(benchClass, setUpMethod, env->NewStringUTF(NATIVE_BENCH_AGENT_LIB),
                              env->NewStringUTF(NATIVE_BENCH_EMBED_LIB));
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        return false;
    }
    jmethodID open = env->GetStaticMethodID(benchClass, "traceOpen", "()Z");
    return env->CallStaticBooleanMethod(benchClass, open) == JNI_TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!setUp()) {
        std::fprintf(stderr, "native_bench: could not load the libraries or open a trace\n");
        return 1;
    }
    benchmark::RegisterBenchmark("floor/empty_native_14_args", BM_EmptyNative);
    benchmark::RegisterBenchmark("setTomcatPluginInfo/trace_open", BM_SetTomcatPluginInfo);
    return benchratios::runAndPrint(
        argc, argv, "native", "against an empty native of the same signature, same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            const double floor = runs.time("floor/"), tomcat = runs.time("setTomcatPluginInfo/");
            if (!benchratios::absent(floor) && !benchratios::absent(tomcat))
                std::printf("\nper call: empty native %.1f ns, setTomcatPluginInfo %.1f ns\n",
                            floor / kCallsPerIteration, tomcat / kCallsPerIteration);
            ratios.quotient("setTomcatPluginInfo/empty_native", "setTomcatPluginInfo / empty native", tomcat,
                            floor);
        });
}
