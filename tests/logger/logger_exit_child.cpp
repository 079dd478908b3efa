// Logs from several threads, then leaves the process while the writer thread is still writing.
// Usage: logger_exit_child <log dir> return|exit|exit-producing
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/quorvellelogger.h"

using QUORVELLE::QVLogger;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[2];
    QVLogger* log = QVLogger::Instance();
    // 1 MiB files of 1 KiB records: the writer rotates and reconfigures the back end while we exit.
    log->InitLogger(argv[1], "exit", 1, 3);
    log->SetLogType(QUORVELLE::LOG_DEBUG);
    std::thread(&QVLogger::AsyncLog, log).detach();

    const std::string payload(1024, 'p');
    auto produce = [&](int id, int records) {
        for (int i = 0; records < 0 || i < records; ++i) {
            log->AppendLogData(
                i % 6, "thread " + std::to_string(id) + " record " + std::to_string(i) + " " + payload);
        }
    };
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) producers.emplace_back(produce, t, 1500);
    for (auto& p : producers) p.join();
    if (mode == "exit-producing") {
        // Producers still appending while the process tears down.
        for (int t = 0; t < 4; ++t) std::thread(produce, 10 + t, -1).detach();
        std::exit(0);
    }
    if (mode == "exit") std::exit(0);
    return 0;
}
