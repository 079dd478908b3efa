/*
 * Writes output lines under a mutex and turns the atomic counters into a summary. counters()
 * copies them into a plain struct, which namedCounts() lays out as an ordered list of names and
 * values. Both the text and the JSON form are built from that list, so a counter added there
 * appears in both.
 */
#include "Recorder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <vector>

namespace jvmprobe {
namespace collector {

void Recorder::emit(const char* lines, size_t size) {
    // The lock spans text, newline and flush, so lines emitted by different threads cannot mix.
    std::lock_guard<std::mutex> lock(outMutex_);
    std::fwrite(lines, 1, size, out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

CollectorCounters Recorder::counters() const {
    CollectorCounters c;
    // Each counter is loaded on its own, so a copy taken while other threads count may mix
    // slightly different moments.
    c.frames = frames;
    c.frameBytes = frameBytes;
    c.documents = documents;
    c.batches = batches;
    c.registrations = registrations;
    c.malformedFrames = malformedFrames;
    c.malformedBodies = malformedBodies;
    c.incompleteFrames = incompleteFrames;
    c.tcpConnections = tcpConnections;
    c.problems = problems;
    c.refusedConnections = refusedConnections;
    return c;
}

namespace {

// The line spells each name with '-' where the JSON key has '_'.
struct NamedCount {
    // Points at a string literal, so nothing has to free it.
    const char* key;
    uint64_t value;
};

std::vector<NamedCount> namedCounts(const CollectorCounters& c) {
    return {{"frames", c.frames},
            {"frame_bytes", c.frameBytes},
            {"documents", c.documents},
            {"batches", c.batches},
            {"registrations", c.registrations},
            {"malformed_frames", c.malformedFrames},
            {"malformed_batches", c.malformedBodies},
            {"incomplete_frames", c.incompleteFrames},
            {"tcp_connections", c.tcpConnections},
            {"problems", c.problems},
            {"refused_connections", c.refusedConnections}};
}

}  // namespace

std::string summaryLine(const CollectorCounters& c) {
    std::string line = "summary";
    for (const NamedCount& n : namedCounts(c)) {
        std::string name = n.key;
        // For example, key frame_bytes with value 120 ends up as " frame-bytes=120".
        std::replace(name.begin(), name.end(), '_', '-');
        line += " " + name + "=" + std::to_string(n.value);
    }
    return line;
}

std::string summaryJson(const CollectorCounters& c) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    for (const NamedCount& n : namedCounts(c)) {
        w.Key(n.key);
        w.Uint64(n.value);
    }
    w.EndObject();
    return std::string(sb.GetString(), sb.GetSize());
}

}  // namespace collector
}  // namespace jvmprobe
