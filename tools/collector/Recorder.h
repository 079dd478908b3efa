#pragma once
// Where the collector's services put what arrived: one JSON line per received item (written whole,
// in arrival order) and the counters of the summary. Any thread may call it; emit takes a mutex
// for the write, the counters are atomic.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace jvmprobe {
namespace collector {

struct CollectorCounters {
    uint64_t frames = 0;
    uint64_t frameBytes = 0;
    uint64_t documents = 0;
    uint64_t batches = 0;
    uint64_t registrations = 0;
    uint64_t malformedFrames = 0;
    uint64_t malformedBodies = 0;   // posts refused with 400 or 413
    uint64_t incompleteFrames = 0;  // connections closed by the peer inside a frame
    uint64_t tcpConnections = 0;
    uint64_t problems = 0;            // received items that decode but differ from the documented shape
    uint64_t refusedConnections = 0;  // accepted over --max-connections and closed at once
};

// The counters as the summary line ("summary frames=1 frame-bytes=...") and as the JSON object of
// GET /summary; both list the same names in the same order.
std::string summaryLine(const CollectorCounters& c);
std::string summaryJson(const CollectorCounters& c);

class Recorder {
public:
    explicit Recorder(FILE* out) : out_(out) {}

    // One line, or several joined by '\n'; the last one's newline is added.
    void emit(const char* lines, size_t size);
    void emit(const std::string& lines) { emit(lines.data(), lines.size()); }
    CollectorCounters counters() const;

    std::atomic<uint64_t> frames{0}, frameBytes{0}, documents{0}, batches{0}, registrations{0},
        malformedFrames{0}, malformedBodies{0}, incompleteFrames{0}, tcpConnections{0}, problems{0},
        refusedConnections{0};

private:
    FILE* out_;
    std::mutex outMutex_;
};

}  // namespace collector
}  // namespace jvmprobe
