// fork() from a host whose threads are tracing while the log writer is busy. The child holds
// only the forking thread: any engine lock another thread held at that moment must come out
// free there, since nothing in the child would ever release it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/quorvellelogger.h"

using namespace QUORVELLE;

namespace {

// One request's worth of engine work: every lock an application thread can take.
void traceOneRequest(QVAgentAPP* app, int id) {
    CAgent* tracer = app->GetTraceData();
    if (tracer->SetTraceStart(1, 2, 3) == 1) {
        if (tracer->SetNodeStart(1, 4, 5, 0, 0) != 0) tracer->SetNodeEnd(10, "", "");
        tracer->SetNodeEnd(20, "", "");  // the root: hands the trace to the queue
    }
    app->InsertMethodNameToMap(id % 64, "com.shop.Method" + std::to_string(id % 64));
    app->GetMethodNameFromID(id % 64);
    app->InsertConfigToMap("shop.key." + std::to_string(id % 16), "v");
    app->GetConfigItem("tracer.max.stacks");
    app->SetFuse(false);
    app->IsMonitorStop();
    QVLogger::Instance()->AppendLogData(LOG_DEBUG, "request " + std::to_string(id) + std::string(512, 'r'));
}

// Waits for `pid` at most `limit`; a child still running then is killed and reported as hung.
bool exitsWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

// A child that waits for a lock never finishes; one that only runs slowly does. Instrumented builds
// on a small machine shared with other tests were seen to take longer than a second once, so they
// get more time; a real hang still shows.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kChildBound{5000};
#else
constexpr std::chrono::milliseconds kChildBound{1000};
#endif

TEST(EngineFork, ChildrenNeverWaitForTheParentsThreads) {
#if defined(__SANITIZE_ADDRESS__)
    // This AddressSanitizer runtime (GCC 12's) has no fork handler: its allocator's locks are not
    // held across fork(), so a child forked while a parent thread allocates can wait forever inside
    // the sanitizer's malloc, whatever the engine does (seen once in about 60 runs). The plain build
    // (glibc's malloc is fork-safe) and the thread sanitizer's (it intercepts fork) run the test.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe in this runtime";
#endif
    const std::string dir = testsupport::makeScratchDir("engine_fork");
    QVLogger* log = QVLogger::Instance();
    QVAgentAPP* app = QVAgentAPP::Instance();
    // Small files at the debug level: the writer rotates and writes all the time.
    log->InitLogger(dir, "fork", 1, 3);
    log->SetLogType(LOG_DEBUG);
    app->InsertConfigToMap("tracer.max.stacks", "50");
    std::thread(&QVLogger::AsyncLog, log).detach();

    std::atomic<bool> stop{false};
    // The parent's threads rest while a child runs: what they do after the fork cannot change the
    // child's copy of the locks, and on a small loaded machine they would only take its CPU time.
    std::atomic<bool> resting{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 8; ++t) {
        tracers.emplace_back([&, t] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                while (resting.load(std::memory_order_relaxed) && !stop.load(std::memory_order_relaxed))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                traceOneRequest(app, t * 1000000 + i);
            }
        });
    }
    // Let the threads reach full speed before the first fork.
    while (log->GetPendingCount() < 100) std::this_thread::yield();

    std::vector<std::string> hung;
    for (int run = 0; run < 20; ++run) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            traceOneRequest(app, run);
            _exit(0);
        }
        resting = true;
        int status = 0;
        if (!exitsWithin(pid, kChildBound, &status)) {
            hung.push_back("fork " + std::to_string(run));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "fork " << run << " status " << status;
        }
        resting = false;
        // Busy again before the next fork, so that it finds the locks in use.
        usleep(20000);
    }
    stop = true;
    for (auto& t : tracers) t.join();
    EXPECT_TRUE(hung.empty()) << hung.size() << " of 20 children hung, first: " << hung.front();
}

}  // namespace
