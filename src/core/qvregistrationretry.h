#pragma once
// When a sender tries a failed registration again: with a later trace, but never sooner than the
// back-off floor after the failure (BackoffFloor: 1 s, doubled with each further failure up to
// 30 s, reset on success). Without it a collector that refuses or fails registrations gets one
// HTTP connection, and the log its lines, for every exported trace.
// RegistrationRetry is used by the send thread only; Attempt blocks for the post it makes.
#include <cstdint>
#include <string>

#include "core/qvexportbackoff.h"

namespace QUORVELLE {

class QVExportContext;

class RegistrationRetry {
public:
    // Registers through the context, and times the floor on its clock.
    explicit RegistrationRetry(QVExportContext& context) : context_(context) {}

    // True once the application is registered. Until then registers, unless the last attempt
    // failed less than its floor ago.
    bool Attempt(const std::string& sn, int32_t sport) { return registered_ || TryNow(sn, sport); }

private:
    bool TryNow(const std::string& sn, int32_t sport);

    QVExportContext& context_;
    bool registered_ = false;
    BackoffFloor floor_;
    bool failedBefore_ = false;
    int64_t retryAtMs_ = 0;
};

// The engine's clock of registration retries (monotonic milliseconds), which a test of the running
// engine may replace (nullptr restores the steady clock). Not exported from the library; a test of a
// sender alone gives it a context with its own clock instead.
namespace registrationhooks {
using ClockFn = int64_t (*)();
void SetClock(ClockFn fn);
int64_t NowMs();
}  // namespace registrationhooks

}  // namespace QUORVELLE
