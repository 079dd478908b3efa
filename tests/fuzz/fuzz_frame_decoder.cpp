// Hostile TCP streams for the collector's frame decoder: it must never read outside the input,
// must answer Complete only for a whole frame whose strict prefixes are valid beginnings, and must
// render every decoded frame as valid JSON.
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrameDecoder.h"

using namespace jvmprobe::collector;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that ASan sees a read past the end.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* bytes = copy.empty() ? nullptr : copy.data();
    size_t offset = 0;
    // The input is a stream: decode frames back to back as the collector does.
    for (int frames = 0; frames < 16 && offset <= size; ++frames) {
        Frame frame;
        DecodeResult r = decodeFrame(bytes ? bytes + offset : bytes, size - offset, frame);
        if (r.status != DecodeStatus::Complete) {
            if (r.status == DecodeStatus::Malformed) check(!r.error.empty() && r.errorOffset <= kMaxFrameBytes);
            break;
        }
        check(r.consumed > 0 && r.consumed <= size - offset && r.consumed <= kMaxFrameBytes);
        check(frame.nodes.size() <= static_cast<size_t>(frame.node_count));
        Frame again;
        check(decodeFrame(bytes + offset, r.consumed - 1, again).status == DecodeStatus::NeedMore);
        std::string json = frameToJson(frame);
        rapidjson::Document doc;
        doc.Parse(json.data(), json.size());
        check(!doc.HasParseError() && doc.IsObject());
        frameProblems(frame);
        offset += r.consumed;
    }
    return 0;
}
