// The exporters' pause after failures: its floor, how the floor grows and resets, and configured
// intervals far outside any sensible range.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "core/qvexportbackoff.h"
#include "core/qvexportsupport.h"

using QUORVELLE::ExportBackoff;

namespace {

// One run of events: `failures` failures in a row (then a success unless it is the last run).
struct BackoffCase {
    const char* name;
    long interval;
    std::vector<int> runs;
    std::vector<long> pauses;  // every non-zero pause, in order
};
void PrintTo(const BackoffCase& c, std::ostream* os) { *os << c.name; }

class Backoff : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(Backoff, PausesAfterEveryTenthFailureInARow) {
    const BackoffCase& c = GetParam();
    ExportBackoff backoff;
    std::vector<long> pauses;
    for (size_t r = 0; r < c.runs.size(); ++r) {
        for (int i = 0; i < c.runs[r]; ++i) {
            long p = backoff.Failure(c.interval);
            EXPECT_EQ(p != 0, backoff.ConsecutiveFailures() == 0) << "a pause starts the count again";
            if (p != 0) pauses.push_back(p);
        }
        if (r + 1 < c.runs.size()) backoff.Success();
    }
    EXPECT_EQ(pauses, c.pauses);
}

const long kDay = 24L * 60 * 60;

INSTANTIATE_TEST_SUITE_P(
    Table, Backoff,
    ::testing::Values(BackoffCase{"NineFailuresNoPause", 0, {9}, {}},
                      BackoffCase{"IntervalZeroFloorDoublesToThirty", 0, {80}, {1, 2, 4, 8, 16, 30, 30, 30}},
                      BackoffCase{"IntervalAboveFloorUntilFloorPassesIt", 7, {60}, {7, 7, 7, 8, 16, 30}},
                      BackoffCase{"LongIntervalKept", 600, {30}, {600, 600, 600}},
                      BackoffCase{"SuccessResetsCountAndFloor", 0, {35, 15}, {1, 2, 4, 1}},
                      BackoffCase{"SuccessBetweenNineFailuresNeverPauses", 0, {9, 9, 9}, {}},
                      BackoffCase{"NegativeIntervalIsTheFloor", -5, {20}, {1, 2}},
                      BackoffCase{"HugeIntervalIsOneDay", LONG_MAX, {20}, {kDay, kDay}}),
    [](const ::testing::TestParamInfo<BackoffCase>& i) { return std::string(i.param.name); });

std::atomic<long> g_hookSeconds{-1};
void RecordSeconds(long s) { g_hookSeconds.store(s); }

TEST(PauseExport, HookSeesTheClampedLength) {
    std::atomic<bool> stop{false};
    for (long given : {LONG_MAX, kDay + 1, 90L}) {
        g_hookSeconds = -1;
        QUORVELLE::PauseExport(given, &RecordSeconds, stop);
        EXPECT_EQ(g_hookSeconds.load(), given > kDay ? kDay : given) << given;
    }
    g_hookSeconds = -1;
    QUORVELLE::PauseExport(LONG_MIN, &RecordSeconds, stop);
    EXPECT_EQ(g_hookSeconds.load(), -1) << "no pause at all";
}

// The largest interval the configuration can hold is a real (clamped) pause, not an overflow,
// and it still ends as soon as the sender is asked to stop.
TEST(PauseExport, HugeIntervalSleepsUntilStopped) {
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    auto t0 = std::chrono::steady_clock::now();
    std::thread pauser([&] {
        QUORVELLE::PauseExport(LONG_MAX, nullptr, stop);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load()) << "the pause ended by itself";
    stop = true;
    pauser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

}  // namespace
