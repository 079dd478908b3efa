// Hostile TCP streams for the collector's frame decoder: it must never read outside the input,
// must answer Complete only for a whole frame whose strict prefixes are valid beginnings, and must
// render every decoded frame as valid UTF-8 JSON. The scanner that finds frame ends while bytes
// arrive must agree with the decoder, whether the bytes come at once or in pieces.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrameDecoder.h"
#include "FrameScanner.h"
#include "JsonText.h"

using namespace jvmprobe::collector;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Scans the frame at data in pieces of `piece` bytes, as the TCP service does; NeedMore means the
// scanner wants bytes beyond `size`.
bool scanInPieces(const uint8_t* data, size_t size, size_t piece, FrameScanner& scanner) {
    for (size_t have = std::min(piece, size);; have = std::min(have + piece, size)) {
        if (scanner.scan(data, have) == FrameScanner::Status::Decide) return true;
        if (have == size) return false;
    }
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
        // The piece size comes from the input, so the fuzzer explores it too.
        const size_t piece = 1 + (size > 0 ? bytes[size - 1] % 64 : 0);
        FrameScanner scanner;
        bool decided = scanInPieces(bytes ? bytes + offset : bytes, size - offset, piece, scanner);
        check(decided == (r.status != DecodeStatus::NeedMore));
        if (r.status == DecodeStatus::Complete) check(scanner.end() == r.consumed);
        if (r.status == DecodeStatus::Malformed) check(scanner.end() == 0);
        if (r.status != DecodeStatus::Complete) {
            if (r.status == DecodeStatus::Malformed)
                check(!r.error.empty() && r.errorOffset <= kMaxFrameBytes);
            break;
        }
        check(r.consumed > 0 && r.consumed <= size - offset && r.consumed <= kMaxFrameBytes);
        check(frame.nodes.size() <= static_cast<size_t>(frame.node_count));
        Frame again;
        check(decodeFrame(bytes + offset, r.consumed - 1, again).status == DecodeStatus::NeedMore);
        std::string json = frameToJson(frame);
        rapidjson::Document doc;
        check(isUtf8(json.data(), json.size()));
        doc.Parse(json.data(), json.size());
        check(!doc.HasParseError() && doc.IsObject());
        frameProblems(frame);
        offset += r.consumed;
    }
    return 0;
}
