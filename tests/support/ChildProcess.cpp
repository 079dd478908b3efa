/*
 * Forks a program with its stdout and stderr redirected into two pipes and gathers both streams in
 * one result. start() comes first; waitForOutput() and wait() then loop over pump(), which moves
 * what has arrived into result_. Output is read only inside those loops, so a child that fills a
 * pipe blocks until the next call. wait() ends by setting pid_ to -1, after which kill() and the
 * destructor send no signal.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace testsupport {

std::string RunResult::describe() const {
    return "exit code " + std::to_string(exitCode) + (timedOut ? " (timed out)" : "") + "\n--- stdout ---\n" +
           out + "\n--- stderr ---\n" + err;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, std::string workdir)
    : argv_(std::move(argv)), env_(std::move(env)), workdir_(std::move(workdir)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaping after the kill keeps a zombie from staying behind in the test process.
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Comparing the name together with "=" stops prefix matches: an extra "PATH=/x" replaces
        // PATH but leaves PATH_A alone.
        for (const auto& x : extra) replaced |= x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

bool ChildProcess::start() {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of executed programs; the dup2 copies on 1
    // and 2 lack the flag and survive.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
    std::vector<std::string> envStrings = mergedEnvironment(env_);
    // These arrays only borrow the characters of argv_ and envStrings, which must stay unchanged
    // until execve. Building them before the fork spares the child any allocation.
    std::vector<char*> args, envp;
    for (auto& a : argv_) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (!workdir_.empty() && chdir(workdir_.c_str()) != 0) _exit(126);
        // There is no PATH search, so argv[0] must be a usable path. A failed exec shows up only
        // later, as exit code 127, since start() has already returned true.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    return true;
}

bool ChildProcess::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    // True on a timeout means "still open", not "data arrived". A closed stream has descriptor -1,
    // which poll ignores.
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    char buf[65536];
    int* fdRefs[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
            close(*fdRefs[i]);
            *fdRefs[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (result_.out.find(text) != std::string::npos || result_.err.find(text) != std::string::npos)
            return true;
        if (!pump(50)) break;
    }
    // The last pump may have delivered the text just as the time ran out or the pipes closed.
    return result_.out.find(text) != std::string::npos || result_.err.find(text) != std::string::npos;
}

RunResult ChildProcess::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pump(50)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result_.timedOut = true;
            ::kill(pid_, SIGKILL);
            // Pushing the deadline out makes the kill happen once, while the loop goes on draining
            // buffered output.
            deadline = std::chrono::steady_clock::time_point::max();
        }
    }
    int status = 0;
    if (pid_ > 0) {
        // Both pipes closed but a grandchild may hold them; the child itself is what we wait for.
        while (true) {
            // Polling without blocking keeps the limit in force for a child that closed its
            // outputs but still runs.
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || r < 0) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result_.timedOut = true;
                ::kill(pid_, SIGKILL);
                deadline = std::chrono::steady_clock::time_point::max();
            }
            usleep(10000);
        }
        pid_ = -1;
    }
    // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

RunResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const std::vector<std::string>& env, const std::string& workdir) {
    ChildProcess child(argv, env, workdir);
    if (!child.start()) {
        RunResult r;
        r.err = "could not start " + argv.at(0);
        return r;
    }
    return child.wait(limit);
}

std::string makeScratchDir(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(JVMPROBE_BINARY_DIR) / "test-scratch" / name;
    std::error_code ec;
    // Leftovers under the same name are deleted, so directories needed together must have
    // different names.
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir.string();
}

}  // namespace testsupport
