#include "core/quorvellelogger.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <easylogging++.h>

#include "core/qvforklocks.h"
#include "core/qvlogfile.h"
#include "util/comm.h"

// The back end's storage, defined once for the whole library.
INITIALIZE_EASYLOGGINGPP

namespace QUORVELLE {

namespace {

const char kDateTime[] = "%datetime{%d/%M/%Y %H:%m:%s.%g}";

// The back end's own format specifiers start with '%'; a stray one in a login or host name must
// not turn into a field.
std::string literal(std::string text) {
    for (char& c : text) {
        if (c == '%') c = '_';
    }
    return text;
}

std::string loginName() {
    const char* env = getenv("USER");
    if (env != nullptr && *env != '\0') return env;
    // What whoami prints, without starting a process inside the host JVM.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != '\0') {
        return found->pw_name;
    }
    return "user";
}

std::string hostName() {
    const char* env = getenv("HOSTNAME");
    if (env != nullptr && *env != '\0') return env;
    // What the hostname command prints.
    char buf[256] = {};
    if (gethostname(buf, sizeof(buf) - 1) == 0 && buf[0] != '\0') return buf;
    return "unknown-host";
}

// "[user@host]" of the DEBUG layout, taken once. Heap-held so the writer can read it during exit.
const std::string& userAtHost() {
    static const std::string* value = new std::string(literal(loginName()) + "@" + literal(hostName()));
    return *value;
}

std::string layout(const char* word, const char* rest) { return std::string(kDateTime) + " " + word + rest; }

// A second owner of the back end's storage: its static destructor then only drops a reference,
// and the writer thread, which is never joined, can keep logging while the process exits.
// Kept in a variable the compiler may not drop, so leak checkers see the storage as reachable.
__attribute__((used)) el::base::type::StoragePointer* g_pinnedStorage = nullptr;

void pinBackEndStorage() {
    if (g_pinnedStorage == nullptr) {
        g_pinnedStorage = new el::base::type::StoragePointer(el::Helpers::storage());
    }
}

// Hands each formatted line to the log's own file. Runs on the writer thread, under the back
// end's dispatch lock.
class LogFileDispatch : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* message = data->logMessage();
        const std::string line = message->logger()->logBuilder()->build(message, true);
        QVLogFile::Instance()->Write(line.data(), line.size());
    }
};

void routeLinesToLogFile() {
    static const bool routed = [] {
        el::Helpers::uninstallLogDispatchCallback<el::base::DefaultLogDispatchCallback>(
            "DefaultLogDispatchCallback");
        return el::Helpers::installLogDispatchCallback<LogFileDispatch>("LogFileDispatch");
    }();
    (void)routed;
}

// The writing statements live here, so a DEBUG line's [%func] [%loc] name this function.
void writeRecord(LOGTYPE type, const char* text) {
    switch (type) {
        case LOG_DEBUG: LOG(DEBUG) << text; break;
        case LOG_INFO: LOG(INFO) << text; break;
        case LOG_WARN: LOG(WARNING) << text; break;
        case LOG_ERROR: LOG(ERROR) << text; break;
        case LOG_MONITOR: LOG(TRACE) << text; break;  // the back-end level nothing else uses
        default: break;                               // LOG_LEVEL4 and strays: no line
    }
}

}  // namespace

QVLogger* QVLogger::Instance() {
    static QVLogger* const instance = [] {
        QVLogger* logger = new QVLogger();
        // Every thread appends: a fork() must not leave the child a mutex that no thread of the
        // child would ever unlock.
        QVForkLocks::Guard(&logger->mutex);
        return logger;
    }();
    return instance;
}

QVLogger::QVLogger()
    : logName("jvmprobe"),
      pendingCount(0),
      logLevel(LOG_ERROR),
      logSize(50),
      logCount(4),
      initialised(false) {
    pthread_mutex_init(&mutex, nullptr);
}

QVLogger::~QVLogger() { pthread_mutex_destroy(&mutex); }

std::string QVLogger::LogFilePath(const std::string& path, const std::string& name) {
    return path + "/" + name + ".log";
}

void QVLogger::ConfigureBackEnd(const std::string& file) {
    pinBackEndStorage();
    userAtHost();
    QVLogFile::Instance()->Open(file, QVLogFile::Start::Continue);
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    // The back end only formats: its own file streams would follow a link planted in place of
    // the log, so the lines reach the file through LogFileDispatch alone.
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::SubsecondPrecision, "3");
    conf.setGlobally(el::ConfigurationType::PerformanceTracking, "false");
    conf.setGlobally(el::ConfigurationType::MaxLogFileSize, "0");
    conf.setGlobally(el::ConfigurationType::Format, layout("%level", "  [%logger] %msg"));
    conf.set(el::Level::Debug, el::ConfigurationType::Format,
             layout("DEBUG", (" [%logger] [" + userAtHost() + "] [%func] [%loc] %msg").c_str()));
    conf.set(el::Level::Info, el::ConfigurationType::Format, layout("INFO", "  [%logger] %msg"));
    conf.set(el::Level::Warning, el::ConfigurationType::Format, layout("WARN", "  [%logger] %msg"));
    conf.set(el::Level::Error, el::ConfigurationType::Format, layout("ERROR", " [%logger] %msg"));
    conf.set(el::Level::Trace, el::ConfigurationType::Format, layout("MONITOR", "  [%logger] %msg"));
    el::Loggers::reconfigureAllLoggers(conf);
    routeLinesToLogFile();
}

void QVLogger::InitLogger(std::string path, std::string name, int32_t size, int32_t count) {
    logPath = std::move(path);
    logName = std::move(name);
    logSize.store(size, std::memory_order_relaxed);
    logCount.store(count, std::memory_order_relaxed);

    struct stat st;
    if (!logPath.empty() && stat(logPath.c_str(), &st) != 0) {
        std::vector<std::string> parts;
        split(logPath, parts, "/");
        std::string dir;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) dir += "/";
            dir += parts[i];
            if (parts[i].empty()) continue;  // leading '/' or doubled separators
            if (mkdir(dir.c_str(), 0773) != 0 && errno != EEXIST) break;
        }
    }
    ConfigureBackEnd(LogFilePath(logPath, logName));
    initialised.store(true, std::memory_order_release);
}

void QVLogger::AppendLogData(LOGTYPE type, std::string message) {
    if (type < logLevel.load(std::memory_order_relaxed) && type != LOG_MONITOR) return;
    LogInfo record{type, std::move(message)};
    pthread_mutex_lock(&mutex);
    if (pendingCount <= 5000) {
        pending.push_back(std::move(record));
        ++pendingCount;
    }
    pthread_mutex_unlock(&mutex);
}

void QVLogger::AppendLogData(int type, std::string message) {
    AppendLogData(static_cast<LOGTYPE>(type), std::move(message));
}

bool QVLogger::FlushPending() {
    if (!initialised.load(std::memory_order_acquire)) return false;
    std::vector<LogInfo> batch;
    pthread_mutex_lock(&mutex);
    batch.swap(pending);
    pendingCount = 0;
    pthread_mutex_unlock(&mutex);
    if (batch.empty()) return false;
    for (const LogInfo& record : batch) {
        logback(logPath, logName, logSize.load(std::memory_order_relaxed),
                logCount.load(std::memory_order_relaxed));
        writeRecord(record.type, record.message.c_str());
    }
    return true;
}

void QVLogger::AsyncLog() {
    for (;;) {
        if (!FlushPending()) usleep(5000);
    }
}

void QVLogger::SetLogType(int32_t type) {
    switch (type) {
        case LOG_DEBUG:
        case LOG_INFO:
        case LOG_WARN:
        case LOG_LEVEL4:
        case LOG_MONITOR: break;
        default: type = LOG_ERROR;
    }
    logLevel.store(type, std::memory_order_relaxed);
}

int32_t QVLogger::GetLogType() const { return logLevel.load(std::memory_order_relaxed); }
void QVLogger::SetLogSize(int32_t size) { logSize.store(size, std::memory_order_relaxed); }
int32_t QVLogger::GetLogSize() const { return logSize.load(std::memory_order_relaxed); }
void QVLogger::SetLogCount(int32_t count) { logCount.store(count, std::memory_order_relaxed); }
int32_t QVLogger::GetLogCount() const { return logCount.load(std::memory_order_relaxed); }

int32_t QVLogger::GetPendingCount() {
    pthread_mutex_lock(&mutex);
    int32_t n = pendingCount;
    pthread_mutex_unlock(&mutex);
    return n;
}

}  // namespace QUORVELLE
