// InitAgent with its real threads: the log gets the first status page at once, the send thread
// runs the exporter of the configured mode, and a second InitAgent starts nothing.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "core/quorvelleapp.h"
#include "core/quorvellelogger.h"

using namespace QUORVELLE;

namespace {

int threadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The messages of the lines logged so far at `level` (the text after the logger id).
std::vector<std::string> messagesAt(const std::string& log, const std::string& level) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(" " + level + " ") == std::string::npos) continue;
        const std::string marker = "[trivial] ";
        size_t at = line.find(marker);
        if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

TEST(InitAgent, FirstStatusPageAndThreads) {
    const std::string dir = testsupport::makeScratchDir("app-initagent");
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->SetLogfilePath(dir);
    app->SetLogfileName("probe");
    app->InsertConfigToMap("agent.log.level", "INFO");
    const int before = threadCount();
    app->InitAgent();
    const int after = threadCount();
    EXPECT_GE(after, before + 3);  // log writer, send thread, monitor

    const std::vector<std::string> page = {
        "-----------------------JvmProbe Status Page------------------------------------",
        "Collect data count [0]",
        "process queue size [0]",
        "process data count [0]",
        "send data count [0]",
        "Current fuse state is [false]"};
    std::string log;
    std::vector<std::string> monitor;
    for (int i = 0; i < 500 && monitor.size() < page.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = readFile(dir + "/probe.log");
        monitor = messagesAt(log, "MONITOR");
    }
    EXPECT_EQ(monitor, page) << log;
    std::vector<std::string> info = messagesAt(log, "INFO");
    EXPECT_NE(std::find(info.begin(), info.end(), "InitAgent exit"), info.end()) << log;

    app->InitAgent();
    EXPECT_EQ(threadCount(), after);
    EXPECT_TRUE(app->DestroyAgent());
    EXPECT_FALSE(app->IsMonitorStop());
    app->InsertConfigToMap("agent.log.level", "ERROR");
}

}  // namespace
