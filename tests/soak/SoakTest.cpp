// Soak and fault suite. One JVM under the agent runs 16 threads of traced requests through the
// sample embedding while its collector is killed and restarted twice and stalls (accepts, never
// reads) for a third of the run. Compared with an undisturbed run of the same program it shows:
// application threads never wait for the agent, memory stays bounded, sending resumes after each
// restart, every trace is accounted for, the log rotates within its limits, and the JVM ends with
// its own exit code.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "BlackHole.h"
#include "ChildProcess.h"
#include "Jdks.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

constexpr int kAppExitCode = 3;
constexpr int kLogSizeMiB = 1;
constexpr int kLogFiles = 3;
// The agent's own memory may grow by its bounded buffers — the TCP frame backlog (64 MiB), the
// queue (1024 traces), pending log records (5001) — but not with the length of an outage. The heap
// is pre-touched in both runs, so the difference is native memory.
constexpr long kRssAllowanceKb = 96 * 1024;

int soakSeconds() {
    const char* s = std::getenv("JVMPROBE_SOAK_SECONDS");
    int v = s ? std::atoi(s) : 60;
    return v < 20 ? 20 : v;
}

// Two distinct free loopback ports (both held until chosen, so they cannot coincide).
std::pair<int, int> freePorts() {
    testsupport::LoopbackListener first, second;
    return {first.port(), second.port()};
}

// key=value pairs of one output line ("served=10 collected=10 ...").
std::map<std::string, long> fields(const std::string& line) {
    std::map<std::string, long> out;
    static const std::regex kv(R"((\w+)=(-?\d+))");
    for (std::sregex_iterator it(line.begin(), line.end(), kv), end; it != end; ++it)
        out[(*it)[1]] = std::stol((*it)[2]);
    return out;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// One collector process on fixed ports, writing its received traces to its own file.
class CollectorProcess {
public:
    CollectorProcess(int tcpPort, int httpPort, const std::string& out)
        : out_(out),
          child_({JVMPROBE_COLLECTOR, "--tcp-port", std::to_string(tcpPort), "--http-port",
                  std::to_string(httpPort), "--output", out}) {
        started_ = child_.start() && child_.waitForOutput("tcp-port=", 10s);
    }
    bool started() const { return started_; }
    void kill() {
        child_.kill(SIGKILL);
        child_.wait(5s);
    }
    // Trace identifiers of every trace received, in arrival order.
    std::vector<std::string> traceIds() const {
        static const std::regex id(R"re("trace_id":"([^"]*)")re");
        std::ifstream in(out_);
        std::vector<std::string> ids;
        for (std::string line; std::getline(in, line);)
            for (std::sregex_iterator it(line.begin(), line.end(), id), end; it != end; ++it)
                ids.push_back((*it)[1]);
        return ids;
    }

private:
    std::string out_;
    ChildProcess child_;
    bool started_ = false;
};

struct RunOutcome {
    testsupport::RunResult result;
    std::map<std::string, long> final;  // the sample's closing counters
    long maxRssKb = 0;
    std::vector<long> collectorTraces;  // how many traces each collector instance received, in order
    size_t duplicates = 0;              // traces received more than once, over all instances
};

class Soak : public ::testing::TestWithParam<std::string> {
protected:
    std::vector<std::string> sampleCommand(int seconds, int tcpPort, int httpPort,
                                           const std::string& logDir) {
        testsupport::Jdk jdk = testsupport::allJdks().front();
        return {jdk.java(),
                "-Xms128m",
                "-Xmx128m",
                "-XX:+AlwaysPreTouch",
                std::string("-agentpath:") + JVMPROBE_AGENT_LIB + "=" + JVMPROBE_AGENT_HOME,
                "-cp",
                JVMPROBE_SAMPLE_CLASSES,
                "com.quorvelle.sample.SampleApp",
                "--lib",
                JVMPROBE_SAMPLE_LIB,
                "--mode",
                GetParam(),
                "--threads",
                "16",
                "--seconds",
                std::to_string(seconds),
                "--pause-us",
                "1000",
                "--stats",
                "--tcp-port",
                std::to_string(tcpPort),
                "--http-port",
                std::to_string(httpPort),
                "--log-dir",
                logDir,
                "--log-level",
                "INFO",
                "--log-size",
                std::to_string(kLogSizeMiB),
                "--log-num",
                std::to_string(kLogFiles),
                "--drain-seconds",
                "20",
                "--exit-code",
                std::to_string(kAppExitCode)};
    }

    // Runs the sample for `seconds`; `disturb` drives the collector side while it runs.
    RunOutcome run(const std::string& name, int seconds, bool disturb) {
        std::string dir = testsupport::makeScratchDir("soak-" + GetParam() + "-" + name);
        auto [tcpPort, httpPort] = freePorts();
        std::vector<std::unique_ptr<CollectorProcess>> collectors;
        auto startCollector = [&] {
            collectors.push_back(std::make_unique<CollectorProcess>(
                tcpPort, httpPort, dir + "/traces-" + std::to_string(collectors.size()) + ".jsonl"));
            return collectors.back()->started();
        };
        EXPECT_TRUE(startCollector());
        ChildProcess jvm(sampleCommand(seconds, tcpPort, httpPort, dir));
        EXPECT_TRUE(jvm.start());
        logDir_ = dir;
        if (disturb) disturbCollector(seconds, tcpPort, httpPort, collectors, startCollector);
        RunOutcome outcome;
        outcome.result = jvm.wait(std::chrono::seconds(seconds + 90));
        std::set<std::string> seen;
        for (auto& c : collectors) {
            std::vector<std::string> ids = c->traceIds();
            outcome.collectorTraces.push_back(static_cast<long>(ids.size()));
            for (auto& id : ids) outcome.duplicates += !seen.insert(id).second;
        }
        for (const auto& line : linesStartingWith(outcome.result.out, "stats "))
            outcome.maxRssKb = std::max(outcome.maxRssKb, fields(line)["rss_kb"]);
        auto finals = linesStartingWith(outcome.result.out, "served=");
        if (!finals.empty()) outcome.final = fields(finals.back());
        return outcome;
    }

    // Timeline, as fractions of the run: killed at 0.13, restarted at 0.22, stalled from 0.33 to
    // 0.67 (a peer that accepts and never reads), restarted again at 0.67.
    template <class Start>
    void disturbCollector(int seconds, int tcpPort, int httpPort,
                          std::vector<std::unique_ptr<CollectorProcess>>& collectors, Start startCollector) {
        auto at = [&, begin = std::chrono::steady_clock::now()](double fraction) {
            std::this_thread::sleep_until(
                begin + std::chrono::milliseconds(static_cast<long>(fraction * seconds * 1000)));
        };
        at(0.13);
        collectors.back()->kill();
        at(0.22);
        EXPECT_TRUE(startCollector()) << "first restart";
        at(0.33);
        collectors.back()->kill();
        {
            // The killed collector's port can take a moment to be free again.
            std::unique_ptr<BlackHole> stalledPtr;
            for (int attempt = 0; attempt < 40; ++attempt) {
                stalledPtr = std::make_unique<BlackHole>(GetParam() == "tcp" ? tcpPort : httpPort);
                if (stalledPtr->listening()) break;
                std::this_thread::sleep_for(50ms);
            }
            BlackHole& stalled = *stalledPtr;
            EXPECT_TRUE(stalled.listening()) << stalled.error();
            at(0.67);
        }
        EXPECT_TRUE(startCollector()) << "second restart";
    }

    std::string logDir_;
};

TEST_P(Soak, FaultsNeitherBlockTheApplicationNorLoseTracesUncounted) {
    int seconds = soakSeconds();
    // Half as long as the disturbed run: long enough that its 99th percentile is a steady figure.
    RunOutcome calm = run("calm", std::max(10, seconds / 2), false);
    ASSERT_EQ(calm.result.exitCode, kAppExitCode) << calm.result.describe();
    RunOutcome rough = run("rough", seconds, true);
    ASSERT_EQ(rough.result.exitCode, kAppExitCode) << rough.result.describe();
    ASSERT_FALSE(rough.final.empty()) << rough.result.describe();

    // Application threads never wait for the agent.
    long calmP99 = std::max(1L, calm.final["p99_us"]);
    long roughP99 = rough.final["p99_us"];
    RecordProperty("calm_p99_us", std::to_string(calmP99));
    RecordProperty("rough_p99_us", std::to_string(roughP99));
    std::printf(
        "[soak %s] p99 calm %ld us, disturbed %ld us (ratio %.2f); max RSS calm %ld KiB, disturbed %ld KiB\n",
        GetParam().c_str(), calmP99, roughP99, double(roughP99) / calmP99, calm.maxRssKb, rough.maxRssKb);
    EXPECT_LE(roughP99, 2 * calmP99) << "request time at the 99th percentile grew under collector faults";

    // Memory stays bounded.
    EXPECT_LE(rough.maxRssKb, calm.maxRssKb + kRssAllowanceKb);

    // Sending resumes after each restart (collectors 1 and 2 are the restarted ones).
    ASSERT_EQ(rough.collectorTraces.size(), 3u);
    EXPECT_GT(rough.collectorTraces[0], 0) << "nothing arrived before the first kill";
    EXPECT_GT(rough.collectorTraces[1], 0) << "sending did not resume after the first restart";
    EXPECT_GT(rough.collectorTraces[2], 0) << "sending did not resume after the second restart";

    // Every trace offered is accounted for: sent, dropped (and counted), or still queued.
    auto& f = rough.final;
    std::printf(
        "[soak %s] served %ld collected %ld queue-dropped %ld processed %ld sent %ld exporter-dropped %ld "
        "queued %ld\n",
        GetParam().c_str(), f["served"], f["collected"], f["queue_dropped"], f["processed"], f["sent"],
        f["dropped"], f["queued"]);
    EXPECT_EQ(f["served"], f["collected"]);
    EXPECT_EQ(f["collected"], f["sent"] + f["dropped"] + f["queue_dropped"] + f["queued"]);
    // Nothing arrives twice, and nothing arrives that did not leave the queue. (A post or frame the
    // collector took just before it was killed can arrive although the agent counted it lost.)
    long received = 0;
    for (long n : rough.collectorTraces) received += n;
    EXPECT_EQ(rough.duplicates, 0u);
    EXPECT_LE(received, f["processed"]);

    // The log rotates within its limits.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(logDir_)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("jvmprobe", 0) != 0) continue;
        ++files;
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(jvmprobe(_[12])?\.log)"))) << name;
        EXPECT_LE(fs::file_size(entry.path()), kLogSizeMiB * 1048576u + 4096u) << name;
    }
    EXPECT_LE(files, kLogFiles);
    EXPECT_GE(files, 2) << "the log never rotated";
}

INSTANTIATE_TEST_SUITE_P(Modes, Soak, ::testing::Values("tcp", "http"),
                         [](const auto& info) { return info.param; });

}  // namespace
