#pragma once
// The agent log: producers queue records in memory, one detached writer thread formats them through
// the log back end into size-rotated files. Callers never touch a file.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "util/qvexport.h"

namespace QUORVELLE {

enum LOGTYPE : int32_t {
    LOG_DEBUG = 0,
    LOG_INFO = 1,
    LOG_WARN = 2,
    LOG_ERROR = 3,
    LOG_LEVEL4 = 4,   // accepted and size-checked, but never written
    LOG_MONITOR = 5,  // passes the level filter whatever the current level
};

struct LogInfo {
    LOGTYPE type;
    std::string message;
};

class QV_EXPORT QVLogger {
public:
    // The single logger, created on first use and never destroyed (the writer is never joined).
    static QVLogger* Instance();

    QVLogger();
    ~QVLogger();
    QVLogger(const QVLogger&) = delete;
    QVLogger& operator=(const QVLogger&) = delete;

    // Stores the location and limits, creates the directory, points the back end at
    // <path>/<name>.log. Meant to run before the writer thread starts.
    void InitLogger(std::string path, std::string name, int32_t size, int32_t count);

    // Filters by level and queues a copy; never blocks on I/O. At most 5001 records wait.
    void AppendLogData(LOGTYPE type, std::string message);
    void AppendLogData(int type, std::string message);

    // Body of the writer thread; never returns.
    void AsyncLog();
    // One pass of the writer: takes every pending record and writes it. False when none waited
    // (or the log has not been initialised yet, in which case the records keep waiting).
    bool FlushPending();

    // 0, 1, 2, 4 and 5 are kept; anything else means LOG_ERROR.
    void SetLogType(int32_t type);
    int32_t GetLogType() const;
    void SetLogSize(int32_t size);  // MiB
    int32_t GetLogSize() const;
    void SetLogCount(int32_t count);  // files kept, the current one included
    int32_t GetLogCount() const;
    int32_t GetPendingCount();

    // <path>/<name>.log: the current file of a log kept in `path`.
    static std::string LogFilePath(const std::string& path, const std::string& name);
    // Opens `file` (an existing one is continued; never through a link) and sets every back-end
    // logger to the agent's line layouts. The back end formats the lines; it opens no file.
    static void ConfigureBackEnd(const std::string& file);

private:
    pthread_mutex_t mutex;
    std::string logPath;
    std::string logName;
    std::vector<LogInfo> pending;
    int32_t pendingCount;
    std::atomic<int32_t> logLevel;
    std::atomic<int32_t> logSize;
    std::atomic<int32_t> logCount;
    std::atomic<bool> initialised;
};

}  // namespace QUORVELLE
