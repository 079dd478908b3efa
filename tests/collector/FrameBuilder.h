/*
 * Turns plain test values into the exact bytes of a trace frame, so that a test can set one field
 * and know where it lands. A small byte buffer appends integers, length-prefixed strings and raw
 * bytes through chained calls, and the block functions use it to lay out header, root values, node
 * values and trailer in wire order. Each block is a buffer of its own, which the last function
 * joins into a frame. Node entries are finished by the caller, who adds the extension tag and its
 * body. Values are not checked, so a test can also build frames that break the rules.
 */
#pragma once
// Builds trace frames byte by byte from the wire format, for the decoder's golden tests. Kept
// apart from the agent's encoder on purpose: the two are checked against each other through the
// collector.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace collector_test {

class Bytes {
public:
    Bytes& i8(int v) { return big(static_cast<uint64_t>(v), 1); }
    Bytes& i16(int v) { return big(static_cast<uint64_t>(v), 2); }
    Bytes& i32(int64_t v) { return big(static_cast<uint64_t>(v), 4); }
    Bytes& i64(int64_t v) { return big(static_cast<uint64_t>(v), 8); }
    // The length counts bytes, not characters, and an empty string still takes its four length
    // bytes.
    Bytes& str(const std::string& s) {
        i32(static_cast<int64_t>(s.size()));
        return raw(s);
    }
    Bytes& raw(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& append(const Bytes& other) {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    size_t size() const { return data.size(); }
    std::vector<uint8_t> data;

private:
    // Writes the low n bytes of v, highest first. The casts to uint64_t sign-extend, so cutting
    // keeps two's complement: with n = 2, -1 gives FF FF, and 70000 (0x11170) gives 11 70, which
    // reads back as 4464.
    Bytes& big(uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k) data.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
};

// The trace-level values a test sets; everything else takes the value the agent always sends.
struct RootValues {
    int64_t agent_id = 11, coll_time = 1700000000123, host_id = 33;
    int32_t account_id = 22;
    std::string app_name = "shop", agent_version = "1.1.0", type_from = "", service_type = "APPLICATION",
                service_name = "TOMCAT", oper_type = "";
    int64_t app_id = 5000305517812960;
    std::string trace_id = "0f8fad5b-d9cb-469f-a165-70867728950e", span_id_from = "";
    int64_t app_id_from = 0, called_id = 0, instance_id = 77, instance_id_from = 0;
    std::string client_ip = "10.0.0.9";
    int32_t cpu = 0;
    std::string host_name = "h1";
    int http_code = 200, local_port = 8080;
    // The map is sorted, so names reach the wire in key order, whatever order a test lists them
    // in.
    std::map<std::string, std::vector<std::string>> parameters;
    std::string http_method = "GET";
    int sampling = 1;
    std::string sip = "10.0.0.1", sn = "server";
    int sport = 8080;
    int64_t t_id = 42;
    std::string t_name = "http-nio-1", uri = "/order";
    int64_t resp_time = 1234;
    std::string custom = "", parent_task_name = "";
    int64_t period = 60;
    std::string user_dir = "/srv", pattern_uri = "/order", physical_sip = "10.0.0.1";
    int64_t process_jvm_id = 99;
    std::string method_desc_parse = "false", user_agent = "curl", process_path = "/usr/bin/java";
};

inline Bytes rootBlock(const RootValues& v) {
    Bytes b;
    b.i64(v.agent_id).i64(v.coll_time).i32(v.account_id).i64(v.host_id).str(v.app_name).str(v.agent_version);
    b.str(v.type_from).str(v.service_type).str(v.service_name).str(v.oper_type).i64(v.app_id).str(v.trace_id);
    b.str(v.span_id_from).i64(v.app_id_from).i64(v.called_id).i64(v.instance_id).i64(v.instance_id_from);
    // This zero is the element count of vip_ids, which stays an empty list here.
    b.i16(0)
        .str(v.client_ip)
        .i32(v.cpu)
        .i32(0)
        .i32(0)
        .str(v.host_name)
        .i16(0)
        .i16(v.http_code)
        .i16(v.local_port);
    // Each parameter is its value count, then the values, and only then its name.
    b.i16(static_cast<int>(v.parameters.size()));
    for (const auto& p : v.parameters) {
        b.i16(static_cast<int>(p.second.size()));
        for (const auto& value : p.second) b.str(value);
        b.str(p.first);
    }
    // t_id is held in 64 bits but takes four bytes on the wire, so only its low 32 bits get
    // through.
    b.str(v.http_method).i16(v.sampling).str(v.sip).str(v.sn).i16(v.sport).i16(0).i32(v.t_id).str(v.t_name);
    b.str(v.uri).i64(v.resp_time).str(v.custom).str(v.parent_task_name).i64(v.period).str(v.user_dir);
    b.str(v.pattern_uri).str(v.physical_sip).i64(v.process_jvm_id).i16(0);
    b.str("").str("").str("").str("").i32(0).str("").str("").str(v.method_desc_parse).str(v.user_agent);
    b.str(v.process_path);
    return b;
}

struct NodeValues {
    bool exception = false;
    std::string exception_msg, exception_stack;
    std::string class_name = "com.x.A", method_name = "run";
    int32_t line_number = 42;
    int64_t start_time = 1700000000123000, nid = 1, pid = 0, level = 1;
    std::string method_desc = "()V";
    int64_t wall_time = 500;
};

// Stops before the extension tag, which the caller must append with i8, together with the body
// that the tag calls for. The two exception texts are present only when the first byte is 1, and
// they shift each later field.
inline Bytes nodeBlock(const NodeValues& n) {
    Bytes b;
    b.i8(n.exception ? 1 : 0);
    if (n.exception) b.str(n.exception_msg).str(n.exception_stack);
    // The constant 1 between the start time and nid is call_num.
    b.str(n.class_name).str(n.method_name).i32(n.line_number).i64(n.start_time).i64(1).i64(n.nid).i64(n.pid);
    b.i64(n.level).str(n.method_desc).i64(n.wall_time).i32(0).str("-1").i64(-1);
    return b;
}

inline Bytes basicBlock(const std::string& serviceType, const std::string& serviceName,
                        const std::string& operType, const std::string& ip, int port,
                        const std::string& schema) {
    Bytes b;
    b.str(serviceType).str(serviceName).str(operType).str(ip).i16(port).str(schema);
    return b;
}

inline Bytes header(const std::string& hostIp) {
    Bytes b;
    // With an eight-character address this comes to 1 + 4 + 9 + 4 + 8 = 26 bytes, where the root
    // block then starts.
    b.i8(1).str("javaTopic").str(hostIp);
    return b;
}

inline Bytes trailer() {
    Bytes b;
    // Written raw: the trailer has no length in front of it.
    b.raw("!@#!");
    return b;
}

// A whole frame: header, root block, node count, the given node entries, trailer.
inline Bytes frame(const RootValues& root, int32_t nodeCount, const std::vector<Bytes>& entries,
                   const std::string& hostIp = "10.0.0.1") {
    Bytes b = header(hostIp);
    // nodeCount goes out as given and is not compared with entries.size(), so a test can declare 7
    // nodes and supply 6.
    b.append(rootBlock(root)).i32(nodeCount);
    for (const auto& e : entries) b.append(e);
    b.append(trailer());
    return b;
}

}  // namespace collector_test
