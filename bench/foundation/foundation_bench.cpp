// The agent log's producer side against spdlog's asynchronous logger (in alternating rounds,
// Rounds.h), and md5 against OpenSSL's MD5, each pair measured in the same run. The ratios are
// printed after the table (BenchRatios.h).
#define OPENSSL_SUPPRESS_DEPRECATED  // the one-shot MD5 calls are the fastest OpenSSL offers
#include <openssl/md5.h>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchRatios.h"
#include "Pinned.h"
#include "Rounds.h"
#include "core/quorvellelogger.h"
#include "util/md5.h"

namespace {

using Clock = std::chrono::steady_clock;
using QUORVELLE::QVLogger;

// Each round appends a batch per thread to one logger, then waits (untimed) until its writer has
// caught up, so neither logger is measured on its full-queue path and neither one's writer is still
// busy while the other is measured.
constexpr int kBatch = 500;
const std::string kMessage = "process queue size [1024] send count [987654] fuse [false]";

QVLogger* ourLogger() {
    static QVLogger* log = [] {
        QVLogger* l = QVLogger::Instance();
        l->InitLogger(FOUNDATION_BENCH_DIR, "ours", 16, 2);  // both logs: 16 MiB files, 2 kept
        l->SetLogType(QUORVELLE::LOG_INFO);
        std::thread(&QVLogger::AsyncLog, l).detach();
        return l;
    }();
    return log;
}

std::shared_ptr<spdlog::details::thread_pool> g_peerPool;

std::shared_ptr<spdlog::async_logger> peerLogger() {
    static std::shared_ptr<spdlog::async_logger> log = [] {
        auto pool = g_peerPool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            std::string(FOUNDATION_BENCH_DIR) + "/spdlog.log", 16u << 20, 1);
        auto l =
            std::make_shared<spdlog::async_logger>("peer", sink, pool, spdlog::async_overflow_policy::block);
        l->set_pattern("%d/%m/%Y %H:%M:%S.%e %l  [trivial] %v");
        l->flush_on(spdlog::level::info);  // as ours: every line reaches the file at once
        return l;
    }();
    return log;
}

template <class Append, class Backlog>
double appendBatch(Append append, Backlog backlog) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) append();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // At most 8 threads x 500 wait: below our 5001 bound and spdlog's 8192 slots.
    for (int waited = 0; backlog() > 0 && waited < 100000; ++waited) usleep(100);
    return seconds;
}

double oursBatch() {
    QVLogger* log = ourLogger();
    return appendBatch([log] { log->AppendLogData(QUORVELLE::LOG_INFO, kMessage); },
                       [log] { return static_cast<size_t>(log->GetPendingCount()); });
}

double spdlogBatch() {
    auto* raw = peerLogger().get();
    return appendBatch([raw] { raw->info(kMessage); }, [] { return g_peerPool->queue_size(); });
}

// Both loggers in alternating rounds, `threads` appending at once.
benchratios::Rounds* logRounds(int threads) {
    return new benchratios::Rounds({{"ours", kBatch, oursBatch}, {"spdlog", kBatch, spdlogBatch}}, threads);
}

// Both writer threads start on one processor and stay there (Pinned.h); returns it.
int startWriters() {
    benchratios::Pinned here;
    ourLogger();
    peerLogger();
    return here.cpu();
}

std::string input(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 17);
    return s;
}

// The digest alone, on both sides.
void BM_OursDigest(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        class MD5 m;  // OpenSSL's header declares a function of the same name
        m.update(data.data(), static_cast<unsigned int>(data.size()));
        m.finalize();
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpensslDigest(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    unsigned char out[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What callers use: text in, lowercase hex text out; OpenSSL given the same hex step.
void BM_OursMd5Text(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(md5(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpensslMd5Text(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    static const char kHex[] = "0123456789abcdef";
    for (auto _ : state) {
        unsigned char out[MD5_DIGEST_LENGTH];
        MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
        std::string hex(32, '\0');
        for (int i = 0; i < 16; ++i) {
            hex[2 * i] = kHex[out[i] >> 4];
            hex[2 * i + 1] = kHex[out[i] & 15];
        }
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    mkdir(FOUNDATION_BENCH_DIR, 0755);
    // A single appending thread shares the writers' processor, so that it hands its records over
    // as it would to a writer next to it, wherever the host runs the processors.
    const int writers = startWriters();
    std::vector<std::pair<std::string, benchratios::Rounds*>> logs;
    for (int threads : {1, 8}) {
        const std::string t = "t" + std::to_string(threads);
        benchratios::Rounds* r = logRounds(threads);
        logs.emplace_back(t, r);
        benchmark::RegisterBenchmark(("log_append/" + t).c_str(),
                                     [r, threads, writers](benchmark::State& st) {
                                         std::optional<benchratios::Pinned> pinned;
                                         if (threads == 1) pinned.emplace(writers);
                                         r->run(st);
                                     })
            ->Threads(threads)
            ->Iterations(threads == 1 ? 300 : 100);
    }
    for (int size : {64, 65536}) {
        const std::string s = "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("md5_digest/ours" + s).c_str(), BM_OursDigest)->Arg(size);
        benchmark::RegisterBenchmark(("md5_digest/openssl" + s).c_str(), BM_OpensslDigest)->Arg(size);
        benchmark::RegisterBenchmark(("md5_text/ours" + s).c_str(), BM_OursMd5Text)->Arg(size);
        benchmark::RegisterBenchmark(("md5_text/openssl" + s).c_str(), BM_OpensslMd5Text)->Arg(size);
    }
    // Throughput ratio = peer time / our time.
    using benchratios::Goal;
    return benchratios::runAndPrint(
        argc, argv, "foundation", "speed relative to the peer of the same run (peer time / our time):",
        [logs](const benchratios::Collector& runs, benchratios::Ratios& ratios) {
            for (const auto& [t, r] : logs)
                ratios.figure("log_append_" + t + "/spdlog", "AppendLogData vs spdlog async, " + t,
                              r->ratio("spdlog", "ours"), Goal::AtLeast, 1.0);
            for (const std::string s : {"64", "65536"}) {
                ratios.quotient("md5_digest_" + s + "B/openssl", "MD5 digest vs OpenSSL, " + s + " B",
                                runs.time("md5_digest/openssl/" + s), runs.time("md5_digest/ours/" + s),
                                Goal::AtLeast, 0.8);
                ratios.quotient("md5_text_" + s + "B/openssl+hex", "md5() text vs OpenSSL+hex, " + s + " B",
                                runs.time("md5_text/openssl/" + s), runs.time("md5_text/ours/" + s),
                                Goal::AtLeast, 0.8);
            }
        });
}
