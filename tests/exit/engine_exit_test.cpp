// The engine's threads are detached and never stopped: a process that leaves main, or calls exit(),
// while the send thread exports must end cleanly, with nothing destroyed under a running thread.
// Under ASan+UBSan (label unit in the sanitizer build) any use after destruction is a report on
// the child's standard error; in any build a crash or a hang fails the run.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackCollector.h"
#include "LoopbackListener.h"

namespace {

constexpr int kRunsPerRow = 20;
constexpr int kRunsAtOnce = 4;

// A TCP peer that takes every connection and reads whatever arrives; with halfClose it also ends
// its sending side at once, so the agent reads end of stream on a connection it may still write.
class FrameSink {
public:
    explicit FrameSink(bool halfClose) : halfClose(halfClose), acceptor([this] { Accept(); }) {}
    ~FrameSink() {
        stopping = true;
        acceptor.join();
        for (std::thread& t : readers) t.join();
    }
    int port() const { return listener.port(); }
    int connections() const { return accepted.load(); }

private:
    static bool readable(int fd) {
        pollfd pfd{fd, POLLIN, 0};
        return poll(&pfd, 1, 50) > 0;
    }
    void Accept() {
        while (!stopping) {
            if (!readable(listener.fd())) continue;
            const int fd = accept(listener.fd(), nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted;
            if (halfClose) shutdown(fd, SHUT_WR);
            readers.emplace_back([this, fd] {
                char buf[65536];
                while (!stopping)
                    if (readable(fd) && recv(fd, buf, sizeof buf, 0) <= 0) break;
                close(fd);
            });
        }
    }

    const bool halfClose;
    testsupport::LoopbackListener listener{0, 64};
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> readers;  // touched by the acceptor only, joined after it
    std::thread acceptor;
};

struct Row {
    const char* name;
    const char* mode;    // http or tcp
    bool registerFails;  // ConfigDomain names a port where nothing listens
    bool halfClose;      // the TCP peer half-closes every connection
};

TEST(EngineExit, LeavingWhileTheSendThreadExportsDestroysNothingInUse) {
    const Row rows[] = {
        {"http", "http", false, false},
        {"tcp, registration failing", "tcp", true, false},
        {"tcp, half-closing peer", "tcp", false, true},
    };
    for (const Row& row : rows) {
        apptest::LoopbackCollector collector;
        testsupport::ClosedPort refusing;
        FrameSink sink(row.halfClose);
        const std::string domain =
            row.registerFails ? "http://127.0.0.1:" + std::to_string(refusing.port()) : collector.Address();
        for (const char* ending : {"return", "exit"}) {
            auto runOnce = [&](int run) {
                const std::string logs =
                    testsupport::makeScratchDir("engine_exit_logs_" + std::to_string(run));
                // Different moments of leaving: right after the first trace left, or a little later.
                const std::string linger = std::to_string(run % 5 * 7);
                return testsupport::runProcess(
                    {ENGINE_EXIT_CHILD, logs, row.mode, domain, std::to_string(sink.port()), ending, linger},
                    std::chrono::seconds(60));
            };
            for (int first = 0; first < kRunsPerRow; first += kRunsAtOnce) {
                std::vector<std::future<testsupport::RunResult>> batch;
                for (int run = first; run < first + kRunsAtOnce && run < kRunsPerRow; ++run)
                    batch.push_back(std::async(std::launch::async, runOnce, run));
                for (size_t i = 0; i < batch.size(); ++i) {
                    const testsupport::RunResult r = batch[i].get();
                    const std::string which =
                        std::string(row.name) + ", " + ending + ", run " + std::to_string(first + i);
                    ASSERT_FALSE(r.timedOut) << which << ": hung\n" << r.describe();
                    ASSERT_EQ(r.exitCode, 0) << which << "\n" << r.describe();
                    ASSERT_EQ(r.err, "") << which << "\n" << r.describe();
                }
            }
        }
        if (std::string(row.mode) == "http")
            EXPECT_FALSE(collector.Requests("/api/v2/data/receive").empty());
        else
            EXPECT_GT(sink.connections(), 0) << row.name;
    }
}

}  // namespace
