#pragma once
// Shared by the recorder tests: a tracer with a trace open (and a child node on top, so that
// what the recorders write is not confused with the root's special rules), and the agent log
// read back from its file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "core/quorvelleagent.h"
#include "core/quorvellelogger.h"

namespace recorderstest {

// The agent log written into a scratch directory at the info level. The writer thread is not
// started: lines() runs the writer's pass itself, so what a call logged is on disk when read.
class LogCapture {
public:
    static LogCapture& instance() {
        static LogCapture* capture = new LogCapture();
        return *capture;
    }
    // Everything logged since the previous call, each line from its level word on
    // ("INFO  [trivial] SetTomcatPlugin entered").
    std::vector<std::string> lines() {
        while (QUORVELLE::QVLogger::Instance()->FlushPending()) {
        }
        std::ifstream in(file_);
        in.seekg(offset_);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            offset_ += static_cast<std::streamoff>(line.size()) + 1;
            // "dd/mm/yyyy hh:mm:ss.mmm LEVEL ...": the level word starts after the second blank.
            size_t first = line.find(' ');
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            out.push_back(second == std::string::npos ? line : line.substr(second + 1));
        }
        return out;
    }

private:
    LogCapture() {
        // ctest runs every case as a process of its own, several at a time.
        static std::string* dir =
            new std::string(testsupport::makeScratchDir("recorders-log/" + std::to_string(getpid())));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        });
        QUORVELLE::QVLogger* log = QUORVELLE::QVLogger::Instance();
        log->InitLogger(*dir, "agent", 50, 4);
        log->SetLogType(QUORVELLE::LOG_INFO);
        file_ = QUORVELLE::QVLogger::LogFilePath(*dir, "agent");
    }
    std::string file_;
    std::streamoff offset_ = 0;
};

inline std::vector<std::string> InfoLine(const std::string& text) { return {"INFO  [trivial] " + text}; }

// A tracer with a trace open: the root plus one child node, which is on top.
class OpenTrace : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance().lines();  // whatever came before belongs to someone else
        ASSERT_EQ(tracer.SetTraceStart(1, 2, 3), 1);
        tracer.maxStacks = 500;
        tracer.trace->sampling = 0;
        ASSERT_EQ(tracer.SetNodeStart(4, 5, 6, 0, 0), 1);
    }
    // The open trace is freed by the tracer's destructor.

    QUORVELLE::QVTraceData& trace() { return *tracer.trace; }
    QUORVELLE::QVNodeData& top() { return *tracer.trace->nodes[tracer.nodeStack.back() - 1]; }
    QUORVELLE::NodeExtInfo& ext() {
        EXPECT_NE(top().ext_info, nullptr);
        return *top().ext_info;
    }
    // Whether a node may open under the top node now (opened and closed again at once).
    bool takesChild() {
        if (tracer.SetNodeStart(7, 8, 9, 0, 0) == 0) return false;
        tracer.SetNodeEnd(0, "", "");
        return true;
    }
    std::vector<std::string> logged() { return LogCapture::instance().lines(); }

    QUORVELLE::CAgent tracer;
};

}  // namespace recorderstest
