// Costs of the bootstrap in a real JVM (JDK 17), each against the same JVM without the agent,
// measured alternately in the same run:
//   BM_ClassLoading: 5,000 generated classes loaded with the agent (stand-in transformer, which
//     returns null for them) vs without; counters load_ratio (in-Java loading time, goal <= 1.3)
//     and run_ratio (whole process).
//   BM_StartupHello: a Hello program with vs without the agent; counter startup_delta_ms is the
//     median difference of a pair (goal <= 50).
// The figures are printed after the table (BenchRatios.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "BootTestSupport.h"
#include "ChildProcess.h"

using namespace std::chrono_literals;
using benchratios::median;

namespace {

const std::string kJava = std::string(JVMPROBE_JDK17) + "/bin/java";
const std::string kAgent = std::string("-agentpath:") + JVMPROBE_AGENT_LIB + "=" + JVMPROBE_AGENT_HOME;
constexpr int kClasses = 5000;

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>((v >> 8) & 0xff));
    s.push_back(static_cast<char>(v & 0xff));
}
void utf8(std::string& s, const std::string& text) {
    s.push_back(1);
    put16(s, static_cast<unsigned>(text.size()));
    s += text;
}

// A minimal class file: public class bench/C<i> extends Object, no members.
std::string classFile(int i) {
    std::string c = "\xCA\xFE\xBA\xBE";
    put16(c, 0);
    put16(c, 52);
    put16(c, 5);  // constant pool count + 1
    c.push_back(7);
    put16(c, 2);
    utf8(c, "bench/C" + std::to_string(i));
    c.push_back(7);
    put16(c, 4);
    utf8(c, "java/lang/Object");
    put16(c, 0x21);
    put16(c, 1);
    put16(c, 3);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    return c;
}

const std::string& generatedClasses() {
    static const std::string dir = [] {
        std::string d = testsupport::makeScratchDir("bench-boot-classes");
        for (int i = 0; i < kClasses; ++i)
            boottest::writeFile(d + "/bench/C" + std::to_string(i) + ".class", classFile(i));
        return d;
    }();
    return dir;
}

struct Sample {
    double wallMs = 0;
    double loadMs = 0;
    bool ok = false;
};

Sample runOnce(bool withAgent, const std::vector<std::string>& program) {
    std::vector<std::string> argv = {kJava, "-Xshare:auto"};
    if (withAgent) argv.push_back(kAgent);
    argv.insert(argv.end(), program.begin(), program.end());
    auto t0 = std::chrono::steady_clock::now();
    testsupport::RunResult r = testsupport::runProcess(argv, 120s);
    Sample s;
    s.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.ok = r.exitCode == 0;
    size_t at = r.out.find("load-ns ");
    if (at != std::string::npos) s.loadMs = std::stod(r.out.substr(at + 8)) / 1e6;
    return s;
}

// Runs the program alternately without and with the agent; the benchmark's own time is the agent
// runs. The start-up difference is the median over the pairs of a pair's difference: a pair's two
// runs see the same machine, while the medians of each side alone move with whatever else the
// machine does at different moments, by more than the difference itself.
void compare(benchmark::State& state, const std::vector<std::string>& program, bool reportLoad) {
    std::vector<double> wallWith, wallWithout, wallDelta, loadWith, loadWithout;
    for (auto _ : state) {
        state.PauseTiming();
        Sample without = runOnce(false, program);
        state.ResumeTiming();
        Sample with = runOnce(true, program);
        if (!with.ok || !without.ok) {
            state.SkipWithError("a JVM run failed");
            return;
        }
        wallWith.push_back(with.wallMs);
        wallWithout.push_back(without.wallMs);
        wallDelta.push_back(with.wallMs - without.wallMs);
        loadWith.push_back(with.loadMs);
        loadWithout.push_back(without.loadMs);
    }
    state.counters["with_ms"] = median(wallWith);
    state.counters["without_ms"] = median(wallWithout);
    state.counters["run_ratio"] = median(wallWith) / median(wallWithout);
    if (reportLoad) {
        state.counters["load_with_ms"] = median(loadWith);
        state.counters["load_without_ms"] = median(loadWithout);
        state.counters["load_ratio"] = median(loadWith) / median(loadWithout);
    } else {
        state.counters["startup_delta_ms"] = median(wallDelta);
    }
}

void BM_ClassLoading(benchmark::State& state) {
    compare(state,
            {"-cp", std::string(BOOT_BENCH_CLASSES) + ":" + generatedClasses(), "LoadMany",
             std::to_string(kClasses)},
            true);
}
BENCHMARK(BM_ClassLoading)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

void BM_StartupHello(benchmark::State& state) { compare(state, {"-cp", BOOT_BENCH_CLASSES, "Hello"}, false); }
BENCHMARK(BM_StartupHello)->Unit(benchmark::kMillisecond)->Iterations(41)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "boot", "against the same JVM without the agent, same run:",
        [](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            ratios.figure("class_loading/no_agent", "load_ratio: 5,000 classes, with / without agent",
                          runs.counter("BM_ClassLoading", "load_ratio"), Goal::AtMost, 1.3);
            ratios.figure("class_loading_process/no_agent", "run_ratio: that whole process, with / without",
                          runs.counter("BM_ClassLoading", "run_ratio"));
            // A difference in milliseconds, not a quotient: the goal is stated that way.
            ratios.figure("startup_delta_ms/no_agent", "startup_delta_ms: Hello, with - without agent",
                          runs.counter("BM_StartupHello", "startup_delta_ms"), Goal::AtMost, 50);
            ratios.figure("startup_process/no_agent", "run_ratio: Hello, with / without agent",
                          runs.counter("BM_StartupHello", "run_ratio"));
        });
}
