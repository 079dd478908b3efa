#include "core/qvregistrationretry.h"

#include <atomic>
#include <chrono>

#include "core/qvexportcontext.h"

namespace QUORVELLE {

namespace {
std::atomic<registrationhooks::ClockFn> g_clock{nullptr};
}  // namespace

void registrationhooks::SetClock(ClockFn fn) { g_clock.store(fn); }

int64_t registrationhooks::NowMs() {
    if (ClockFn fn = g_clock.load()) return fn();
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

bool RegistrationRetry::TryNow(const std::string& sn, int32_t sport) {
    if (failedBefore_ && context_.NowMs() < retryAtMs_) return false;
    registered_ = context_.RegisterApp(sn, sport);
    if (registered_) {
        floor_.Reset();
        failedBefore_ = false;
        return true;
    }
    // Counted from the end of the attempt: one that waited out its timeouts is not followed at once.
    failedBefore_ = true;
    retryAtMs_ = context_.NowMs() + floor_.Next() * 1000;
    return false;
}

}  // namespace QUORVELLE
