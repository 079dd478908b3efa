/*
 * Connects exporters to the hub's method names and the logger, and supplies their bounded,
 * interruptible pauses.
 */
#include "core/qvexportsupport.h"

#include <chrono>
#include <thread>

#include "core/quorvelleapp.h"
#include "core/quorvellelogger.h"
#include "util/uuid.h"

namespace QUORVELLE {

std::string MethodText(int64_t id) { return QVAgentAPP::Instance()->GetMethodNameFromID(id); }

void MethodTextCache::Refresh() {
    QVAgentAPP* app = QVAgentAPP::Instance();
    uint64_t replaces = app->GetMethodNameReplaceCount();
    if (replaces != replaces_ || entries_.size() >= kMaxEntries) {
        entries_.clear();
        replaces_ = replaces;
    }
    // Get stamps misses with this count, read before the look-ups. A name stored during the trace
    // therefore leaves an older stamp behind, and the next Refresh makes Get ask again.
    stores_ = app->GetMethodNameStoreCount();
}

// The reference survives later insertions, because unordered_map keeps its elements in place, but
// not a Refresh that clears the cache.
const std::string& MethodTextCache::Get(int64_t id) {
    auto it = entries_.find(id);
    // A miss stamped 7 is answered from the cache while stores_ is 7 and looked up again once it
    // is 8.
    if (it != entries_.end() && (it->second.known || it->second.storesSeen == stores_))
        return it->second.text;
    if (it == entries_.end()) it = entries_.emplace(id, Entry{std::string(), false, 0}).first;
    Entry& e = it->second;
    e.known = QVAgentAPP::Instance()->FindMethodName(id, e.text);
    e.storesSeen = stores_;
    return e.text;
}

std::string NewTraceId() {
    char buf[37];
    return std::string(random_uuid(buf));
}

void ExportLog(ExportLogLevel level, const std::string& text) {
    QVLogger::Instance()->AppendLogData(static_cast<int>(level), text);
}

// Debug lines carry whole documents; building them is skipped unless they would be kept.
bool ExportDebugEnabled() { return QVLogger::Instance()->GetLogType() == LOG_DEBUG; }

long ClampPauseSeconds(long seconds) {
    return seconds < 0 ? 0 : seconds > kMaxPauseSeconds ? kMaxPauseSeconds : seconds;
}

void PauseExport(long seconds, PauseFn hook, const std::atomic<bool>& stop) {
    seconds = ClampPauseSeconds(seconds);
    if (seconds <= 0) return;
    if (hook) {
        hook(seconds);
        return;
    }
    // The 100 ms slices bound how long a raised stop goes unnoticed; the steady clock keeps
    // wall-clock changes from stretching the pause.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace QUORVELLE
