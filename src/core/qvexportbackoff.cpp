#include "core/qvexportbackoff.h"

#include <algorithm>

#include "core/quorvelleapp.h"

namespace QUORVELLE {

long ExportBackoff::Failure(long intervalSeconds) {
    if (++failures_ < kFailuresPerPause) return 0;
    failures_ = 0;
    long pause = std::max(ClampPauseSeconds(intervalSeconds), floor_);
    floor_ = std::min(floor_ * 2, kLastFloorSeconds);
    return pause;
}

void ExportBackoff::Success() {
    failures_ = 0;
    floor_ = kFirstFloorSeconds;
}

bool PauseAfterFailure(ExportBackoff& backoff, long intervalSeconds, PauseFn hook, const std::atomic<bool>& stop) {
    long pause = backoff.Failure(intervalSeconds);
    if (pause == 0) return false;
    QVAgentAPP::Instance()->SetSendFuse(1);
    PauseExport(pause, hook, stop);
    return true;
}

}  // namespace QUORVELLE
