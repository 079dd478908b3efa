// Runs the engine of the shipped library against a loopback collector and leaves the process while
// the send thread exports: the exit handlers run while the engine's threads keep working.
// Usage: engine_exit_child <log dir> http|tcp <ConfigDomain> <tcp port> return|exit <linger ms>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/quorvellehttpsend.h"
#include "core/quorvelletcpsend.h"

using QUORVELLE::CAgent;
using QUORVELLE::QVAgentAPP;

namespace {

void traceOneRequest(QVAgentAPP* app) {
    CAgent* tracer = app->GetTraceData();
    if (tracer->SetTraceStart(101, 1, 1) == 0) return;
    tracer->SetNodeStart(102, 2, 2, 0, 0);
    tracer->SetNodeEnd(12, "", "");
    tracer->SetNodeEnd(10, "", "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::string mode = argv[2], ending = argv[5];
    const auto linger = std::chrono::milliseconds(std::atoi(argv[6]));
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->SetLogfilePath(argv[1]);
    app->SetLogfileName("exit");
    app->InsertConfigToMap("switch.tcp.mode", mode == "tcp" ? "true" : "false");
    app->InsertConfigToMap("tcp.connect.ip", "127.0.0.1");
    app->InsertConfigToMap("tcp.connect.port", argv[4]);
    app->InsertConfigToMap("ConfigDomain", argv[3]);
    app->InsertConfigToMap("appName", "exit-child");
    app->InsertConfigToMap("tracer.max.stacks", "50");
    app->InsertConfigToMap("agent.log.level", "DEBUG");  // the writer is busy too
    app->InsertMethodNameToMap(101, "com.example.Exit");
    app->InitAgent();

    // Leave only once the send thread has taken traces, so that it is exporting when we go.
    auto exported = [&] {
        return mode == "tcp" ? app->tcpSender->GetProcessDataCount() : app->httpSender->GetProcessDataCount();
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exported() == 0 && std::chrono::steady_clock::now() < giveUp) {
        traceOneRequest(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (exported() == 0) {
        std::fprintf(stderr, "the send thread took no trace\n");
        return 3;
    }
    const auto leave = std::chrono::steady_clock::now() + linger;
    while (std::chrono::steady_clock::now() < leave) {
        traceOneRequest(app);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (ending == "exit") std::exit(0);
    return 0;
}
