#pragma once
// Exporter of HTTP mode: renders each finished trace as a JSON document and posts the documents in
// batches (a JSON array) to the collector. The HTTP client stays behind QVHttpUtil.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "core/qvexportbackoff.h"
#include "core/qvexportcontext.h"
#include "core/qvregistrationretry.h"
#include "util/qvexport.h"

class QVHttpUtil;

namespace QUORVELLE {

class MethodTextCache;

class QV_EXPORT QVHttpDataSend {
public:
    // Bytes of batch buffer per document of the send limit.
    static constexpr size_t kBytesPerDocument = 512000;
    // Once the documents of a batch exceed this many bytes it is posted.
    static constexpr size_t kBatchFlushBytes = 65535;
    static constexpr int kFailuresBeforeFuse = ExportBackoff::kFailuresPerPause;

    // Without a context the sender works for the engine's hub (EngineExportContext).
    QVHttpDataSend();
    // `context` must outlive the sender.
    explicit QVHttpDataSend(QVExportContext& context);
    ~QVHttpDataSend();
    QVHttpDataSend(const QVHttpDataSend&) = delete;
    QVHttpDataSend& operator=(const QVHttpDataSend&) = delete;

    int64_t GetProcessDataCount();
    int64_t GetSendDataCount();  // successful posts
    // Traces in posts the collector took, and in posts it did not (those are not kept).
    int64_t GetDeliveredTraceCount();
    int64_t GetLostTraceCount();

    // The exporter loop; returns only after RequestStop().
    void SendData();

    // Hooks for embedding code and tests: the pause after ten failed posts goes through `pause`
    // (seconds; default: sleep).
    using PauseFn = void (*)(long seconds);
    void SetPauseFunction(PauseFn pause);
    void RequestStop();

private:
    class Batch;
    // Posts the `size` bytes at `body`, holding `documents` documents of `length` bytes in all. True
    // when this was the tenth failure in a row (fuse raised, pause taken).
    bool Post(const char* body, size_t size, size_t length, int32_t documents, bool endOfQueue,
              ExportBackoff& backoff, long pause);

    QVExportContext& context;
    std::map<std::string, int64_t> instanceIds;
    std::atomic<int64_t> processDataCount{0};
    std::atomic<int64_t> sendDataCount{0};
    std::atomic<int64_t> deliveredTraceCount{0};
    std::atomic<int64_t> lostTraceCount{0};
    QVHttpUtil* httpUtil = nullptr;
    MethodTextCache* names;  // owned; symbol texts kept across documents
    RegistrationRetry registration;

    std::atomic<PauseFn> pauseFn{nullptr};
    std::atomic<bool> stopRequested{false};
};

}  // namespace QUORVELLE
