#include "core/quorvellehttpsend.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "core/quorvelleagent.h"
#include "core/quorvelleregisterapptask.h"
#include "core/qvconfigkeys.h"
#include "core/qvexportbackoff.h"
#include "core/qvexportcontext.h"
#include "core/qvexportsupport.h"
#include "core/qvidentitysnapshot.h"
#include "core/qvjsondocument.h"
#include "util/http_util.h"

namespace QUORVELLE {

namespace {
const char kReceivePath[] = "/api/v2/data/receive";
}

// The request body under construction: "[", documents separated by ",", and on closing "]".
// Documents are rendered straight into it; it never holds more than `cap` bytes of a batch, except
// while one document larger than the rest of the room is split off into a post of its own.
class QVHttpDataSend::Batch {
public:
    bool Allocate(int32_t limit) {
        size_t docs = limit > 0 ? static_cast<size_t>(limit) : 1;  // a limit below 1 still posts
        sizedFor = limit;
        std::string().swap(body);  // the old room goes before the new one is taken
        try {
            body.reserve(docs * kBytesPerDocument);
            cap = docs * kBytesPerDocument;
        } catch (const std::bad_alloc&) {
            cap = 0;
        }
        Start();
        return cap != 0;
    }
    void Start() {
        if (body.empty()) body.resize(1);
        body[0] = '[';
        pos = 1;
        count = 0;
        length = 0;
    }
    template <typename Render>
    void RenderNext(Render render) {
        docStart = pos;
        docEnd = render(body, pos);
    }
    size_t DocSize() const { return docEnd - docStart; }
    std::string Doc() const { return body.substr(docStart, DocSize()); }
    // Room for the rendered document, its comma and the closing bracket.
    bool DocFits() const { return docEnd + 1 <= cap; }
    // Closes the documents before the rendered one as a body of their own: the first
    // EarlierSize() bytes. Then MoveRenderedToFront() starts a new batch with the rendered one.
    void CloseEarlier() { body[docStart - 1] = ']'; }
    size_t EarlierSize() const { return docStart; }
    void MoveRenderedToFront() {
        size_t n = DocSize();
        std::memmove(&body[1], &body[docStart], n);
        Start();
        docStart = 1;
        docEnd = 1 + n;
    }
    void Commit() {
        pos = docEnd;
        if (body.size() <= pos) body.resize(pos + 1);
        body[pos++] = ',';
        ++count;
        length += DocSize();
    }
    // The batch as a JSON array, the first Size() bytes of the body: the last comma becomes "]".
    // The room beyond stays as it is, for the next batch to render into.
    void Close() { body[pos - 1] = ']'; }
    const char* Data() const { return body.data(); }
    size_t Size() const { return pos; }

    std::string body;
    size_t cap = 0;
    size_t pos = 0;
    int32_t count = 0;
    size_t length = 0;
    int32_t sizedFor = 0;
    size_t docStart = 0, docEnd = 0;
};

QVHttpDataSend::QVHttpDataSend() : QVHttpDataSend(EngineExportContext()) {}
QVHttpDataSend::QVHttpDataSend(QVExportContext& engine)
    : context(engine), names(new MethodTextCache()), registration(engine) {}
QVHttpDataSend::~QVHttpDataSend() {
    delete httpUtil;
    delete names;
}

int64_t QVHttpDataSend::GetProcessDataCount() { return processDataCount.load(std::memory_order_relaxed); }
int64_t QVHttpDataSend::GetSendDataCount() { return sendDataCount.load(std::memory_order_relaxed); }
int64_t QVHttpDataSend::GetDeliveredTraceCount() {
    return deliveredTraceCount.load(std::memory_order_relaxed);
}
int64_t QVHttpDataSend::GetLostTraceCount() { return lostTraceCount.load(std::memory_order_relaxed); }
void QVHttpDataSend::SetPauseFunction(PauseFn pause) { pauseFn.store(pause); }
void QVHttpDataSend::RequestStop() { stopRequested.store(true); }

bool QVHttpDataSend::Post(const char* body, size_t size, size_t length, int32_t documents, bool endOfQueue,
                          ExportBackoff& backoff, long pause) {
    const bool debug = ExportDebugEnabled();
    if (debug) {
        ExportLog(ExportLogLevel::Debug, "Quorvelle AgentFinish DataBasic ");
        if (!endOfQueue) ExportLog(ExportLogLevel::Debug, std::string(body, size));
    }
    std::string response;
    int32_t rc = httpUtil->PostBody(kReceivePath, body, size, response);
    int32_t status = rc == 0 ? httpUtil->GetLastStatus() : 0;
    // A response outside 2xx means the collector did not take the batch; its documents are not kept.
    if (rc == 0 && status >= 200 && status <= 299) {
        context.SetSendFuse(0);
        backoff.Success();
        sendDataCount.fetch_add(1, std::memory_order_relaxed);
        deliveredTraceCount.fetch_add(documents, std::memory_order_relaxed);
    } else {
        lostTraceCount.fetch_add(documents, std::memory_order_relaxed);
        if (PauseAfterFailure(backoff, pause, pauseFn.load(), stopRequested)) return true;
        if (rc != 0) {
            ExportLog(ExportLogLevel::Error, "send data http post failed, err is " + HttpErrorName(rc));
        } else {
            ExportLog(ExportLogLevel::Error,
                      "send data http post failed, status is " + std::to_string(status));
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
    httpUtil = new QVHttpUtil();
    httpUtil->host = context.ConfigItem(configkey::kConfigDomain);
    httpUtil->InitHttp();

    Batch batch;
    ExportBackoff backoff;
    moodycamel::ConsumerToken token(context.TraceQueue());  // this loop is the queue's consumer
    while (!stopRequested.load()) {
        long pause = context.ConfigLong(configkey::kHeartbeatCycleInterval);
        int32_t limit = context.SendLimitCount();
        if (batch.cap == 0 || limit != batch.sizedFor) {
            if (!batch.Allocate(limit)) {
                ExportLog(ExportLogLevel::Error,
                          "batch buffer allocation failed, send limit [" + std::to_string(limit) + "]");
                batch.Allocate(1);
                batch.sizedFor = limit;  // not retried every cycle
            }
        }
        batch.Start();
        QVIdentitySnapshot id = context.Identity();

        QVTraceData* trace = nullptr;
        while (!stopRequested.load() && context.Admission().Take(token, trace)) {
            registration.Attempt(trace->sn, trace->sport);
            int64_t instanceId = LookupInstanceId(instanceIds, trace->sip, trace->local_port);
            int64_t appId = context.GetAppID();
            names->Refresh();
            batch.RenderNext([&](std::string& out, size_t at) {
                return AppendJsonDocument(out, at, trace, id.accountId, appId, instanceId, id.appName,
                                          id.hostName, id.hostId, id.agentId, static_cast<int32_t>(id.period),
                                          id.userDir, id.processPath, id.parentTaskName, id.physicalSip,
                                          id.processJvmId, *names);
            });
            delete trace;
            if (ExportDebugEnabled()) ExportLog(ExportLogLevel::Debug, "http send msg: " + batch.Doc());
            processDataCount.fetch_add(1, std::memory_order_relaxed);

            if (!batch.DocFits()) {
                // The batch so far goes first; a document too large for any batch goes on its own.
                if (batch.count > 0) {
                    batch.CloseEarlier();
                    Post(batch.Data(), batch.EarlierSize(), batch.length, batch.count, false, backoff, pause);
                    batch.MoveRenderedToFront();
                }
                if (!batch.DocFits()) {
                    const std::string alone = "[" + batch.Doc() + "]";
                    Post(alone.data(), alone.size(), batch.DocSize(), 1, false, backoff, pause);
                    batch.Start();
                    continue;
                }
            }
            batch.Commit();
            if (batch.count >= limit || batch.length > kBatchFlushBytes) {
                batch.Close();
                Post(batch.Data(), batch.Size(), batch.length, batch.count, false, backoff, pause);
                batch.Start();
            }
        }
        if (batch.count > 0) {
            batch.Close();
            if (Post(batch.Data(), batch.Size(), batch.length, batch.count, true, backoff, pause)) continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace QUORVELLE
