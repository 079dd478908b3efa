#include "core/qvexportsupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/quorvelleapp.h"
#include "core/quorvellelogger.h"
#include "util/uuid.h"

namespace QUORVELLE {

std::string MethodText(int64_t id) { return QVAgentAPP::Instance()->GetMethodNameFromID(id); }

const std::string& MethodTextCache::Get(int64_t id) {
    for (size_t i = 0; i < used_; ++i) {
        if (entries_[i].id == id) return entries_[i].text;
    }
    if (used_ == kCapacity) {
        miss_ = MethodText(id);
        return miss_;
    }
    Entry& e = entries_[used_++];
    e.id = id;
    e.text = MethodText(id);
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

long ClampPauseSeconds(long seconds) { return seconds < 0 ? 0 : seconds > kMaxPauseSeconds ? kMaxPauseSeconds : seconds; }

void PauseExport(long seconds, PauseFn hook, const std::atomic<bool>& stop) {
    seconds = ClampPauseSeconds(seconds);
    if (seconds <= 0) return;
    if (hook) {
        hook(seconds);
        return;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

long ConfigLong(const char* key) {
    return std::strtol(QVAgentAPP::Instance()->GetConfigItem(key).c_str(), nullptr, 10);
}

}  // namespace QUORVELLE
