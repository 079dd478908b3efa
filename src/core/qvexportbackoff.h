#pragma once
// When an exporter pauses after failing: the tenth failure in a row raises the send fuse and
// pauses for the configured interval, but never for less than a floor that starts at 1 s and
// doubles with each further pause up to 30 s; a success resets both. Without the floor an interval
// of 0 (the default) retries a dead collector back to back, burning a core and flooding the network.
// ExportBackoff and BackoffFloor are used by the send thread only; they never block or allocate.
#include <atomic>

#include "core/qvexportsupport.h"

namespace QUORVELLE {

// The shortest wait after a failure, for every retry the send thread makes (connections, posts,
// registration): 1 s at first, doubled with each further wait up to 30 s, 1 s again after a success.
class BackoffFloor {
public:
    static constexpr long kFirstSeconds = 1;
    static constexpr long kLastSeconds = 30;

    // The floor of the wait that starts now; the next one is twice as long.
    long Next();
    void Reset() { seconds_ = kFirstSeconds; }

private:
    long seconds_ = kFirstSeconds;
};

class ExportBackoff {
public:
    static constexpr int kFailuresPerPause = 10;

    // Counts one failure. Returns the seconds to pause now (at least 1 s) when this was the tenth
    // failure in a row, else 0. `intervalSeconds` is the configured interval, taken through
    // ClampPauseSeconds.
    long Failure(long intervalSeconds);
    void Success();
    int ConsecutiveFailures() const { return failures_; }

private:
    int failures_ = 0;
    BackoffFloor floor_;
};

// Counts one failure of the exporter on `backoff`; on the tenth in a row raises the send fuse and
// pauses (through PauseExport, so `hook` and `stop` as there). True when it paused. Blocks.
bool PauseAfterFailure(ExportBackoff& backoff, long intervalSeconds, PauseFn hook,
                       const std::atomic<bool>& stop);

}  // namespace QUORVELLE
