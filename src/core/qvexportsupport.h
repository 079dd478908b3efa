#pragma once
// What the exporters need from the rest of the engine, in one place: symbol texts, fresh trace
// identifiers and log lines.
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace QUORVELLE {

// Text registered for a method, class or descriptor identifier; empty when none is.
std::string MethodText(int64_t id);

// Symbol texts of one exporter, kept across traces: a service sends the same classes and methods
// over and over, and each look-up in the name map takes its lock. An entry stays right until the map
// changes under it: a replaced text of a known identifier empties the cache, and a remembered miss
// holds only until the next identifier is stored. Used by one thread (the exporter's); allocates
// when it learns a new identifier.
class MethodTextCache {
public:
    // Beyond this many identifiers the cache starts over, so it never grows without bound.
    static constexpr size_t kMaxEntries = 16384;
    // Catches up with the name map; call before each trace.
    void Refresh();
    const std::string& Get(int64_t id);
    // A string for the caller to build texts in without a new allocation each time.
    std::string& Scratch() { return scratch_; }

private:
    struct Entry {
        std::string text;
        bool known;           // the map held the identifier
        uint64_t storesSeen;  // for a miss: the map's store count when it was looked up
    };
    std::unordered_map<int64_t, Entry> entries_;
    uint64_t replaces_ = 0;
    uint64_t stores_ = 0;
    std::string scratch_;
};

// The agent version both exporters report in every trace ("agent_version").
inline constexpr char kAgentVersion[] = "1.1.0";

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

}  // namespace QUORVELLE
