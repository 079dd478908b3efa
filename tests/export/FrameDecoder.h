/*
 * Parses a big-endian binary frame into plain structs and tells whether the bytes fit the layout.
 * A cursor reads integers and length-prefixed strings one after another, and the decode function
 * calls it in wire order, so the order of its statements is itself the format. The first read that
 * does not fit marks the cursor failed for good and later reads give zero or empty values, so
 * failure is checked at a few points instead of after each field.
 */
#pragma once
// Reads TCP frames back, field by field, the way a collector does. Used to check frames written by
// the agent and, in the end-to-end tests, the frames a receiver got off the wire.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exporttest {

// Holds a reference to the input, so the string must outlive the reader and stay unchanged while
// it reads. Once ok_ turns false nothing sets it back.
class FrameReader {
public:
    // pos may equal the size, which leaves nothing to read, but must not exceed it: need() takes
    // the difference as an unsigned number.
    FrameReader(const std::string& bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ == b_.size(); }

    // Takes 1 to 8 bytes, most significant first. Narrow values are widened with their sign: bytes
    // ff fe read as two give v = 0xfffe, whose top bit 15 is set, so the bits above it are filled
    // with ones and the result is -2. Eight bytes already fill v, and the size test also avoids a
    // shift by 64.
    int64_t Int(int bytes) {
        if (!need(bytes)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b_[pos_ + i]);
        pos_ += bytes;
        // sign-extend
        if (bytes < 8 && (v >> (bytes * 8 - 1)) & 1) v |= ~uint64_t(0) << (bytes * 8);
        return static_cast<int64_t>(v);
    }
    int8_t I8() { return static_cast<int8_t>(Int(1)); }
    int16_t I16() { return static_cast<int16_t>(Int(2)); }
    int32_t I32() { return static_cast<int32_t>(Int(4)); }
    int64_t I64() { return Int(8); }
    // A four-byte length, then that many bytes: 00 00 00 03 61 62 63 gives "abc" and moves pos_ by
    // 7. Length zero is a valid empty string, so an empty result means failure only if ok() is
    // false.
    std::string Str() {
        int32_t n = I32();
        if (n < 0 || !need(static_cast<size_t>(n))) {
            ok_ = false;
            return std::string();
        }
        std::string s = b_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    // A two-byte count, then the strings. A zero or negative count gives an empty list without
    // failing; a cut string ends the loop and leaves one empty entry at the end of the list.
    std::vector<std::string> StrList() {
        int16_t n = I16();
        std::vector<std::string> v;
        for (int i = 0; ok_ && i < n; ++i) v.push_back(Str());
        return v;
    }
    std::string Raw(size_t n) {
        if (!need(n)) return std::string();
        std::string s = b_.substr(pos_, n);
        pos_ += n;
        return s;
    }

private:
    // Compares n with what is left rather than adding it to pos_, so a huge n cannot wrap around.
    // After a failure even a request for zero bytes is refused.
    bool need(size_t n) {
        if (!ok_ || b_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const std::string& b_;
    size_t pos_;
    bool ok_ = true;
};

struct DecodedNode {
    bool exception = false;
    std::string exception_msg, exception_stack, class_name, method_name;
    int32_t line_number = 0;
    int64_t start_time = 0, call_num = 0, nid = 0, pid = 0, level = 0;
    std::string method_desc;
    int64_t wall_time = 0;
    int32_t class_method_trans = 0;
    std::string method_span_id;
    int64_t async_stack_id = 0;
    int8_t tag = 0;
    std::string service_type, service_name, oper_type, ip, schema;
    int16_t port = 0;
    std::string dbn;
    std::vector<std::string> ps, pattern_ps;
    std::string uri, span_id;
    int64_t assumed_app_id = 0, flow = 0;
};

struct DecodedParam {
    std::vector<std::string> values;
    std::string name;
};

// The decoder appends to parameters and nodes without clearing them, so pass a fresh object for
// each frame.
struct DecodedFrame {
    std::string topic, host_ip;
    int64_t agent_id = 0, coll_time = 0;
    int32_t account_id = 0;
    int64_t host_id = 0;
    std::string app_name, agent_version, type_from, service_type, service_name, oper_type;
    int64_t app_id = 0;
    std::string trace_id, span_id_from;
    int64_t app_id_from = 0, called_id = 0, instance_id = 0, instance_id_from = 0;
    int16_t vip_ids = 0;
    std::string client_ip;
    int32_t cpu = 0, mem_u = 0, mem_u_p = 0;
    std::string host_name;
    int16_t http_header = 0, http_code = 0, local_port = 0;
    std::vector<DecodedParam> parameters;
    std::string http_method;
    int16_t sampling = 0;
    std::string sip, sn;
    int16_t sport = 0, trans_ids = 0;
    int32_t t_id = 0;
    std::string t_name, uri;
    int64_t resp_time = 0;
    std::string custom, parent_task_name;
    int64_t period = 0;
    std::string user_dir, pattern_uri, physical_sip;
    int64_t process_jvm_id = 0;
    int16_t class_trans_ids = 0;
    std::string busi_trace_id, server_uri, save_policy, method_span_id_from;
    int32_t pt_id = 0;
    std::string pt_name, server_span_id, method_desc_parse, user_agent, process_path;
    int32_t node_count = 0;
    std::vector<DecodedNode> nodes;
    size_t root_start = 0, root_end = 0;  // offsets of the root block
};

// Decodes one frame starting at `pos`; on success `pos` is moved past its trailer.
inline bool DecodeFrame(const std::string& bytes, size_t& pos, DecodedFrame& f, std::string* why = nullptr) {
    FrameReader r(bytes, pos);
    auto fail = [&](const char* what) {
        if (why) *why = what;
        return false;
    };
    if (r.I8() != 1) return fail("start byte");
    f.topic = r.Str();
    f.host_ip = r.Str();
    f.root_start = r.pos();
    f.agent_id = r.I64();
    f.coll_time = r.I64();
    f.account_id = r.I32();
    f.host_id = r.I64();
    f.app_name = r.Str();
    f.agent_version = r.Str();
    f.type_from = r.Str();
    f.service_type = r.Str();
    f.service_name = r.Str();
    f.oper_type = r.Str();
    f.app_id = r.I64();
    f.trace_id = r.Str();
    f.span_id_from = r.Str();
    f.app_id_from = r.I64();
    f.called_id = r.I64();
    f.instance_id = r.I64();
    f.instance_id_from = r.I64();
    f.vip_ids = r.I16();
    f.client_ip = r.Str();
    f.cpu = r.I32();
    f.mem_u = r.I32();
    f.mem_u_p = r.I32();
    f.host_name = r.Str();
    f.http_header = r.I16();
    f.http_code = r.I16();
    f.local_port = r.I16();
    int16_t params = r.I16();
    for (int i = 0; r.ok() && i < params; ++i) {
        DecodedParam p;
        p.values = r.StrList();
        p.name = r.Str();
        f.parameters.push_back(p);
    }
    f.http_method = r.Str();
    f.sampling = r.I16();
    f.sip = r.Str();
    f.sn = r.Str();
    f.sport = r.I16();
    f.trans_ids = r.I16();
    f.t_id = r.I32();
    f.t_name = r.Str();
    f.uri = r.Str();
    f.resp_time = r.I64();
    f.custom = r.Str();
    f.parent_task_name = r.Str();
    f.period = r.I64();
    f.user_dir = r.Str();
    f.pattern_uri = r.Str();
    f.physical_sip = r.Str();
    f.process_jvm_id = r.I64();
    f.class_trans_ids = r.I16();
    f.busi_trace_id = r.Str();
    f.server_uri = r.Str();
    f.save_policy = r.Str();
    f.method_span_id_from = r.Str();
    f.pt_id = r.I32();
    f.pt_name = r.Str();
    f.server_span_id = r.Str();
    f.method_desc_parse = r.Str();
    f.user_agent = r.Str();
    f.process_path = r.Str();
    // Taken before the node count is read, so the range from root_start to root_end runs from
    // agent_id through process_path and leaves the count out.
    f.root_end = r.pos();
    f.node_count = r.I32();
    if (!r.ok()) return fail("root block");
    for (int32_t i = 0; r.ok() && i < f.node_count; ++i) {
        DecodedNode n;
        int8_t e = r.I8();
        if (e != 0 && e != 1) return fail("exception byte");
        n.exception = e == 1;
        if (n.exception) {
            n.exception_msg = r.Str();
            n.exception_stack = r.Str();
        }
        n.class_name = r.Str();
        n.method_name = r.Str();
        n.line_number = r.I32();
        n.start_time = r.I64();
        n.call_num = r.I64();
        n.nid = r.I64();
        n.pid = r.I64();
        n.level = r.I64();
        n.method_desc = r.Str();
        n.wall_time = r.I64();
        n.class_method_trans = r.I32();
        n.method_span_id = r.Str();
        n.async_stack_id = r.I64();
        n.tag = r.I8();
        if (n.tag < 0 || n.tag > 5) return fail("extension tag");
        // Tag 0 means no extension. Tags 1 to 5 share these six fields and then differ in the
        // switch; tag 4 adds nothing to them.
        if (n.tag != 0) {
            n.service_type = r.Str();
            n.service_name = r.Str();
            n.oper_type = r.Str();
            n.ip = r.Str();
            n.port = r.I16();
            n.schema = r.Str();
        }
        switch (n.tag) {
            case 1:
                n.dbn = r.Str();
                n.ps = r.StrList();
                n.pattern_ps = r.StrList();
                break;
            case 2:
                n.uri = r.Str();
                n.span_id = r.Str();
                n.assumed_app_id = r.I64();
                n.flow = r.I64();
                break;
            case 3:
                n.uri = r.Str();
                n.span_id = r.Str();
                n.assumed_app_id = r.I64();
                break;
            case 5:
                n.uri = r.Str();
                break;
            default:
                break;
        }
        f.nodes.push_back(n);
    }
    // On cut input a node of zeros and empty strings may already be in f.nodes, so use f only
    // after a true result.
    if (!r.ok()) return fail("node entries");
    if (r.Raw(4) != "!@#!") return fail("trailer");
    // Set only here, so after a failure the caller's position still points at the start of the
    // frame, and after a success a loop can go on with the next one.
    pos = r.pos();
    return true;
}

}  // namespace exporttest
