#pragma once
// Exporter of TCP mode: one connection to the collector, one binary frame per finished trace.
// The frame writers only append to the frame buffer; the connection and its event loop live
// inside SendData on the send thread (no networking type appears here).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/qvidentitysnapshot.h"
#include "core/qvpacketwriter.h"
#include "core/qvregistrationretry.h"
#include "util/qvexport.h"

namespace QUORVELLE {

class QVTcpConnection;
class QVExportContext;

class QVTraceData;
class MethodTextCache;
struct QVNodeData;
struct NodeExtInfo;

class QV_EXPORT QVTcpDataSend {
public:
    // Frames wait in memory while the collector is slow to read; beyond this many bytes of frame
    // storage new frames are dropped instead of queued.
    static constexpr size_t kDefaultBacklogLimit = 64u * 1024u * 1024u;
    // A connect to an address that never answers must not hold the send thread for minutes.
    static constexpr int kDefaultConnectTimeoutMs = 3000;

    // Without a context the sender works for the engine's hub (EngineExportContext).
    QVTcpDataSend();
    // `context` must outlive the sender.
    explicit QVTcpDataSend(QVExportContext& context);
    ~QVTcpDataSend();
    QVTcpDataSend(const QVTcpDataSend&) = delete;
    QVTcpDataSend& operator=(const QVTcpDataSend&) = delete;

    void SetPrintfLog(bool on);
    int64_t GetProcessDataCount();
    int64_t GetSendDataCount();
    // Frames not sent: too large for the frame buffer, dropped while the backlog was full, or lost
    // with a connection that ended before writing them. A frame counts as sent once written.
    int64_t GetDropDataCount();
    // Connection attempts made, and the memory held by frames waiting to be written (as of the
    // last cycle).
    int64_t GetConnectAttemptCount();
    size_t GetBacklogBytes();
    // Frames handed to the connection and not yet written: neither sent nor dropped so far.
    size_t GetBacklogFrameCount();

    // The exporter loop; returns only after RequestStop().
    void SendData();

    // Builds the whole frame of one trace into `packet` (position 0 to the end); `json` receives the
    // debug rendering when `debug` is set. False when the frame did not fit: the packet then holds
    // no usable frame.
    bool BuildFrame(QVPacketWriter& packet, QVTraceData* trace, const QVIdentitySnapshot& id, int64_t appId,
                    int64_t instanceId, bool debug, std::string* json);

    // Frame writers, all appending to the frame buffer they are given. Each returns false when its
    // bytes did not fit into the packet.
    bool writeBinaryToBuffer(QVPacketWriter& packet, std::string& text);
    bool writeRootNodeData(QVPacketWriter& packet, QVTraceData* trace, std::string& hostIp, int64_t accountId,
                           int64_t appId, int64_t instanceId, std::string& appName, std::string& hostName,
                           int64_t hostId, int64_t agentId, int64_t period, std::string& userDir,
                           std::string& processPath, std::string& parentTaskName, std::string& physicalSip,
                           int64_t processJvmId);
    bool writeChildNodeData(QVPacketWriter& packet, QVNodeData* node, int32_t pid, int32_t level);
    bool writeExtinfoBasicData(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoSqlData(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoMQData(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoHttpOrWsData(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoTaskData(QVPacketWriter& packet, NodeExtInfo* ext);

    bool writeBinaryToBufferWithDebug(QVPacketWriter& packet, std::string& text);
    bool writeRootNodeDataWithDebug(QVPacketWriter& packet, QVTraceData* trace, std::string& hostIp,
                                    int64_t accountId, int64_t appId, int64_t instanceId,
                                    std::string& appName, std::string& hostName, int64_t hostId,
                                    int64_t agentId, int64_t period, std::string& userDir,
                                    std::string& processPath, std::string& parentTaskName,
                                    std::string& physicalSip, int64_t processJvmId);
    bool writeChildNodeDataWithDebug(QVPacketWriter& packet, QVNodeData* node, int32_t pid, int32_t level);
    bool writeExtinfoBasicDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoSqlDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoMQDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoHttpOrWsDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext);
    bool writeExtinfoTaskDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext);

    // Hooks for embedding code and tests. The pause after ten failed connection attempts goes
    // through `pause` (seconds; default: sleep), so a test need not wait for it.
    using PauseFn = void (*)(long seconds);
    void SetPauseFunction(PauseFn pause);
    void SetBacklogLimit(size_t bytes);
    void SetConnectTimeoutMs(int ms);
    void RequestStop();

private:
    struct DebugRendering;
    void RunConnection(QVTcpConnection& conn, int timeoutMs);

    QVExportContext& context;
    std::atomic<bool> printfLog{false};
    std::map<std::string, int64_t> instanceIds;
    std::atomic<int64_t> processDataCount{0};
    std::atomic<int64_t> sendDataCount{0};
    RegistrationRetry registration;

    std::atomic<int64_t> dropDataCount{0};
    uint64_t countedWritten = 0, countedDiscarded = 0;  // connection totals already counted
    std::atomic<int64_t> connectAttempts{0};
    std::atomic<size_t> backlogBytes{0};
    std::atomic<size_t> backlogFrames{0};
    std::atomic<PauseFn> pauseFn{nullptr};
    std::atomic<size_t> backlogLimit{kDefaultBacklogLimit};
    std::atomic<int> connectTimeoutMs{kDefaultConnectTimeoutMs};
    std::atomic<bool> stopRequested{false};
    MethodTextCache* nameCache = nullptr;  // owned
    // The debug rendering under construction: each sender has its own, so senders on different
    // threads never share one (owned).
    DebugRendering* debugJson = nullptr;
};

}  // namespace QUORVELLE
