/*
 * Wires the process-wide hub: application threads put settings, method names and finished traces
 * into it, and three detached threads write the log, run one exporter and log a status page.
 * InsertConfigToMap keeps each setting as text and applies at once the few keys that act on the
 * logger, the TCP sender, the application name or the tracer limits. InitAgent starts the threads
 * a single time, so the log path and name, the application name and the transport mode have to be
 * stored before it. mapLock covers both maps, threadMutex covers the start flag and the
 * application name, and the counters and flags are atomics that their getters read without
 * waiting.
 */
#include "core/quorvelleapp.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/quorvelleconfig.h"
#include "core/quorvellehttpsend.h"
#include "core/quorvellelogger.h"
#include "core/quorvelleregisterapptask.h"
#include "core/quorvelletcpsend.h"
#include "core/qvappexportcontext.h"
#include "core/qvconfigkeys.h"
#include "core/qvforklocks.h"

// Lives outside the namespace to match the extern declaration. Each thread has its own pointer, so
// reading it needs no lock.
thread_local QUORVELLE::CAgent* agent = nullptr;

namespace QUORVELLE {

namespace {

// strtol with base 10, narrowed to 32 bits the way the stored fields are.
int32_t decimal32(const std::string& text) {
    // Text that does not begin with a number gives 0, and "12ab" gives 12. Where long has 64 bits,
    // "4294967297" keeps only its low 32 bits and becomes 1.
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Holds a POSIX lock for one scope: the map and flag locks are never held across a call out.
template <typename Lock, int (*Acquire)(Lock*), int (*Release)(Lock*)>
class ScopedLock {
public:
    explicit ScopedLock(Lock* l) : lock(l) { Acquire(lock); }
    ~ScopedLock() { Release(lock); }
    // A copy would release the same lock a second time.
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock* lock;
};
using SharedLock = ScopedLock<pthread_rwlock_t, pthread_rwlock_rdlock, pthread_rwlock_unlock>;
using ExclusiveLock = ScopedLock<pthread_rwlock_t, pthread_rwlock_wrlock, pthread_rwlock_unlock>;
using MutexLock = ScopedLock<pthread_mutex_t, pthread_mutex_lock, pthread_mutex_unlock>;

// The catch covers only the creation of the thread, so a failure to start one is logged and the
// caller goes on to the next. An exception that leaves the body on the new thread is not caught
// here and ends the process.
template <typename Body>
void startDetached(const char* what, Body body) {
    try {
        // Destroying a std::thread that is still joinable terminates the process, so the temporary
        // is detached before it dies.
        std::thread(std::move(body)).detach();
    } catch (const std::exception&) {
        QVLogger::Instance()->AppendLogData(LOG_ERROR, std::string("cannot start the ") + what + " thread");
    }
}

}  // namespace

QVAgentAPP* QVAgentAPP::Instance() {
    // Heap-allocated and never deleted: detached engine threads use it until the process is gone.
    static QVAgentAPP* const instance = new QVAgentAPP();
    return instance;
}

// The first Instance() call pays for this, including the child process that the configuration
// record runs to find the host address. Nothing called from here may use Instance(), because its
// static is still being initialised.
QVAgentAPP::QVAgentAPP()
    : minMethodTime(0),
      maxStacks(0),
      traceQueue(),
      stopRequested(false),
      monitorStopped(false),
      config(new QVAgentConfig()),
      fuse(false),
      currentFuseState(false),
      collectCount(0),
      tcpConnected(false),
      tcpSender(nullptr),
      httpSender(nullptr),
      registerTask(nullptr),
      sendFuse(0) {
    pthread_mutex_init(&threadMutex, nullptr);
    pthread_mutex_init(&fuseMutex, nullptr);
    QVForkLocks::InitRwlock(&mapLock);
    // Application threads take these: a child forked while another thread held one must not
    // find it taken for ever.
    QVForkLocks::Guard(&threadMutex);
    QVForkLocks::Guard(&fuseMutex);
    QVForkLocks::Guard(&mapLock);
    // Never destroyed, like the hub: the senders keep it.
    QVExportContext* exportContext = new QVAppExportContext(*this);
    // Both exporters are built whatever the mode is: the settings arrive later, and SendData picks
    // one of them when its thread starts.
    tcpSender = new QVTcpDataSend(*exportContext);
    httpSender = new QVHttpDataSend(*exportContext);
    registerTask = new QVRegisterAppTask();
}

// InitAgent hands the path and the name to the logger once, so a value set after it is not passed
// on.
void QVAgentAPP::SetLogfilePath(std::string path) { logfilePath = std::move(path); }
void QVAgentAPP::SetLogfileName(std::string name) { logfileName = std::move(name); }

void QVAgentAPP::InsertConfigToMap(std::string key, std::string value) {
    {
        // The lock ends with this block, before the calls below that reach the logger, the sender
        // or threadMutex.
        ExclusiveLock lock(&mapLock);
        configItems[key] = value;
    }
    if (key == configkey::kAgentLogLevel) {
        struct LevelWord {
            const char* word;
            LOGTYPE level;
            bool frameDump;
        };
        // The match is exact: "debug" fits no row and leaves both the level and the frame dump as
        // they were. A listed word other than DEBUG switches the dump off again.
        static const LevelWord kWords[] = {{"ERROR", LOG_ERROR, false},
                                           {"WARN", LOG_WARN, false},
                                           {"INFO", LOG_INFO, false},
                                           {"DEBUG", LOG_DEBUG, true}};
        for (const LevelWord& w : kWords)
            if (value == w.word) {
                QVLogger::Instance()->SetLogType(w.level);
                tcpSender->SetPrintfLog(w.frameDump);
            }
    } else if (key == configkey::kAgentLogSize) {
        QVLogger::Instance()->SetLogSize(decimal32(value));
    } else if (key == configkey::kAgentLogNum) {
        QVLogger::Instance()->SetLogCount(decimal32(value));
    } else if (key == configkey::kAppName) {
        // The map already holds the new text by now, so after the start GetConfigItem can return a
        // name that the identity record refused.
        SetAppNameBeforeStart(value);
    } else if (key == configkey::kTracerMinMethodTime) {
        // Relaxed order is enough because the number stands alone and no other data is published
        // through it.
        minMethodTime.store(decimal32(value), std::memory_order_relaxed);
    } else if (key == configkey::kTracerMaxStacks) {
        maxStacks.store(decimal32(value), std::memory_order_relaxed);
    }
}

std::string QVAgentAPP::GetConfigItem(std::string key) {
    SharedLock lock(&mapLock);
    auto it = configItems.find(key);
    // The copy is made while the lock is held, since a reference could be overwritten once it is
    // released. A missing key and a stored empty value look the same to the caller.
    return it == configItems.end() ? std::string() : it->second;
}

void QVAgentAPP::InsertMethodNameToMap(int64_t id, std::string name) {
    ExclusiveLock lock(&mapLock);
    // The second member is true only for a new identifier. Storing "a" and then "b" under 7 leaves
    // the store count at 2 and the replace count at 1.
    bool inserted = methodNames.insert_or_assign(id, std::move(name)).second;
    // Counted under the lock, after the change: a reader that sees a count sees the map it counts.
    if (!inserted) methodNameReplaces.fetch_add(1, std::memory_order_release);
    // Raised last, so a reader that loads this count and sees the new value also sees the
    // replacement counted just before it.
    methodNameStores.fetch_add(1, std::memory_order_release);
}

// Unlike GetMethodNameFromID, this tells an unknown identifier from one stored with an empty name.
bool QVAgentAPP::FindMethodName(int64_t id, std::string& out) {
    SharedLock lock(&mapLock);
    auto it = methodNames.find(id);
    if (it == methodNames.end()) {
        out.clear();
        return false;
    }
    out = it->second;
    return true;
}

uint64_t QVAgentAPP::GetMethodNameStoreCount() { return methodNameStores.load(std::memory_order_acquire); }
uint64_t QVAgentAPP::GetMethodNameReplaceCount() {
    return methodNameReplaces.load(std::memory_order_acquire);
}

std::string QVAgentAPP::GetMethodNameFromID(int64_t id) {
    SharedLock lock(&mapLock);
    auto it = methodNames.find(id);
    return it == methodNames.end() ? std::string() : it->second;
}

QVAgentConfig* QVAgentAPP::getConfig() { return config; }
void QVAgentAPP::setConfig(QVAgentConfig* c) { config = c; }

// The identity record has no lock: the send thread reads the name in every cycle, so once the
// threads run a new name would be written under it. The name stays as it was at InitAgent.
void QVAgentAPP::SetAppNameBeforeStart(const std::string& name) {
    bool started;
    {
        MutexLock lock(&threadMutex);
        started = threadsStarted;
        // The flag is tested and the name written under the mutex InitAgent takes to set the flag.
        // The write is therefore finished before any engine thread starts, or it is not made at
        // all.
        if (!started) config->SetAppName(name);
    }
    if (started)
        QVLogger::Instance()->AppendLogData(
            LOG_ERROR,
            "appName stored after InitAgent is not applied, name stays [" + config->GetAppName() + "]");
}

void QVAgentAPP::InitAgent() {
    // A second send thread would run the same exporter concurrently; the threads start once.
    bool again;
    {
        MutexLock lock(&threadMutex);
        // Reading and setting the flag in one locked step lets exactly one of several concurrent
        // callers go on. The flag stays set even when a thread fails to start, so a later call
        // does not retry.
        again = threadsStarted;
        threadsStarted = true;
    }
    if (again) {
        QVLogger::Instance()->AppendLogData(LOG_ERROR, "InitAgent called again, threads already started");
        return;
    }
    QVLogger* logger = QVLogger::Instance();
    // Comes before the log writer thread starts, so that thread finds the path and name in place.
    // Size and count are the logger's own values, not those of the identity record.
    logger->InitLogger(logfilePath, logfileName, logger->GetLogSize(), logger->GetLogCount());
    startDetached("log writer", [logger] { logger->AsyncLog(); });
    startDetached("send", [this] { SendData(); });
    startDetached("monitor", [this] { Monitor(); });
    logger->AppendLogData(LOG_INFO, "InitAgent exit");
}

bool QVAgentAPP::DestroyAgent() {
    QVLogger::Instance()->AppendLogData(LOG_LEVEL4, "enter the DestroyAgent");
    return true;
}

namespace {
// Releases the thread's tracer when the thread ends: threads come and go in an application's pools,
// and each would otherwise leave its tracer (and any trace still open on it) behind.
struct TracerRelease {
    ~TracerRelease() {
        delete agent;
        // Code that runs later in the thread's exit then finds null rather than a pointer to the
        // deleted tracer.
        agent = nullptr;
    }
};
}  // namespace

CAgent* QVAgentAPP::GetTraceData() {
    if (agent == nullptr) {
        // Constructed when the thread first gets here, which registers the destructor for that
        // thread's exit. Threads that never ask for a tracer register nothing.
        static thread_local TracerRelease release;
        (void)release;
        agent = new CAgent();
    }
    return agent;
}

// The caller gives the trace up in both cases: a false result means it was destroyed, so it must
// not be touched afterwards.
bool QVAgentAPP::AppendDataToQueue(QVTraceData* trace) { return admission.Offer(trace); }
int64_t QVAgentAPP::QueueSizeUpperBound() { return admission.SizeUpperBound(); }

bool QVAgentAPP::RegisterApp(std::string sn, int32_t sport) {
    return registerTask->RegisterApp(std::move(sn), sport);
}

int64_t QVAgentAPP::GetAppID() { return registerTask->GetAppID(); }

void QVAgentAPP::SetFuse(bool on) {
    // Keeps two writers from interleaving their pairs of stores. The getters take no lock and may
    // see one flag change shortly before the other.
    MutexLock lock(&fuseMutex);
    fuse.store(on, std::memory_order_relaxed);
    currentFuseState.store(on, std::memory_order_relaxed);
}

bool QVAgentAPP::IsFuse() { return fuse.load(std::memory_order_relaxed); }
bool QVAgentAPP::GetCurrentFuseState() { return currentFuseState.load(std::memory_order_relaxed); }
void QVAgentAPP::SetSendFuse(int32_t v) { sendFuse.store(v, std::memory_order_relaxed); }
int32_t QVAgentAPP::GetSendFuse() { return sendFuse.load(std::memory_order_relaxed); }
void QVAgentAPP::SetTcpConnected(bool on) { tcpConnected.store(on, std::memory_order_relaxed); }
bool QVAgentAPP::GetTcpConnected() { return tcpConnected.load(std::memory_order_relaxed); }

void QVAgentAPP::StopAllThread() {
    MutexLock lock(&threadMutex);
    // Only raises the flag and returns without waiting for any thread.
    stopRequested.store(true, std::memory_order_relaxed);
}

bool QVAgentAPP::IsMonitorStop() {
    MutexLock lock(&threadMutex);
    return monitorStopped.load(std::memory_order_relaxed);
}

// Anything but the exact text "true", including a missing key, selects HTTP.
bool QVAgentAPP::IsTcpMode() { return GetConfigItem(configkey::kSwitchTcpMode) == "true"; }

int64_t QVAgentAPP::GetCollectCount() { return collectCount.load(std::memory_order_relaxed); }

int64_t QVAgentAPP::GetQueueDropCount() { return queueDropCount.load(std::memory_order_relaxed); }

QVTcpDataSend* QVAgentAPP::GetTcpSender() { return tcpSender; }
QVHttpDataSend* QVAgentAPP::GetHttpSender() { return httpSender; }

void QVAgentAPP::SendData() {
    // Read once when the send thread starts, so a later change of the setting does not move a
    // running exporter.
    if (IsTcpMode())
        tcpSender->SendData();
    else
        httpSender->SendData();
    QVLogger::Instance()->AppendLogData(LOG_INFO, "senddata thread exit safe");
}

std::vector<std::string> QVAgentAPP::BuildStatusPage() {
    int64_t processed;
    int64_t sent;
    if (IsTcpMode()) {
        processed = tcpSender->GetProcessDataCount();
        sent = tcpSender->GetSendDataCount();
    } else {
        processed = httpSender->GetProcessDataCount();
        // The HTTP branch reads a single count, so the page shows the same number as processed and
        // as sent.
        sent = processed;
    }
    const bool fuseState = currentFuseState.load(std::memory_order_relaxed);
    // The values are read one after another while other threads work, and the queue size is an
    // estimate, so they need not add up exactly.
    return {
        "-----------------------JvmProbe Status Page------------------------------------",
        "Collect data count [" + std::to_string(collectCount.load(std::memory_order_relaxed)) + "]",
        "process queue size [" + std::to_string(traceQueue.size_approx()) + "]",
        "process data count [" + std::to_string(processed) + "]",
        "send data count [" + std::to_string(sent) + "]",
        std::string("Current fuse state is [") + (fuseState ? "true" : "false") + "]",
    };
}

void QVAgentAPP::Monitor() {
    for (;;) {
        // The loop keeps the returned vector alive until its end, so its lines can be moved out.
        // The first page is logged at once and the wait follows it.
        for (std::string& line : BuildStatusPage())
            QVLogger::Instance()->AppendLogData(LOG_MONITOR, std::move(line));
        std::this_thread::sleep_for(std::chrono::seconds(kMonitorPeriodSeconds));
    }
}

}  // namespace QUORVELLE
