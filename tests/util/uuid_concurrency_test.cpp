#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/uuid.h"

// Threads draw at the same moments: no shared state may race, no two threads may share a sequence.
TEST(RandomUuidConcurrency, ThreadsNeverRepeatEachOther) {
    constexpr int kThreads = 8, kPerThread = 20000;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            char buffer[37];
            for (int i = 0; i < kPerThread; ++i) drawn[t].emplace_back(random_uuid(buffer));
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}
