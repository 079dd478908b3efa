/*
 * Turns runs of failures into pauses, with a doubling floor under the configured interval.
 */
#include "core/qvexportbackoff.h"

#include <algorithm>

#include "core/quorvelleapp.h"

namespace QUORVELLE {

long BackoffFloor::Next() {
    long now = seconds_;
    seconds_ = std::min(seconds_ * 2, kLastSeconds);
    return now;
}

long ExportBackoff::Failure(long intervalSeconds) {
    if (++failures_ < kFailuresPerPause) return 0;
    failures_ = 0;
    // The floor advances even when the interval wins: an interval of 5 pauses for 5, 5, 5, 8, 16,
    // then 30 seconds.
    return std::max(ClampPauseSeconds(intervalSeconds), floor_.Next());
}

void ExportBackoff::Success() {
    failures_ = 0;
    floor_.Reset();
}

bool PauseAfterFailure(ExportBackoff& backoff, long intervalSeconds, PauseFn hook,
                       const std::atomic<bool>& stop) {
    long pause = backoff.Failure(intervalSeconds);
    if (pause == 0) return false;
    QVAgentAPP::Instance()->SetSendFuse(1);
    PauseExport(pause, hook, stop);
    return true;
}

}  // namespace QUORVELLE
