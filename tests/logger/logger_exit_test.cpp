#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The writer thread is never joined: leaving main or calling exit() while it writes must neither
// crash nor hang, whatever the back end and the logger are doing at that moment.
TEST(LoggerExit, LeavingWhileTheWriterIsBusy) {
    for (const char* mode : {"return", "exit", "exit-producing"}) {
        for (int run = 0; run < 50; ++run) {
            const std::string work = testsupport::makeScratchDir("logger_exit_work");
            const std::string logs = testsupport::makeScratchDir("logger_exit_logs");
            testsupport::RunResult r =
                testsupport::runProcess({LOGGER_EXIT_CHILD, logs, mode}, std::chrono::seconds(20), {}, work);
            ASSERT_FALSE(r.timedOut) << mode << " run " << run << ": hung\n" << r.describe();
            ASSERT_EQ(r.exitCode, 0) << mode << " run " << run << "\n" << r.describe();
            ASSERT_EQ(r.err, "") << mode << " run " << run;
            // Nothing lands in the working directory (no default log file of the back end).
            ASSERT_TRUE(entries(work).empty()) << mode << ": " << entries(work).front();
            ASSERT_FALSE(entries(logs).empty()) << mode;
        }
    }
}

}  // namespace
