/*
 * Decodes one binary trace frame from a byte buffer into a Frame, lists where its values differ
 * from the expected constants, and writes it as JSON. decodeFrame drives a bounds-checked Reader
 * through the start byte, topic, host IP, root fields and node entries up to the trailer. The
 * readers signal trouble by throwing NeedMore or Malformed, which decodeFrame turns into a status,
 * so the field code needs no error checks of its own. No state is kept between calls: after
 * NeedMore the caller passes the frame again from its first byte. frameProblems and writeFrame
 * work on a finished Frame and do not depend on each other.
 */
#include "FrameDecoder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

#include "JsonText.h"

namespace jvmprobe {
namespace collector {
namespace {

const char kTopic[] = "javaTopic";
const uint8_t kTrailer[4] = {0x21, 0x40, 0x23, 0x21};  // "!@#!"

// Thrown by Reader and the functions using it, and caught in decodeFrame; neither type leaves this
// code. The offset counts from the start of the frame.
struct NeedMore {};
struct Malformed {
    std::string what;
    size_t offset;
};

// Big-endian reads with bounds: running out of input is NeedMore, unless the frame would then be
// longer than any frame can be, which is Malformed.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t pos() const { return pos_; }

    // The first test keeps pos_ + n from overflowing on a huge n. The limit is tested before the
    // available size, so a string claiming 2000000 bytes is refused at once instead of making the
    // caller wait for bytes that could never complete a frame. A frame that ends exactly on the
    // limit passes.
    void need(size_t n, const char* what) {
        if (n > kMaxFrameBytes || pos_ + n > kMaxFrameBytes) {
            throw Malformed{std::string(what) + " runs past the 1048576-byte frame limit", pos_};
        }
        if (pos_ + n > size_) throw NeedMore{};
    }
    // Leaves the position where it is, so the byte is read again by whoever handles it.
    uint8_t peek(const char* what) {
        need(1, what);
        return data_[pos_];
    }
    // Checks all n bytes before reading the first, so a short buffer leaves the position unmoved.
    // Bytes 01 02 give (1 << 8) | 2 = 258. The result holds at most eight bytes, which is the
    // largest n the callers use.
    uint64_t readBig(size_t n, const char* what) {
        need(n, what);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
        pos_ += n;
        return v;
    }
    int8_t i8(const char* what) { return static_cast<int8_t>(readBig(1, what)); }
    // Narrowing to the unsigned type of the same width first keeps just the field's bits, and the
    // signed cast then restores the sign: FF FE reads as 65534 and becomes -2.
    int16_t i16(const char* what) { return static_cast<int16_t>(static_cast<uint16_t>(readBig(2, what))); }
    int32_t i32(const char* what) { return static_cast<int32_t>(static_cast<uint32_t>(readBig(4, what))); }
    int64_t i64(const char* what) { return static_cast<int64_t>(readBig(8, what)); }

    // A string is a four-byte length in bytes followed by that many bytes, with no terminator;
    // length 0 gives an empty string. A negative length has to be refused before the cast to
    // size_t, which would turn it into a huge number. The error points at the length field, hence
    // the position saved up front. The bytes are checked to be present before the string is
    // allocated.
    std::string str(const char* what) {
        size_t at = pos_;
        int32_t len = i32(what);
        if (len < 0)
            throw Malformed{std::string(what) + ": negative string length " + std::to_string(len), at};
        need(static_cast<size_t>(len), what);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(len));
        pos_ += static_cast<size_t>(len);
        return s;
    }
    // List counts take two bytes, so a list has at most 32767 elements. Refusing negative counts
    // here lets callers cast the result to size_t for reserve.
    int16_t count(const char* what) {
        size_t at = pos_;
        int16_t n = i16(what);
        if (n < 0) throw Malformed{std::string(what) + ": negative list count " + std::to_string(n), at};
        return n;
    }
    // The lists the agent always sends empty have no element format to read.
    int16_t emptyList(const char* what) {
        size_t at = pos_;
        int16_t n = i16(what);
        if (n != 0) {
            throw Malformed{std::string(what) + ": list of " + std::to_string(n) +
                                " elements where the format only has the empty list",
                            at};
        }
        return n;
    }
    std::vector<std::string> strings(const char* what) {
        int16_t n = count(what);
        std::vector<std::string> out;
        out.reserve(static_cast<size_t>(n));
        for (int16_t k = 0; k < n; ++k) out.push_back(str(what));
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The fields carry no names or tags on the wire, so the order and width of these reads are the
// format itself. Moving a line or changing a type shifts every later field. The names passed along
// serve only the error messages.
void readRoot(Reader& r, Frame& f) {
    f.agent_id = r.i64("agent_id");
    f.coll_time = r.i64("coll_time");
    f.account_id = r.i32("account_id");
    f.host_id = r.i64("host_id");
    f.app_name = r.str("app_name");
    f.agent_version = r.str("agent_version");
    f.type_from = r.str("type_from");
    f.service_type = r.str("service_type");
    f.service_name = r.str("service_name");
    f.oper_type = r.str("oper_type");
    f.app_id = r.i64("app_id");
    f.trace_id = r.str("trace_id");
    f.span_id_from = r.str("span_id_from");
    f.app_id_from = r.i64("app_id_from");
    f.called_id = r.i64("called_id");
    f.instance_id = r.i64("instance_id");
    f.instance_id_from = r.i64("instance_id_from");
    f.vip_ids = r.emptyList("vip_ids");
    f.client_ip = r.str("client_ip");
    f.cpu = r.i32("cpu");
    f.mem_u = r.i32("mem_u");
    f.mem_u_p = r.i32("mem_u_p");
    f.host_name = r.str("host_name");
    f.http_header = r.emptyList("http_header");
    f.http_code = r.i16("http_code");
    f.local_port = r.i16("local_port");
    int16_t params = r.count("parameters");
    f.parameters.reserve(static_cast<size_t>(params));
    for (int16_t k = 0; k < params; ++k) {
        FrameParameter p;
        // The values come before the name they belong to.
        p.values = r.strings("parameter values");
        p.name = r.str("parameter name");
        f.parameters.push_back(std::move(p));
    }
    f.http_method = r.str("http_method");
    f.sampling = r.i16("sampling");
    f.sip = r.str("sip");
    f.sn = r.str("sn");
    f.sport = r.i16("sport");
    f.trans_ids = r.emptyList("trans_ids");
    f.t_id = r.i32("t_id");
    f.t_name = r.str("t_name");
    f.uri = r.str("uri");
    f.resp_time = r.i64("resp_time");
    f.custom = r.str("custom");
    f.parent_task_name = r.str("parent_task_name");
    f.period = r.i64("period");
    f.user_dir = r.str("user_dir");
    f.pattern_uri = r.str("pattern_uri");
    f.physical_sip = r.str("physical_sip");
    f.process_jvm_id = r.i64("process_jvm_id");
    f.class_trans_ids = r.emptyList("class_trans_ids");
    f.busi_trace_id = r.str("busi_trace_id");
    f.server_uri = r.str("server_uri");
    f.save_policy = r.str("save_policy");
    f.method_span_id_from = r.str("method_span_id_from");
    f.pt_id = r.i32("pt_id");
    f.pt_name = r.str("pt_name");
    f.server_span_id = r.str("server_span_id");
    f.method_desc_parse = r.str("method_desc_parse");
    f.user_agent = r.str("user_agent");
    f.process_path = r.str("process_path");
}

// Two parts of an entry are optional: the message and stack follow only an exception byte of 1,
// and the extension fields only a nonzero tag. Fields that are not present keep the values the new
// FrameNode was created with, so users of the node must look at exception and ext_tag first.
void readNode(Reader& r, FrameNode& n) {
    size_t at = r.pos();
    int8_t exception = r.i8("exception");
    if (exception != 0 && exception != 1) {
        throw Malformed{"exception byte " + std::to_string(exception) + " is neither 0 nor 1", at};
    }
    n.exception = exception == 1;
    if (n.exception) {
        n.exception_msg = r.str("exception_msg");
        n.exception_stack = r.str("exception_stack");
    }
    n.class_name = r.str("class_name");
    n.method_name = r.str("method_name");
    n.line_number = r.i32("line_number");
    n.start_time = r.i64("start_time");
    n.call_num = r.i64("call_num");
    n.nid = r.i64("nid");
    n.pid = r.i64("pid");
    n.level = r.i64("level");
    n.method_desc = r.str("method_desc");
    n.wall_time = r.i64("wall_time");
    n.class_method_trans = r.i32("class_method_trans");
    n.method_span_id = r.str("method_span_id");
    n.async_stack_id = r.i64("async_stack_id");

    at = r.pos();
    int8_t tag = r.i8("extension tag");
    // The range check comes before the cast to unsigned, where a tag of -1 would turn into 255.
    if (tag < 0 || tag > 5) throw Malformed{"extension tag " + std::to_string(tag) + " is not 0 to 5", at};
    n.ext_tag = static_cast<uint8_t>(tag);
    if (tag == 0) return;
    // Tags 1 to 5 share this basic block, and the switch then reads what is particular to each.
    // Tags 2, 3 and 5 store into the same uri member, so its meaning depends on ext_tag.
    n.service_type = r.str("ext service_type");
    n.service_name = r.str("ext service_name");
    n.oper_type = r.str("ext oper_type");
    n.ip = r.str("ext ip");
    n.port = r.i16("ext port");
    n.schema = r.str("ext schema");
    switch (tag) {
        case 1:
            n.dbn = r.str("dbn");
            n.ps = r.strings("ps");
            n.pattern_ps = r.strings("pattern_ps");
            break;
        case 2:
            n.uri = r.str("mq uri");
            n.span_id = r.str("mq span_id");
            n.assumed_app_id = r.i64("mq assumed_app_id");
            n.flow = r.i64("mq flow");
            break;
        case 3:
            n.uri = r.str("http uri");
            n.span_id = r.str("http span_id");
            n.assumed_app_id = r.i64("http assumed_app_id");
            break;
        case 5: n.uri = r.str("task uri"); break;
        default: break;  // 4: the basic block only
    }
}

}  // namespace

// The buffer may hold less than a frame or run on into the next one. On Complete, consumed
// includes the trailer and is the offset where the next frame begins. The frame is built in a
// local and moved to out only at the end, so out keeps its old content on NeedMore and Malformed.
DecodeResult decodeFrame(const uint8_t* data, size_t size, Frame& out) {
    DecodeResult result;
    Reader r(data, size);
    Frame f;
    try {
        int8_t start = r.i8("frame start");
        if (start != 1) throw Malformed{"frame start byte is " + std::to_string(start) + ", not 1", 0};
        size_t at = r.pos();
        f.topic = r.str("topic");
        if (f.topic != kTopic) throw Malformed{"topic is \"" + f.topic + "\", not \"javaTopic\"", at};
        f.host_ip = r.str("host IP");
        readRoot(r, f);
        at = r.pos();
        f.node_count = r.i32("node_count");
        if (f.node_count < 0) throw Malformed{"negative node_count " + std::to_string(f.node_count), at};
        // No more entries than the bytes at hand can hold (an entry takes at least 82).
        f.nodes.reserve(std::min(static_cast<size_t>(f.node_count), (size - r.pos()) / 82 + 1));
        // The trailer ends the list, not node_count, which is only an upper bound: a frame
        // announcing 3 nodes and holding 2 is still Complete. One byte is enough to choose,
        // because an entry starts with 0 or 1 and the trailer with 0x21.
        for (;;) {
            at = r.pos();
            uint8_t next = r.peek("node entry or trailer");
            if (next == kTrailer[0]) {
                // A trailer that is only partly in the buffer is NeedMore, not a mismatch. This
                // also makes the four bytes readable for memcmp, which works on the buffer
                // directly.
                r.need(4, "trailer");
                if (std::memcmp(data + at, kTrailer, 4) != 0) {
                    throw Malformed{"trailer is not \"!@#!\"", at};
                }
                // The value is dropped; the read moves the position past the trailer so that
                // consumed covers it.
                r.readBig(4, "trailer");
                break;
            }
            if (next != 0 && next != 1) {
                throw Malformed{
                    "byte " + std::to_string(next) +
                        " where a node entry (exception byte 0 or 1) or the trailer \"!@#!\" belongs",
                    at};
            }
            // Tested only once the next byte is known to start an entry, so a trailer right after
            // the last announced node is accepted.
            if (f.nodes.size() >= static_cast<size_t>(f.node_count)) {
                throw Malformed{"more node entries than node_count " + std::to_string(f.node_count), at};
            }
            // The entry is filled in place. If readNode throws halfway, the partial node goes away
            // with the local frame.
            f.nodes.emplace_back();
            readNode(r, f.nodes.back());
        }
    } catch (const NeedMore&) {
        result.status = DecodeStatus::NeedMore;
        return result;
    } catch (const Malformed& m) {
        result.status = DecodeStatus::Malformed;
        result.error = m.what;
        result.errorOffset = m.offset;
        return result;
    }
    result.status = DecodeStatus::Complete;
    result.consumed = r.pos();
    out = std::move(f);
    return result;
}

// Checks values, not structure: the frame has already been decoded, and a difference is reported
// without rejecting it. The checks do not stop at the first finding, so one frame can give several
// messages, in the order of the tests below; an empty result means none was found.
std::vector<std::string> frameProblems(const Frame& f) {
    std::vector<std::string> problems;
    auto expectStr = [&](const char* key, const std::string& got, const char* want) {
        if (got != want)
            problems.push_back(std::string(key) + " is \"" + got + "\", expected \"" + want + "\"");
    };
    // `where` goes before the key in the message ("node entry 3 "); it is built only for a problem.
    auto expectNum = [&](const char* key, int64_t got, int64_t want, std::string (*where)(size_t) = nullptr,
                         size_t at = 0) {
        if (got != want) {
            problems.push_back((where ? where(at) : std::string()) + key + " is " + std::to_string(got) +
                               ", expected " + std::to_string(want));
        }
    };
    expectStr("agent_version", f.agent_version, "1.1.0");
    expectStr("oper_type", f.oper_type, "");
    expectNum("cpu", f.cpu, 0);
    expectNum("mem_u", f.mem_u, 0);
    expectNum("mem_u_p", f.mem_u_p, 0);
    expectStr("custom", f.custom, "");
    expectStr("busi_trace_id", f.busi_trace_id, "");
    expectStr("server_uri", f.server_uri, "");
    expectStr("save_policy", f.save_policy, "");
    expectStr("method_span_id_from", f.method_span_id_from, "");
    expectNum("pt_id", f.pt_id, 0);
    expectStr("pt_name", f.pt_name, "");
    expectStr("server_span_id", f.server_span_id, "");
    expectStr("method_desc_parse", f.method_desc_parse, "false");
    if (f.trace_id.empty()) problems.push_back("trace_id is empty");
    // The order must be strictly ascending by byte value, so two parameters of the same name are
    // reported too. Starting at 1 lets a list of none or one pass.
    for (size_t k = 1; k < f.parameters.size(); ++k) {
        if (!(f.parameters[k - 1].name < f.parameters[k].name)) {
            problems.push_back("parameters not in ascending name order at entry " + std::to_string(k));
        }
    }
    // It captures nothing, so it converts to the plain function pointer expectNum takes. Entries
    // are numbered from 0 in the messages.
    auto entry = [](size_t k) { return "node entry " + std::to_string(k) + " "; };
    for (size_t k = 0; k < f.nodes.size(); ++k) {
        const FrameNode& n = f.nodes[k];
        expectNum("call_num", n.call_num, 1, entry, k);
        expectNum("class_method_trans", n.class_method_trans, 0, entry, k);
        expectNum("async_stack_id", n.async_stack_id, -1, entry, k);
        if (n.method_span_id != "-1")
            problems.push_back(entry(k) + "method_span_id is \"" + n.method_span_id + "\", expected \"-1\"");
        // Identifier 1 marks the root, which has no parent and sits on level 1. For the other
        // nodes the parent's identifier must be smaller than their own: nid 5 with pid 3 passes,
        // with pid 5 it is reported. A chain of parents that follows this rule cannot form a loop.
        if (n.nid == 1 && (n.pid != 0 || n.level != 1)) {
            problems.push_back(entry(k) + "root node has pid " + std::to_string(n.pid) + " level " +
                               std::to_string(n.level) + ", expected pid 0 level 1");
        }
        if (n.nid != 1 && n.pid >= n.nid)
            problems.push_back(entry(k) + "parent identifier not below the node's own");
    }
    return problems;
}

namespace {

// Keys are the layouts' literal names (see LineWriter::plainKey).
template <size_t N>
void str(LineWriter& w, const char (&key)[N], const std::string& v) {
    w.plainKey(key);
    w.text(v);
}
template <size_t N>
void u64(LineWriter& w, const char (&key)[N], int64_t v) {
    w.plainKey(key);
    w.Uint64(static_cast<uint64_t>(v));
}
template <size_t N>
void i64(LineWriter& w, const char (&key)[N], int64_t v) {
    w.plainKey(key);
    w.Int64(v);
}
template <size_t N>
void emptyArray(LineWriter& w, const char (&key)[N]) {
    w.plainKey(key);
    w.StartArray();
    w.EndArray();
}
template <size_t N>
void strings(LineWriter& w, const char (&key)[N], const std::vector<std::string>& v) {
    w.plainKey(key);
    w.StartArray();
    for (const auto& s : v) w.text(s);
    w.EndArray();
}

// Follows the reading order of readNode and leaves out the same optional parts, so a missing key
// means that the field was not in the frame. A new tag or field has to be added in both functions,
// and in the same switch case.
void nodeJson(LineWriter& w, const FrameNode& n) {
    w.StartObject();
    // Written as the number 0 or 1, as in the frame, not as a JSON boolean.
    i64(w, "exception", n.exception ? 1 : 0);
    if (n.exception) {
        str(w, "exception_msg", n.exception_msg);
        str(w, "exception_stack", n.exception_stack);
    }
    str(w, "class_name", n.class_name);
    str(w, "method_name", n.method_name);
    i64(w, "line_number", n.line_number);
    u64(w, "start_time", n.start_time);
    i64(w, "call_num", n.call_num);
    i64(w, "nid", n.nid);
    i64(w, "pid", n.pid);
    i64(w, "level", n.level);
    str(w, "method_desc", n.method_desc);
    u64(w, "wall_time", n.wall_time);
    i64(w, "class_method_trans", n.class_method_trans);
    str(w, "method_span_id", n.method_span_id);
    i64(w, "async_stack_id", n.async_stack_id);
    i64(w, "ext_tag", n.ext_tag);
    if (n.ext_tag != 0) {
        str(w, "service_type", n.service_type);
        str(w, "service_name", n.service_name);
        str(w, "oper_type", n.oper_type);
        str(w, "ip", n.ip);
        i64(w, "port", n.port);
        str(w, "schema", n.schema);
    }
    switch (n.ext_tag) {
        case 1:
            str(w, "dbn", n.dbn);
            strings(w, "ps", n.ps);
            strings(w, "pattern_ps", n.pattern_ps);
            break;
        case 2:
            str(w, "uri", n.uri);
            str(w, "span_id", n.span_id);
            i64(w, "assumed_app_id", n.assumed_app_id);
            i64(w, "flow", n.flow);
            break;
        case 3:
            str(w, "uri", n.uri);
            str(w, "span_id", n.span_id);
            i64(w, "assumed_app_id", n.assumed_app_id);
            break;
        case 5: str(w, "uri", n.uri); break;
        default: break;
    }
    w.EndObject();
}

}  // namespace

// Gives the JSON as a string of its own; writeFrame serves callers that already have a writer to
// add the frame to.
std::string frameToJson(const Frame& f) {
    rapidjson::StringBuffer buf;
    LineWriter w(buf);
    writeFrame(w, f);
    return std::string(buf.GetString(), buf.GetSize());
}

// The root keys come in the order readRoot reads them, followed by the two node counts and the
// nodes. The topic and host IP are not written. The output is one complete object, so the writer
// must be at a place where a value may stand.
void writeFrame(LineWriter& w, const Frame& f) {
    w.StartObject();
    u64(w, "agent_id", f.agent_id);
    u64(w, "coll_time", f.coll_time);
    i64(w, "account_id", f.account_id);
    u64(w, "host_id", f.host_id);
    str(w, "app_name", f.app_name);
    str(w, "agent_version", f.agent_version);
    str(w, "type_from", f.type_from);
    str(w, "service_type", f.service_type);
    str(w, "service_name", f.service_name);
    str(w, "oper_type", f.oper_type);
    u64(w, "app_id", f.app_id);
    str(w, "trace_id", f.trace_id);
    str(w, "span_id_from", f.span_id_from);
    u64(w, "app_id_from", f.app_id_from);
    u64(w, "called_id", f.called_id);
    u64(w, "instance_id", f.instance_id);
    u64(w, "instance_id_from", f.instance_id_from);
    emptyArray(w, "vip_ids");
    str(w, "client_ip", f.client_ip);
    i64(w, "cpu", f.cpu);
    i64(w, "mem_u", f.mem_u);
    i64(w, "mem_u_p", f.mem_u_p);
    str(w, "host_name", f.host_name);
    emptyArray(w, "http_header");
    i64(w, "http_code", f.http_code);
    i64(w, "local_port", f.local_port);
    w.plainKey("parameters");
    w.StartArray();
    for (const auto& p : f.parameters) {
        w.StartObject();
        strings(w, "values", p.values);
        str(w, "name", p.name);
        w.EndObject();
    }
    w.EndArray();
    str(w, "http_method", f.http_method);
    i64(w, "sampling", f.sampling);
    str(w, "sip", f.sip);
    str(w, "sn", f.sn);
    i64(w, "sport", f.sport);
    emptyArray(w, "trans_ids");
    i64(w, "t_id", f.t_id);
    str(w, "t_name", f.t_name);
    str(w, "uri", f.uri);
    u64(w, "resp_time", f.resp_time);
    str(w, "custom", f.custom);
    str(w, "parent_task_name", f.parent_task_name);
    i64(w, "period", f.period);
    str(w, "user_dir", f.user_dir);
    str(w, "pattern_uri", f.pattern_uri);
    str(w, "physical_sip", f.physical_sip);
    u64(w, "process_jvm_id", f.process_jvm_id);
    emptyArray(w, "class_trans_ids");
    str(w, "busi_trace_id", f.busi_trace_id);
    str(w, "server_uri", f.server_uri);
    str(w, "save_policy", f.save_policy);
    str(w, "method_span_id_from", f.method_span_id_from);
    i64(w, "pt_id", f.pt_id);
    str(w, "pt_name", f.pt_name);
    str(w, "server_span_id", f.server_span_id);
    str(w, "method_desc_parse", f.method_desc_parse);
    str(w, "user_agent", f.user_agent);
    str(w, "process_path", f.process_path);
    i64(w, "node_count", f.node_count);
    // Stands beside node_count because the two may differ: 3 announced and 2 present gives
    // node_count 3 and node_entries 2.
    i64(w, "node_entries", static_cast<int64_t>(f.nodes.size()));
    w.plainKey("maps");
    w.StartArray();
    for (const auto& n : f.nodes) nodeJson(w, n);
    w.EndArray();
    w.EndObject();
}

}  // namespace collector
}  // namespace jvmprobe
