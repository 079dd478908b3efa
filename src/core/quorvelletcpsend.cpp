#include "core/quorvelletcpsend.h"

#include <chrono>

#include "core/quorvelleagent.h"
#include "core/qvconfigkeys.h"
#include "core/qvexportbackoff.h"
#include "core/qvexportcontext.h"
#include "core/qvexportsupport.h"
#include "core/qvtcpconnection.h"

namespace QUORVELLE {

namespace {

// While traces keep arriving the drain could go on for long; the loop still gets to write.
constexpr int kTracesBetweenWrites = 64;
// A connection that ends sooner than this after it was opened counts as a failed attempt, and
// only one that lasts this long counts as a success: a collector that accepts and then drops every
// connection must not be reconnected back to back.
constexpr std::chrono::seconds kShortestGoodConnection{1};

void OnDisconnect(void* context) { static_cast<QVExportContext*>(context)->SetTcpConnected(false); }

}  // namespace

// SIGPIPE is left alone: the JVM owns signal dispositions, and every write goes out with
// MSG_NOSIGNAL, so a closed peer shows up as an error instead of a signal. The constructor and
// destructor live with the frame writers (qvtcpframe.cpp), whose state they create.

void QVTcpDataSend::SetPrintfLog(bool on) { printfLog.store(on, std::memory_order_relaxed); }
int64_t QVTcpDataSend::GetProcessDataCount() { return processDataCount.load(std::memory_order_relaxed); }
int64_t QVTcpDataSend::GetSendDataCount() { return sendDataCount.load(std::memory_order_relaxed); }
int64_t QVTcpDataSend::GetDropDataCount() { return dropDataCount.load(std::memory_order_relaxed); }
int64_t QVTcpDataSend::GetConnectAttemptCount() { return connectAttempts.load(std::memory_order_relaxed); }
size_t QVTcpDataSend::GetBacklogBytes() { return backlogBytes.load(std::memory_order_relaxed); }
size_t QVTcpDataSend::GetBacklogFrameCount() { return backlogFrames.load(std::memory_order_relaxed); }
void QVTcpDataSend::SetPauseFunction(PauseFn pause) { pauseFn.store(pause); }
void QVTcpDataSend::SetBacklogLimit(size_t bytes) { backlogLimit.store(bytes); }
void QVTcpDataSend::SetConnectTimeoutMs(int ms) { connectTimeoutMs.store(ms); }
void QVTcpDataSend::RequestStop() { stopRequested.store(true); }

// Runs the event loop, then counts what it finished: a frame is sent once it is written
// completely, and dropped when its connection ended before that.
void QVTcpDataSend::RunConnection(QVTcpConnection& conn, int timeoutMs) {
    conn.Run(timeoutMs);
    uint64_t written = conn.FramesWritten(), discarded = conn.FramesDiscarded();
    sendDataCount.fetch_add(static_cast<int64_t>(written - countedWritten), std::memory_order_relaxed);
    dropDataCount.fetch_add(static_cast<int64_t>(discarded - countedDiscarded), std::memory_order_relaxed);
    countedWritten = written;
    countedDiscarded = discarded;
    backlogBytes.store(conn.BacklogBytes(), std::memory_order_relaxed);
    backlogFrames.store(conn.BacklogFrames(), std::memory_order_relaxed);
}

void QVTcpDataSend::SendData() {
    std::unique_ptr<QVPacketWriter> packet(new QVPacketWriter());
    QVTcpConnection conn(&OnDisconnect, &context);
    moodycamel::ConsumerToken token(context.TraceQueue());  // this loop is the queue's consumer
    ExportBackoff backoff;
    bool onTrial = false;  // the current connection has not yet lasted kShortestGoodConnection
    std::chrono::steady_clock::time_point openedAt;
    int64_t burstDrops = 0;
    std::string json;

    while (!stopRequested.load()) {
        long interval = context.ConfigLong(configkey::kHeartbeatCycleInterval);
        if (!context.GetTcpConnected() || !conn.IsOpen()) {
            if (onTrial) {
                onTrial = false;
                if (PauseAfterFailure(backoff, interval, pauseFn.load(), stopRequested)) continue;
            }
            long port = context.ConfigLong(configkey::kTcpConnectPort);
            std::string ip = context.ConfigItem(configkey::kTcpConnectIp);
            connectAttempts.fetch_add(1, std::memory_order_relaxed);
            if (!conn.Connect(ip, static_cast<uint16_t>(port & 0xffff), connectTimeoutMs.load())) {
                PauseAfterFailure(backoff, interval, pauseFn.load(), stopRequested);
                continue;  // no trace leaves the queue while there is no connection
            }
            context.SetTcpConnected(true);
            onTrial = true;
            openedAt = std::chrono::steady_clock::now();
        }
        if (onTrial && std::chrono::steady_clock::now() - openedAt >= kShortestGoodConnection) {
            onTrial = false;
            backoff.Success();
            context.SetSendFuse(0);
        }

        QVIdentitySnapshot id = context.Identity();
        QVTraceData* trace = nullptr;
        int sinceWrite = 0;
        // A connection that ended during the drain leaves the remaining traces for the next one.
        while (!stopRequested.load() && context.GetTcpConnected() && context.Admission().Take(token, trace)) {
            registration.Attempt(trace->sn, trace->sport);
            int64_t instanceId = LookupInstanceId(instanceIds, trace->sip, trace->local_port);
            bool debug = printfLog.load(std::memory_order_relaxed);
            bool fits = BuildFrame(*packet, trace, id, context.GetAppID(), instanceId, debug,
                                   debug ? &json : nullptr);
            if (debug && fits) ExportLog(ExportLogLevel::Debug, "tcp send msg " + json);
            delete trace;
            processDataCount.fetch_add(1, std::memory_order_relaxed);
            if (!fits) {
                dropDataCount.fetch_add(1, std::memory_order_relaxed);
                ExportLog(ExportLogLevel::Error,
                          "tcp frame exceeds the frame buffer, trace dropped, limit [" +
                              std::to_string(QVPacketWriter::kCapacity) + "]");
                continue;
            }
            {
                // The encoded bytes themselves join the backlog; the writer goes on in storage of a
                // frame already written. A frame not queued goes back to the writer.
                QVFrameBytes spare = conn.TakeSpare();
                QVFrameBytes frame = packet->TakeFrame(spare);
                conn.ReturnSpare(std::move(spare));  // when the writer kept its own storage
                auto r = conn.Send(frame, backlogLimit.load());
                if (r != QVTcpConnection::SendResult::Queued) conn.ReturnSpare(std::move(frame));
                if (r == QVTcpConnection::SendResult::NotConnected) {
                    // Counting it as sent would report a lost trace as delivered.
                    dropDataCount.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                if (r == QVTcpConnection::SendResult::BacklogFull) {
                    dropDataCount.fetch_add(1, std::memory_order_relaxed);
                    if (burstDrops++ == 0) {
                        ExportLog(ExportLogLevel::Error,
                                  "tcp send backlog full, dropping frames, backlog bytes [" +
                                      std::to_string(conn.BacklogBytes()) + "]");
                    }
                    continue;
                }
                if (r == QVTcpConnection::SendResult::Queued && burstDrops > 0) {
                    ExportLog(ExportLogLevel::Error, "tcp send backlog drained, frames dropped [" +
                                                         std::to_string(burstDrops) + "]");
                    burstDrops = 0;
                }
            }
            if (++sinceWrite == kTracesBetweenWrites) {
                sinceWrite = 0;
                RunConnection(conn, 0);
            }
        }
        RunConnection(conn, context.QueueSizeUpperBound() > 0 ? 0 : 10);
    }
}

}  // namespace QUORVELLE
