#pragma once
// What an exporter takes from the engine: the queue of finished traces, configuration reads, the
// fuse and connection flags, registration, the identity record and the clock that times
// registration retries. The senders see only this, so they build and test without the hub.
// Contract: called from the send thread (and from tests); RegisterApp blocks for its post, the
// other calls take at most a short lock.
#include <concurrentqueue/concurrentqueue.h>

#include <cstdint>
#include <string>

#include "core/qvidentitysnapshot.h"
#include "core/qvqueueadmission.h"
#include "util/qvexport.h"

namespace QUORVELLE {

class QV_EXPORT QVExportContext {
public:
    virtual ~QVExportContext() = default;

    // The queue the exporter consumes (for its consumer token), and the admission that takes from it.
    virtual QVQueueAdmission::Queue& TraceQueue() = 0;
    virtual QVQueueAdmission& Admission() = 0;
    // At least the number of traces waiting.
    virtual int64_t QueueSizeUpperBound() = 0;

    virtual std::string ConfigItem(const char* key) = 0;
    // The configured number of documents per HTTP post.
    virtual int32_t SendLimitCount() = 0;
    virtual QVIdentitySnapshot Identity() = 0;

    virtual void SetSendFuse(int32_t v) = 0;
    virtual void SetTcpConnected(bool on) = 0;
    virtual bool GetTcpConnected() = 0;

    virtual bool RegisterApp(const std::string& sn, int32_t sport) = 0;
    virtual int64_t GetAppID() = 0;
    // Monotonic milliseconds that time registration retries.
    virtual int64_t NowMs() = 0;

    // A configuration item read as a decimal integer (strtol base 10; empty or non-numeric is 0).
    long ConfigLong(const char* key);
};

// The context of the engine's own hub, for senders built without one (created on first use, never
// destroyed: a send thread may use it while the process exits).
QV_EXPORT QVExportContext& EngineExportContext();

}  // namespace QUORVELLE
