#include "Rounds.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "BenchRatios.h"

namespace benchratios {

Variant timed(std::string name, int calls, std::function<void()> body) {
    return {std::move(name), calls, [body = std::move(body)] {
                auto start = std::chrono::steady_clock::now();
                body();
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }};
}

void SpinBarrier::wait() {
    if (threads_ == 1) return;
    const unsigned gen = generation_.load(std::memory_order_acquire);
    if (waiting_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
        waiting_.store(0, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    while (generation_.load(std::memory_order_acquire) == gen) std::this_thread::yield();
}

Rounds::Rounds(std::vector<Variant> variants, int threads, int warmup)
    : variants_(std::move(variants)), warmup_(warmup), barrier_(threads) {}

void Rounds::run(benchmark::State& state) {
    // Only the last run of the benchmark is kept; nobody adds before the loop's start, where all
    // threads meet.
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        rounds_.clear();
    }
    const size_t n = variants_.size();
    // Always the same order, so that each variant follows the same one every round: what one leaves
    // behind (a writer thread still busy, freed memory) then weighs on the next one alike in every
    // round instead of splitting a variant's times into two kinds.
    auto oneRound = [&] {
        std::vector<double> perCall(n);
        for (size_t i = 0; i < n; ++i) {
            barrier_.wait();
            perCall[i] = variants_[i].round() / variants_[i].calls;
        }
        return perCall;
    };
    for (int w = 0; w < warmup_; ++w) oneRound();
    std::vector<std::vector<double>> mine;
    for (auto _ : state) mine.push_back(oneRound());
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> col;
        for (const auto& r : mine) col.push_back(r[i]);
        state.counters[variants_[i].name + "_ns"] =
            benchmark::Counter(median(col) * 1e9, benchmark::Counter::kAvgThreads);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    rounds_.insert(rounds_.end(), mine.begin(), mine.end());
}

size_t Rounds::index(const std::string& name) const {
    for (size_t i = 0; i < variants_.size(); ++i)
        if (variants_[i].name == name) return i;
    throw std::invalid_argument("no variant " + name);
}

std::vector<double> Rounds::column(size_t i) const {
    std::vector<double> col;
    for (const auto& r : rounds_) col.push_back(r[i]);
    return col;
}

double Rounds::ratio(const std::string& a, const std::string& b) const {
    const size_t ia = index(a), ib = index(b);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> q;
    for (const auto& r : rounds_)
        if (r[ib] > 0) q.push_back(r[ia] / r[ib]);
    return median(q);
}

double Rounds::nanosPerCall(const std::string& variant) const {
    const size_t i = index(variant);
    std::lock_guard<std::mutex> lock(mutex_);
    double m = median(column(i));
    return absent(m) ? m : m * 1e9;
}

}  // namespace benchratios
