/*
 * Runs the logger's own writer loop against eight producer threads, then judges the result from
 * the log file alone. Producers tag their lines with a thread and a sequence number; once they are
 * joined, the test thread polls the file until the expected number of lines is there and replays
 * it against one counter per producer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "core/quorvellelogger.h"

using namespace QUORVELLE;

// Producers on many threads while the writer thread drains and rotates: every record arrives
// once, in the order each producer appended it.
TEST(LoggerConcurrency, ProducersAndWriter) {
    const std::string dir = testsupport::makeScratchDir("logger_concurrency");
    QVLogger* log = QVLogger::Instance();
    log->InitLogger(dir, "conc", 50, 4);
    log->SetLogType(LOG_INFO);
    std::thread(&QVLogger::AsyncLog, log).detach();

    constexpr int kThreads = 8, kPerThread = 600;  // fewer than the 5001 that may wait
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([log, t] {
            for (int i = 0; i < kPerThread; ++i) {
                log->AppendLogData(LOG_INFO, "t" + std::to_string(t) + " n" + std::to_string(i));
                if (i % 100 == 0) log->SetLogSize(50);  // configuration changes race the writer
            }
        });
    }
    for (auto& p : producers) p.join();

    std::vector<std::string> got;
    // The writer is detached and cannot be joined, so the file is reread every 10 ms, for about 10
    // s at most, until it is complete.
    for (int wait = 0; wait < 1000; ++wait) {
        got.clear();
        std::ifstream in(dir + "/conc.log");
        for (std::string line; std::getline(in, line);) got.push_back(line);
        if (got.size() >= static_cast<size_t>(kThreads * kPerThread)) break;
        usleep(10000);
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    const std::string marker = " INFO  [trivial] ";
    for (const std::string& line : got) {
        size_t at = line.find(marker);
        ASSERT_NE(at, std::string::npos) << line;
        int t = -1, n = -1;
        ASSERT_EQ(sscanf(line.c_str() + at + marker.size(), "t%d n%d", &t, &n), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // Lines of different producers may interleave, but "t3 n5" is accepted only after "t3 n4",
        // which rules out loss, duplicates and reordering.
        ASSERT_EQ(n, next[t]) << line;
        next[t]++;
    }
}
