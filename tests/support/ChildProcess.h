#pragma once
// Starts a program (a JVM, a tool, the collector) as a child process with its output captured.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int exitCode = -1;             // exit status, or 128 + signal when killed by a signal
    bool timedOut = false;         // killed because it ran past the limit
    std::string out;               // everything written to standard output
    std::string err;               // everything written to standard error
    std::string describe() const;  // exit code and both streams, for failure messages
};

class ChildProcess {
public:
    // env entries are "NAME=value" added to (or replacing in) the test's own environment.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {}, std::string workdir = "");
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start();
    pid_t pid() const { return pid_; }
    // Reads output until `text` appears on stdout (or stderr) or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // Waits for the exit (killing the child past the limit) and returns what it produced.
    RunResult wait(std::chrono::milliseconds limit);
    void kill(int signal);
    const std::string& outSoFar() const { return result_.out; }
    const std::string& errSoFar() const { return result_.err; }

private:
    bool pump(int timeoutMs);  // moves available output into result_; false once both pipes closed
    std::vector<std::string> argv_, env_;
    std::string workdir_;
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    RunResult result_;
};

// Runs to completion within `limit`.
RunResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const std::vector<std::string>& env = {}, const std::string& workdir = "");

// A fresh empty directory under the build tree's test scratch area.
std::string makeScratchDir(const std::string& name);

}  // namespace testsupport
