// The HTTP client helper against hostile loopback peers: whatever the reply, a post ends within its
// bounds (connection timeout + exchange time), keeps at most 64 KiB of body, costs no memory that
// grows with the reply, logs why it failed, and the next post on the same helper works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostilePeer.h"
#include "core/quorvellelogger.h"
#include "util/http_util.h"

using apptest::HostilePeer;
using apptest::Hostility;
using QUORVELLE::QVLogger;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of this process and its peak so far, in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

struct Row {
    const char* name;
    Hostility hostility;
    std::chrono::milliseconds exchange;  // the helper's bound; the real one in at least one row
    const char* logLine;                 // the line that says why the post failed
};

struct Outcome {
    int32_t first = -1;
    Clock::duration took{};
    std::string firstResponse;
    int32_t second = -1;
    std::string secondResponse;
};

Outcome postTwice(const Row& row) {
    HostilePeer peer(row.hostility);
    QVHttpUtil http;
    http.host = peer.Address();
    http.bounds.exchange = row.exchange;
    http.InitHttp();
    Outcome out;
    out.firstResponse = "before";
    const auto start = Clock::now();
    out.first = http.HttpPost("/v2/app/create", "{}", out.firstResponse);
    out.took = Clock::now() - start;
    out.second = http.HttpPost("/v2/app/create", "{}", out.secondResponse);
    return out;
}

std::string logText(const std::string& dir) {
    while (QVLogger::Instance()->FlushPending()) {
    }
    std::ifstream in(dir + "/agent.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HttpUtilHostilePeer, EveryPostEndsWithinItsBoundsAndTheNextOneWorks) {
    const std::string logDir = testsupport::makeScratchDir("app-http-hostile");
    QVLogger::Instance()->InitLogger(logDir, "agent", 50, 4);
    const std::chrono::milliseconds real(6000), quick(1000);
    const Row rows[] = {
        {"endless chunked body", Hostility::EndlessChunkedBody, quick,
         "http reply body longer than 65536 bytes, post failed"},
        {"huge Content-Length", Hostility::HugeContentLength, quick,
         "http reply body longer than 65536 bytes, post failed"},
        {"one body byte a second", Hostility::OneBodyBytePerSecond, real,
         "http post cut off: no complete reply within 6000 ms"},
        {"endless header lines", Hostility::EndlessHeaderLines, quick,
         "http reply longer than 131072 bytes, post failed"},
        {"endless header line", Hostility::EndlessHeaderLine, quick,
         "http reply longer than 131072 bytes, post failed"},
        {"one header byte a second", Hostility::OneHeaderBytePerSecond, quick,
         "http post cut off: no complete reply within 1000 ms"},
    };
    const long rssBefore = statusKiB("VmRSS:");
    // The rows run at once: each has its own peer and helper, and the slow ones take their bound.
    std::vector<std::future<Outcome>> running;
    for (const Row& row : rows) running.push_back(std::async(std::launch::async, postTwice, row));
    std::vector<Outcome> outcomes;
    for (auto& r : running) outcomes.push_back(r.get());
    const long peakGrowth = statusKiB("VmHWM:") - rssBefore;

    const std::string log = logText(logDir);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Row& row = rows[i];
        const Outcome& out = outcomes[i];
        const long ms =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(out.took).count());
        std::printf("%-26s result %d after %ld ms (bound %ld ms), next post %d\n", row.name, out.first, ms,
                    static_cast<long>(row.exchange.count()), out.second);
        EXPECT_EQ(out.first, 4) << row.name << ": a read error";
        EXPECT_EQ(out.firstResponse, "before") << row.name;
        // The connection is immediate on loopback; the slack covers a loaded or sanitized build.
        EXPECT_LT(out.took, row.exchange + std::chrono::seconds(2)) << row.name << ": " << ms << " ms";
        EXPECT_EQ(out.second, 0) << row.name << ": the next post";
        EXPECT_EQ(out.secondResponse, "ok") << row.name;
        EXPECT_NE(log.find(row.logLine), std::string::npos)
            << row.name << ": no line '" << row.logLine << "'";
    }
    EXPECT_GE(outcomes[2].took, std::chrono::milliseconds(5900)) << "the real bound, not a per-read timeout";
    // Each helper keeps at most 64 KiB of body and reads at most 128 KiB of reply.
    EXPECT_LT(peakGrowth, 16 * 1024) << "KiB of peak resident memory gained while the peers sent";
    std::printf("resident memory: %ld KiB before, peak %+ld KiB during the hostile replies\n", rssBefore,
                peakGrowth);
}

}  // namespace
