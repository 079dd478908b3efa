#pragma once
// The engine's process-wide hub: the queue of finished traces between the application threads and
// the send thread, the configuration and method-name maps, the identity record, both exporters, the
// registration task, the fuse and connection flags, and the engine's three worker threads.
//
// The singleton is created on the first Instance() call and never destroyed: the detached worker
// threads keep using it while the runtime runs its exit handlers.
#include <pthread.h>

#include <concurrentqueue/concurrentqueue.h>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/qvqueueadmission.h"
#include "util/qvexport.h"

namespace QUORVELLE {

class QVAgentConfig;
class QVTcpDataSend;
class QVHttpDataSend;
class QVRegisterAppTask;

class QV_EXPORT QVAgentAPP {
public:
    // A trace offered while more than this many wait is destroyed instead of queued.
    static constexpr size_t kQueueBound = 1024;
    // Seconds between two status pages.
    static constexpr unsigned kMonitorPeriodSeconds = 60;

    static QVAgentAPP* Instance();

    void SetLogfilePath(std::string path);
    void SetLogfileName(std::string name);

    void InsertConfigToMap(std::string key, std::string value);
    std::string GetConfigItem(std::string key);
    void InsertMethodNameToMap(int64_t id, std::string name);
    std::string GetMethodNameFromID(int64_t id);
    // The stored name into `out` (emptied on a miss); false when the identifier was never stored.
    bool FindMethodName(int64_t id, std::string& out);
    // How often InsertMethodNameToMap stored a name, and how often it replaced the name of an
    // identifier already stored: exporters that keep names across traces check these.
    uint64_t GetMethodNameStoreCount();
    uint64_t GetMethodNameReplaceCount();

    QVAgentConfig* getConfig();
    void setConfig(QVAgentConfig* config);

    void InitAgent();
    bool DestroyAgent();

    CAgent* GetTraceData();
    bool AppendDataToQueue(QVTraceData* trace);
    // At least the number of traces waiting, without walking the queue's producers.
    int64_t QueueSizeUpperBound();

    bool RegisterApp(std::string sn, int32_t sport);
    int64_t GetAppID();

    void SetFuse(bool on);
    bool IsFuse();
    bool GetCurrentFuseState();
    void SetSendFuse(int32_t v);
    int32_t GetSendFuse();
    void SetTcpConnected(bool on);
    bool GetTcpConnected();

    void StopAllThread();
    bool IsMonitorStop();

    void SendData();
    void Monitor();

    // The six records of one status page, in the order they are logged.
    std::vector<std::string> BuildStatusPage();
    int64_t GetCollectCount();
    // Traces AppendDataToQueue destroyed instead of queueing (bound reached, or no memory).
    int64_t GetQueueDropCount();
    // Whether the send thread runs the TCP exporter (read from "switch.tcp.mode").
    bool IsTcpMode();

    QVTcpDataSend* GetTcpSender();
    QVHttpDataSend* GetHttpSender();

    // Stored by the embedding code, read by every tracer at each trace start.
    std::atomic<int32_t> minMethodTime;
    std::atomic<int32_t> maxStacks;
    moodycamel::ConcurrentQueue<QVTraceData*> traceQueue;
    std::atomic<bool> stopRequested;
    std::atomic<bool> monitorStopped;
    pthread_mutex_t fuseMutex;
    QVAgentConfig* config;
    pthread_mutex_t threadMutex;
    pthread_rwlock_t mapLock;
    std::map<int64_t, std::string> methodNames;
    std::map<std::string, std::string> configItems;
    std::atomic<bool> fuse;
    std::atomic<bool> currentFuseState;
    std::string logfilePath;
    std::string logfileName;
    std::atomic<int64_t> collectCount;
    std::atomic<bool> tcpConnected;
    QVTcpDataSend* tcpSender;
    QVHttpDataSend* httpSender;
    QVRegisterAppTask* registerTask;
    std::atomic<int32_t> sendFuse;
    // Not in the original record: lets the embedding account for every trace it produced.
    std::atomic<int64_t> queueDropCount{0};
    std::atomic<uint64_t> methodNameStores{0};
    std::atomic<uint64_t> methodNameReplaces{0};
    // Decides, counts and logs what AppendDataToQueue queues or drops.
    QVQueueAdmission admission{traceQueue, kQueueBound, collectCount, queueDropCount};
    // Set by the first InitAgent; guarded by threadMutex.
    bool threadsStarted = false;

private:
    // "appName" applies only until InitAgent has started the threads.
    void SetAppNameBeforeStart(const std::string& name);

    QVAgentAPP();
    ~QVAgentAPP() = delete;
    QVAgentAPP(const QVAgentAPP&) = delete;
    QVAgentAPP& operator=(const QVAgentAPP&) = delete;
};

}  // namespace QUORVELLE

// The calling thread's tracer; null until the thread's first GetTraceData().
extern QV_EXPORT thread_local QUORVELLE::CAgent* agent;
