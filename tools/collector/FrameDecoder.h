#pragma once
// Decoder of the agent's binary trace frames (one frame per trace, frames back to back on a TCP
// stream, no length prefix). Written from the wire format alone, independently of the agent's
// encoder, so that it catches the encoder's faults: every count must agree with the elements that
// follow, every length must stay inside the frame, and the frame must close with its trailer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "JsonText.h"

namespace jvmprobe {
namespace collector {

// A frame never exceeds the agent's fixed frame buffer.
constexpr size_t kMaxFrameBytes = 1048576;

struct FrameParameter {
    std::vector<std::string> values;
    std::string name;
};

struct FrameNode {
    bool exception = false;
    std::string exception_msg, exception_stack;  // only when exception
    std::string class_name, method_name;
    int32_t line_number = 0;
    int64_t start_time = 0, call_num = 0, nid = 0, pid = 0, level = 0;
    std::string method_desc;
    int64_t wall_time = 0;
    int32_t class_method_trans = 0;
    std::string method_span_id;
    int64_t async_stack_id = 0;

    // 0 none, 1 SQL, 2 MQ, 3 HTTP-or-WS, 4 entry (basic block only), 5 task
    uint8_t ext_tag = 0;
    // basic block (tags 1-5)
    std::string service_type, service_name, oper_type, ip;
    int16_t port = 0;
    std::string schema;
    // SQL block
    std::string dbn;
    std::vector<std::string> ps, pattern_ps;
    // MQ, HTTP-or-WS and task blocks
    std::string uri, span_id;
    int64_t assumed_app_id = 0, flow = 0;
};

struct Frame {
    std::string topic, host_ip;

    int64_t agent_id = 0, coll_time = 0;
    int32_t account_id = 0;
    int64_t host_id = 0;
    std::string app_name, agent_version, type_from, service_type, service_name, oper_type;
    int64_t app_id = 0;
    std::string trace_id, span_id_from;
    int64_t app_id_from = 0, called_id = 0, instance_id = 0, instance_id_from = 0;
    int16_t vip_ids = 0;  // list counts that the agent always sends empty
    std::string client_ip;
    int32_t cpu = 0, mem_u = 0, mem_u_p = 0;
    std::string host_name;
    int16_t http_header = 0, http_code = 0, local_port = 0;
    std::vector<FrameParameter> parameters;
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

    int32_t node_count = 0;        // as the frame states it (null nodes are counted, not sent)
    std::vector<FrameNode> nodes;  // the entries actually present
};

enum class DecodeStatus {
    Complete,   // one whole frame decoded; `consumed` bytes belong to it
    NeedMore,   // the bytes so far are a valid beginning of a frame
    Malformed,  // no frame can start with these bytes; see error and errorOffset
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    size_t consumed = 0;
    std::string error;       // what is wrong, for Malformed
    size_t errorOffset = 0;  // byte offset within the frame where it was found
};

// Decodes the frame at the start of data[0..size). Never reads outside that range.
DecodeResult decodeFrame(const uint8_t* data, size_t size, Frame& out);

// Values that the agent always sends with fixed content, where this frame differs (the frame is
// still decodable). Empty for a conforming frame.
std::vector<std::string> frameProblems(const Frame& frame);

// The decoded frame as one compact JSON object: the root fields under their names in frame
// order, then "node_count", "node_entries" and "maps" (one object per node entry, its extension
// fields after "ext_tag"). Strings carry every received byte: a zero byte as \u0000, bytes that
// are not UTF-8 as \udc80 ... \udcff (JsonText.h).
std::string frameToJson(const Frame& frame);
// The same object written as the next value of a line being built.
void writeFrame(LineWriter& w, const Frame& frame);

}  // namespace collector
}  // namespace jvmprobe
