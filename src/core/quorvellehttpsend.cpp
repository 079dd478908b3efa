#include "core/quorvellehttpsend.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/quorvelleregisterapptask.h"
#include "core/qvexportbackoff.h"
#include "core/qvexportsupport.h"
#include "core/qvidentitysnapshot.h"
#include "core/qvjsondocument.h"
#include "util/http_util.h"

namespace QUORVELLE {

namespace {
const char kReceivePath[] = "/api/v2/data/receive";
}

// The request body under construction: "[", documents separated by ",", and on closing "]" and a
// zero byte. Nothing is ever written past `cap`.
class QVHttpDataSend::Batch {
public:
    bool Allocate(int32_t limit) {
        size_t docs = limit > 0 ? static_cast<size_t>(limit) : 1;  // a limit below 1 still posts
        buf.reset(new (std::nothrow) char[docs * kBytesPerDocument]);
        cap = buf ? docs * kBytesPerDocument : 0;
        sizedFor = limit;
        Start();
        return buf != nullptr;
    }
    void Start() {
        if (cap == 0) return;
        buf[0] = '[';
        pos = 1;
        count = 0;
        length = 0;
    }
    // Room for the document, its comma and the closing zero byte.
    bool Fits(size_t n) const { return cap != 0 && n + 2 <= cap - pos; }
    void Append(const std::string& doc) {
        std::memcpy(&buf[pos], doc.data(), doc.size());
        pos += doc.size();
        buf[pos++] = ',';
        ++count;
        length += doc.size();
    }
    // The batch as a JSON array: the last comma becomes "]", followed by a zero byte.
    std::string Close() {
        buf[pos - 1] = ']';
        buf[pos] = '\0';
        return std::string(&buf[0], pos);
    }

    std::unique_ptr<char[]> buf;
    size_t cap = 0;
    size_t pos = 0;
    int32_t count = 0;
    size_t length = 0;
    int32_t sizedFor = 0;
};

QVHttpDataSend::QVHttpDataSend() = default;
QVHttpDataSend::~QVHttpDataSend() { delete httpUtil; }

int64_t QVHttpDataSend::GetProcessDataCount() { return processDataCount.load(std::memory_order_relaxed); }
int64_t QVHttpDataSend::GetSendDataCount() { return sendDataCount.load(std::memory_order_relaxed); }
int64_t QVHttpDataSend::GetDeliveredTraceCount() { return deliveredTraceCount.load(std::memory_order_relaxed); }
int64_t QVHttpDataSend::GetLostTraceCount() { return lostTraceCount.load(std::memory_order_relaxed); }
void QVHttpDataSend::SetPauseFunction(PauseFn pause) { pauseFn.store(pause); }
void QVHttpDataSend::RequestStop() { stopRequested.store(true); }

bool QVHttpDataSend::Post(const std::string& body, size_t length, int32_t documents, bool endOfQueue,
                          ExportBackoff& backoff, long pause) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    const bool debug = ExportDebugEnabled();
    if (debug) {
        ExportLog(ExportLogLevel::Debug, "Quorvelle AgentFinish DataBasic ");
        if (!endOfQueue) ExportLog(ExportLogLevel::Debug, body);
    }
    std::string response;
    int32_t rc = httpUtil->HttpPost(kReceivePath, body, response);
    int32_t status = rc == 0 ? httpUtil->GetLastStatus() : 0;
    // A response outside 2xx means the collector did not take the batch; its documents are not kept.
    if (rc == 0 && status >= 200 && status <= 299) {
        app->SetSendFuse(0);
        backoff.Success();
        sendDataCount.fetch_add(1, std::memory_order_relaxed);
        deliveredTraceCount.fetch_add(documents, std::memory_order_relaxed);
    } else {
        lostTraceCount.fetch_add(documents, std::memory_order_relaxed);
        if (PauseAfterFailure(backoff, pause, pauseFn.load(), stopRequested)) return true;
        if (rc != 0) {
            ExportLog(ExportLogLevel::Error, "send data http post failed, err is " + HttpErrorName(rc));
        } else {
            ExportLog(ExportLogLevel::Error, "send data http post failed, status is " + std::to_string(status));
        }
        if (!endOfQueue) {
            ExportLog(ExportLogLevel::Error,
                      "send data http post failed, currentLength is " + std::to_string(length));
        }
    }
    if (debug) {
        ExportLog(ExportLogLevel::Debug, "Quorvelle AgentFinish response " + response);
        ExportLog(ExportLogLevel::Debug, "Quorvelle AgentFinish");
    }
    return false;
}

void QVHttpDataSend::SendData() {
    QVAgentAPP* app = QVAgentAPP::Instance();
    httpUtil = new QVHttpUtil();
    httpUtil->host = app->GetConfigItem("ConfigDomain");
    httpUtil->InitHttp();

    Batch batch;
    ExportBackoff backoff;
    std::string doc;
    while (!stopRequested.load()) {
        long pause = ConfigLong("heartbeat.cycle.interval");
        int32_t limit = app->getConfig()->GetSendLimitCount();
        if (batch.cap == 0 || limit != batch.sizedFor) {
            batch.buf.reset();  // the old buffer goes before the new one is taken
            if (!batch.Allocate(limit)) {
                ExportLog(ExportLogLevel::Error, "batch buffer allocation failed, send limit [" +
                                                     std::to_string(limit) + "]");
                batch.Allocate(1);
                batch.sizedFor = limit;  // not retried every cycle
            }
        }
        batch.Start();
        QVIdentitySnapshot id = QVIdentitySnapshot::Take();

        QVTraceData* trace = nullptr;
        while (!stopRequested.load() && app->traceQueue.try_dequeue(trace)) {
            registration.Attempt(trace->sn, trace->sport);
            int64_t instanceId = LookupInstanceId(instanceIds, trace->sip, trace->local_port);
            getJsonString(doc, trace, id.hostIp, id.accountId, app->GetAppID(), instanceId, id.appName, id.hostName,
                          id.hostId, id.agentId, static_cast<int32_t>(id.period), id.userDir, id.processPath,
                          id.parentTaskName, id.physicalSip, id.processJvmId);
            delete trace;
            if (ExportDebugEnabled()) ExportLog(ExportLogLevel::Debug, "http send msg: " + doc);
            processDataCount.fetch_add(1, std::memory_order_relaxed);

            if (!batch.Fits(doc.size())) {
                // The batch so far goes first; a document too large for any batch goes on its own.
                if (batch.count > 0) {
                    Post(batch.Close(), batch.length, batch.count, false, backoff, pause);
                    batch.Start();
                }
                if (!batch.Fits(doc.size())) {
                    Post("[" + doc + "]", doc.size(), 1, false, backoff, pause);
                    continue;
                }
            }
            batch.Append(doc);
            if (batch.count >= limit || batch.length > kBatchFlushBytes) {
                Post(batch.Close(), batch.length, batch.count, false, backoff, pause);
                batch.Start();
            }
        }
        if (batch.count > 0 && Post(batch.Close(), batch.length, batch.count, true, backoff, pause)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace QUORVELLE
