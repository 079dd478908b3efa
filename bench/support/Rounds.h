// Several variants of one operation measured alternately, round after round, in one benchmark:
// every round runs each variant once, in the same order, so that all of them see the same machine
// state (clock frequency, the processors the threads landed on, what
// else the machine runs at that moment, the heap). A figure is the median over the rounds of one
// variant's time per call over another's in the same round, so a round that was disturbed (a
// preemption, another process's burst) moves no figure.
//
// Contract: run() is a benchmark's body, called by each of its `threads` threads at once (they start
// every variant together); the other members may be called by any thread once no run() is going on.
// run() allocates one small vector a round; the variants decide what else is allocated.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace benchratios {

// One variant: `calls` operations a round; round() runs them and returns the seconds they took
// (the variant times itself, so that waits it must make are left out).
struct Variant {
    std::string name;
    int calls;
    std::function<double()> round;
};

// A variant whose whole round is timed: `calls` calls of body.
Variant timed(std::string name, int calls, std::function<void()> body);

// Threads that wait for each other before each variant of a round, spinning with yields (a
// variant's round is short, and waking from a futex takes longer than some of them).
class SpinBarrier {
public:
    explicit SpinBarrier(int threads) : threads_(threads) {}
    void wait();

private:
    const int threads_;
    std::atomic<int> waiting_{0};
    std::atomic<unsigned> generation_{0};
};

class Rounds {
public:
    // warmup: rounds run before the measured ones and not kept (the code's and the heap's first
    // calls, a JIT's compilation).
    Rounds(std::vector<Variant> variants, int threads = 1, int warmup = 10);

    // The body of the benchmark; sets counter "<variant>_ns" (median time per call, averaged
    // over the threads) for the table.
    void run(benchmark::State& state);

    // Median over the kept rounds of a's time per call over b's; kAbsent when nothing ran.
    double ratio(const std::string& a, const std::string& b) const;
    // Median time per call of one variant, in nanoseconds; kAbsent when nothing ran.
    double nanosPerCall(const std::string& variant) const;

private:
    size_t index(const std::string& name) const;
    std::vector<double> column(size_t i) const;

    std::vector<Variant> variants_;
    const int warmup_;
    SpinBarrier barrier_;
    mutable std::mutex mutex_;
    std::vector<std::vector<double>> rounds_;  // seconds per call, one entry a variant
};

}  // namespace benchratios
