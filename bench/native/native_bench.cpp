// The cost of PluginNative.setTomcatPluginInfo (14 arguments, seven strings converted, the recorder
// writing into an open trace) called from Java, against an empty native of the same signature:
// the JNI call itself is the floor. Both loops run in Java inside one JVM created in this process,
// in alternating rounds (Rounds.h) after a warm-up; the ratio is printed after the table.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchRatios.h"
#include "InProcessJvm.h"
#include "Rounds.h"

namespace {

// Per round: the empty native's loop is given ten times the calls, so that both loops of a round
// last about as long.
constexpr int kTomcatCallsPerRound = 1000;
constexpr int kEmptyCallsPerRound = 10000;
constexpr int kRounds = 2000;
// Rounds before the measured ones: the JIT compiles both loops and the call paths meanwhile.
constexpr int kWarmupRounds = 100;
jclass benchClass = nullptr;

// A Java loop of `calls` calls of one method; false if it threw.
bool javaLoop(jmethodID loop, int calls) {
    JNIEnv* env = testsupport::InProcessJvm::env();
    env->CallStaticVoidMethod(benchClass, loop, calls);
    if (!env->ExceptionCheck()) return true;
    env->ExceptionDescribe();
    env->ExceptionClear();
    return false;
}

std::atomic<bool> threw{false};

benchratios::Rounds* nativeRounds() {
    JNIEnv* env = testsupport::InProcessJvm::env();
    jmethodID empty = env->GetStaticMethodID(benchClass, "empty", "(I)V");
    jmethodID tomcat = env->GetStaticMethodID(benchClass, "tomcat", "(I)V");
    auto loop = [](jmethodID m, int calls) {
        return [m, calls] {
            if (!javaLoop(m, calls)) threw = true;
        };
    };
    return new benchratios::Rounds(
        {benchratios::timed("empty", kEmptyCallsPerRound, loop(empty, kEmptyCallsPerRound)),
         benchratios::timed("tomcat", kTomcatCallsPerRound, loop(tomcat, kTomcatCallsPerRound))},
        1, kWarmupRounds);
}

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
    benchratios::Rounds* rounds = nativeRounds();  // lives until the process ends
    benchmark::RegisterBenchmark("setTomcatPluginInfo_vs_empty_native/rounds", [rounds](
                                                                                   benchmark::State& st) {
        rounds->run(st);
        if (threw) st.SkipWithError("a Java loop threw");
    })->Iterations(kRounds);
    return benchratios::runAndPrint(
        argc, argv, "native", "against an empty native of the same signature, alternating rounds:",
        [rounds](const benchratios::Collector&, benchratios::Ratios& ratios) {
            const bool ok = !threw;
            const double floor = rounds->nanosPerCall("empty"), tomcat = rounds->nanosPerCall("tomcat");
            if (ok && !benchratios::absent(floor) && !benchratios::absent(tomcat))
                std::printf("\nper call: empty native %.1f ns, setTomcatPluginInfo %.1f ns\n", floor, tomcat);
            ratios.figure("setTomcatPluginInfo/empty_native", "setTomcatPluginInfo / empty native",
                          ok ? rounds->ratio("tomcat", "empty") : benchratios::kAbsent);
        });
}
