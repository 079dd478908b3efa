#include "FrameScanner.h"

#include <cstring>

#include "FrameDecoder.h"

namespace jvmprobe {
namespace collector {
namespace {

// Layout steps: plain fields, and the fields whose value decides what follows. The lists mirror
// FrameDecoder.cpp's readRoot and readNode field by field; the fuzz harness of the decoder checks
// that both find the same frame ends.
enum Step : uint8_t {
    I8,
    I16,
    I32,
    I64,
    Str,
    Start,      // i8 that must be 1
    Topic,      // the "javaTopic" string
    EmptyList,  // i16 that must be 0
    Texts,      // i16 count >= 0, then that many strings
    Params,     // i16 count >= 0, then that many parameters
    NodeCount,  // i32 >= 0
    Nodes,      // node entries until the trailer
    Exception,  // i8 0 or 1; 1 adds the two exception texts
    Tag,        // i8 0 to 5, then that extension's fields
};

const uint8_t kFrame[] = {
    Start,     Topic, Str,                                                    // host IP
    I64,       I64,   I32, I64, Str, Str,       Str, Str,       Str,    Str,  // agent_id .. oper_type
    I64,       Str,   Str, I64, I64, I64,       I64, EmptyList,               // app_id .. vip_ids
    Str,       I32,   I32, I32, Str, EmptyList, I16, I16,       Params,       // client_ip .. parameters
    Str,       I16,   Str, Str, I16, EmptyList, I32, Str,       Str,    I64,  // http_method .. resp_time
    Str,       Str,   I64, Str, Str, Str,       I64, EmptyList,               // custom .. class_trans_ids
    Str,       Str,   Str, Str, I32, Str,       Str, Str,       Str,    Str,  // busi_trace_id .. process_path
    NodeCount, Nodes,
};
const uint8_t kParameter[] = {Texts, Str};
const uint8_t kText[] = {Str};
const uint8_t kNode[] = {Exception, Str, Str, I32, I64, I64, I64, I64, I64, Str, I64, I32, Str, I64, Tag};
const uint8_t kExceptionTexts[] = {Str, Str};
// Per extension tag 1 to 5: the basic block, then the tag's own fields.
const uint8_t kSql[] = {Str, Str, Str, Str, I16, Str, Str, Texts, Texts};
const uint8_t kMq[] = {Str, Str, Str, Str, I16, Str, Str, Str, I64, I64};
const uint8_t kHttp[] = {Str, Str, Str, Str, I16, Str, Str, Str, I64};
const uint8_t kEntry[] = {Str, Str, Str, Str, I16, Str};
const uint8_t kTask[] = {Str, Str, Str, Str, I16, Str, Str};

struct Steps {
    const uint8_t* steps;
    uint8_t count;
};
template <size_t N>
constexpr Steps steps(const uint8_t (&s)[N]) {
    return {s, static_cast<uint8_t>(N)};
}
const Steps kExtensions[] = {steps(kSql), steps(kMq), steps(kHttp), steps(kEntry), steps(kTask)};

const uint8_t kTrailer[4] = {0x21, 0x40, 0x23, 0x21};

uint64_t big(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

size_t fixedWidth(uint8_t s) {
    switch (s) {
        case I8:
        case Start:
        case Exception:
        case Tag: return 1;
        case I16:
        case EmptyList:
        case Texts:
        case Params: return 2;
        case I32:
        case NodeCount: return 4;
        case I64: return 8;
        default: return 0;
    }
}

}  // namespace

void FrameScanner::reset() {
    depth_ = 0;
    pos_ = 0;
    end_ = 0;
    nodesLeft_ = 0;
    push(kFrame, sizeof kFrame, 0);
}

bool FrameScanner::push(const uint8_t* s, uint8_t count, int32_t repeats) {
    if (depth_ == static_cast<int>(sizeof stack_ / sizeof stack_[0])) return false;
    stack_[depth_++] = Level{s, count, 0, repeats};
    return true;
}

FrameScanner::Status FrameScanner::scan(const uint8_t* data, size_t size) {
    bool decide = false;
    while (!decide && step(data, size, decide)) {
    }
    return decide ? Status::Decide : Status::NeedMore;
}

// Takes one step when its bytes are all there (false: wait for more). A step is taken whole or
// not at all, so a call that runs out of bytes leaves the position at a step boundary.
bool FrameScanner::step(const uint8_t* data, size_t size, bool& decide) {
    Level& level = stack_[depth_ - 1];
    if (level.next == level.count) {
        if (level.repeats > 0) {
            --level.repeats;
            level.next = 0;
        } else {
            --depth_;
        }
        return true;
    }
    const uint8_t s = level.steps[level.next];
    // Past the frame bound nothing can end the frame: the decoder reports it.
    auto available = [&](size_t n) {
        if (pos_ + n > kMaxFrameBytes) {
            decide = true;
            return false;
        }
        return pos_ + n <= size;
    };
    if (s == Nodes) {
        if (!available(1)) return false;
        if (data[pos_] == kTrailer[0]) {
            if (!available(4)) return false;
            decide = true;
            if (std::memcmp(data + pos_, kTrailer, 4) == 0) end_ = pos_ + 4;
            return false;
        }
        if ((data[pos_] != 0 && data[pos_] != 1) || nodesLeft_ == 0) {
            decide = true;
            return false;
        }
        --nodesLeft_;
        if (!push(kNode, sizeof kNode, 0)) decide = true;
        return !decide;
    }
    if (s == Str || s == Topic) {
        if (!available(4)) return false;
        int32_t len = static_cast<int32_t>(big(data + pos_, 4));
        if (len < 0) {
            decide = true;
            return false;
        }
        if (!available(4 + static_cast<size_t>(len))) return false;
        if (s == Topic && (len != 9 || std::memcmp(data + pos_ + 4, "javaTopic", 9) != 0)) {
            decide = true;
            return false;
        }
        pos_ += 4 + static_cast<size_t>(len);
        ++level.next;
        return true;
    }
    const size_t width = fixedWidth(s);
    if (!available(width)) return false;
    const int64_t value = static_cast<int64_t>(big(data + pos_, width));
    const int64_t asSigned = width == 1   ? static_cast<int8_t>(value)
                             : width == 2 ? static_cast<int16_t>(value)
                             : width == 4 ? static_cast<int32_t>(value)
                                          : value;
    pos_ += width;
    ++level.next;
    bool ok = true;
    switch (s) {
        case Start: ok = asSigned == 1; break;
        case EmptyList: ok = asSigned == 0; break;
        case Texts:
            ok = asSigned >= 0;
            if (ok && asSigned > 0) ok = push(kText, sizeof kText, static_cast<int32_t>(asSigned - 1));
            break;
        case Params:
            ok = asSigned >= 0;
            if (ok && asSigned > 0)
                ok = push(kParameter, sizeof kParameter, static_cast<int32_t>(asSigned - 1));
            break;
        case NodeCount:
            ok = asSigned >= 0;
            nodesLeft_ = asSigned;
            break;
        case Exception:
            ok = asSigned == 0 || asSigned == 1;
            if (asSigned == 1) ok = push(kExceptionTexts, sizeof kExceptionTexts, 0);
            break;
        case Tag:
            ok = asSigned >= 0 && asSigned <= 5;
            if (ok && asSigned > 0) {
                const Steps& ext = kExtensions[asSigned - 1];
                ok = push(ext.steps, ext.count, 0);
            }
            break;
        default: break;
    }
    if (!ok) decide = true;
    return ok;
}

}  // namespace collector
}  // namespace jvmprobe
