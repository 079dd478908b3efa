#pragma once
// What the exporters need from the rest of the engine, in one place: symbol texts, fresh trace
// identifiers and log lines.
#include <atomic>
#include <cstdint>
#include <string>

namespace QUORVELLE {

// Text registered for a method, class or descriptor identifier; empty when none is.
std::string MethodText(int64_t id);

// Symbol texts met while writing one trace, each identifier looked up once: a trace repeats the
// same few classes and methods across its nodes. Small on purpose; beyond its capacity it looks
// up directly. Clear it between traces (the name map may change in between).
class MethodTextCache {
public:
    static constexpr size_t kCapacity = 64;
    const std::string& Get(int64_t id);
    void Clear() { used_ = 0; }
    // A string for the caller to build texts in without a new allocation each time.
    std::string& Scratch() { return scratch_; }

private:
    struct Entry {
        int64_t id;
        std::string text;
    };
    Entry entries_[kCapacity];
    size_t used_ = 0;
    std::string miss_;
    std::string scratch_;
};

// A fresh 36-character trace identifier.
std::string NewTraceId();

// Log levels as the agent log numbers them.
enum class ExportLogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };
void ExportLog(ExportLogLevel level, const std::string& text);
bool ExportDebugEnabled();

// The longest pause an exporter takes, whatever the configuration says: an interval near the
// range of long would overflow any conversion to a finer time unit.
constexpr long kMaxPauseSeconds = 24L * 60 * 60;
// A configured pause brought into [0, kMaxPauseSeconds].
long ClampPauseSeconds(long seconds);

// The exporters' back-off after ten failures: `seconds` (clamped as above) through `hook` when one
// is set (tests), else a sleep that ends early once `stop` is raised.
using PauseFn = void (*)(long seconds);
void PauseExport(long seconds, PauseFn hook, const std::atomic<bool>& stop);

// A configuration item read as a decimal integer (strtol base 10; empty or non-numeric is 0).
long ConfigLong(const char* key);

}  // namespace QUORVELLE
