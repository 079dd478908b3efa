#pragma once
// What each block of the TCP frame carries, in order, written down once. A block walks its fields
// through a sink that has one member per field kind: the encoder's sink writes the wire bytes (and
// never looks at the names), the debug sink renders the same fields as JSON, so the frame and its
// rendering cannot list different fields. A kind fixes both forms of a field:
//   kind                 on the wire                          in the rendering
//   Text                 string                               the text up to its first zero byte
//   Int64Unsigned        int64                                unsigned number
//   Int64                int64 (an int32 sign-extended)       signed number
//   Int32, Int16         the value's low 32 or 16 bits        the whole value, signed
//   Int8Text..Int64Text  int8, int16, int32, int64            the whole value as a decimal string
//   Int64ShownAsZero     int64                                the string "0"
//   EmptyList            int16 0                              []
//   Tag                  int8                                 (not shown)
//   Texts                int16 count, then the strings        array of strings
//   BeginEntries..       int16 count, then each entry         array of objects
// Each block is an overload of Describe(fields, what it describes). They are inline templates, so a
// sink's walk compiles to the straight run of writes a hand-written writer would be (without
// `inline` the compiler keeps the node's blocks as calls, and a frame encodes measurably slower):
// no virtual call and no allocation per field.
// Any thread may walk a block of data it owns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/quorvelleagent.h"
#include "core/qvexportsupport.h"

namespace QUORVELLE {
namespace frameblocks {

// A list count is an int16; readers may take it as signed, so a list is cut to what a signed
// count can describe and the count always matches the elements written.
constexpr size_t kMaxListCount = 32767;

inline size_t CappedCount(size_t n) { return std::min(n, kMaxListCount); }

// Statement lists carry a separate count; never trust it beyond the list itself.
inline size_t ListCount(const TextList* list, int32_t count) {
    if (list == nullptr || count <= 0) return 0;
    return CappedCount(std::min(static_cast<size_t>(count), list->size()));
}

enum ExtTag : int8_t { kNoExt = 0, kSql = 1, kMq = 2, kHttp = 3, kEntry = 4, kTask = 5 };

// The one sub-record a node's extension sends, in this order of precedence.
inline ExtTag TagOf(const NodeExtInfo* ext) {
    if (ext == nullptr) return kNoExt;
    if (ext->sql_info) return kSql;
    if (ext->mq_info) return kMq;
    if (ext->http_or_ws_info) return kHttp;
    if (ext->entry_info) return kEntry;
    if (ext->task_info) return kTask;
    return kNoExt;
}

// The root block's values that come from the sender, not from the trace.
struct RootValues {
    int64_t accountId, appId, instanceId, hostId, agentId, period, processJvmId;
    const std::string &appName, &hostName, &userDir, &processPath, &parentTaskName, &physicalSip;
};

// Trace-level facts and the host identity. The trace must already have its trace_id.
struct Root {
    const QVTraceData& t;
    const RootValues& v;
};

// One exported method node, with the parent identifier and level of the walk.
struct Node {
    const QVNodeData& n;
    int32_t pid, level;
    MethodTextCache& names;
};

// What follows a node's extension tag.
struct ExtBlocks {
    ExtTag tag;
    const NodeExtInfo* ext;
};

// Each block is a Describe overload, chosen by the type of what it describes.

// One entry per parameter in name order: its values, then its name.
template <typename Fields>
inline void DescribeParameters(Fields f, const QVTraceData& t) {
    size_t entries = CappedCount(t.parameters.size());
    f.BeginEntries("parameters", entries);
    size_t done = 0;
    for (auto it = t.parameters.begin(); done < entries; ++it, ++done) {
        f.BeginEntry();
        f.Texts("values", &it->second, CappedCount(it->second.size()));
        f.Text("name", it->first);
        f.EndEntry();
    }
    f.EndEntries();
}

template <typename Fields>
inline void Describe(Fields f, const Root& root) {
    const QVTraceData& t = root.t;
    const RootValues& v = root.v;
    f.Int64Unsigned("agent_id", v.agentId);
    f.Int64Unsigned("coll_time", t.coll_time);
    f.Int32("account_id", static_cast<int32_t>(v.accountId));  // an int32 in the rendering too
    f.Int64Unsigned("host_id", v.hostId);
    f.Text("app_name", v.appName);
    f.Text("agent_version", kAgentVersion);
    f.Text("type_from", t.type_from);
    f.Text("service_type", t.service_type);
    f.Text("service_name", t.service_name);
    f.Text("oper_type", "");  // the trace's own oper_type is not sent
    f.Int64Unsigned("app_id", v.appId);
    f.Text("trace_id", t.trace_id);
    f.Text("span_id_from", t.span_id_from);
    f.Int64Unsigned("app_id_from", t.app_id_from);
    f.Int64Unsigned("called_id", t.called_id);
    f.Int64Unsigned("instance_id", v.instanceId);
    f.Int64Unsigned("instance_id_from", t.instance_id_from);
    f.EmptyList("vip_ids");
    f.Text("client_ip", t.client_ip);
    f.Int32Text("cpu", 0);
    f.Int32Text("mem_u", 0);
    f.Int32Text("mem_u_p", 0);
    f.Text("host_name", v.hostName);
    f.EmptyList("http_header");
    f.Int16("http_code", t.http_code);
    f.Int16("local_port", t.local_port);
    DescribeParameters(f, t);
    f.Text("http_method", t.http_method);
    f.Int16("sampling", t.sampling);
    f.Text("sip", t.sip);
    f.Text("sn", t.sn);
    f.Int16("sport", t.sport);
    f.EmptyList("trans_ids");
    f.Int32("t_id", t.t_id);
    f.Text("t_name", t.t_name);
    f.Text("uri", t.uri);
    f.Int64Unsigned("resp_time", t.resp_time);
    f.Text("custom", "");
    f.Text("parent_task_name", v.parentTaskName);
    f.Int64ShownAsZero("period", v.period);
    f.Text("user_dir", v.userDir);
    f.Text("pattern_uri", t.pattern_uri);
    f.Text("physical_sip", v.physicalSip);
    f.Int64("process_jvm_id", v.processJvmId);
    f.EmptyList("class_trans_ids");
    f.Text("busi_trace_id", "");
    f.Text("server_uri", "");
    f.Text("save_policy", "");
    f.Text("method_span_id_from", "");
    f.Int32Text("pt_id", 0);
    f.Text("pt_name", "");
    f.Text("server_span_id", "");
    f.Text("method_desc_parse", "false");
    f.Text("user_agent", t.user_agent);
    f.Text("process_path", v.processPath);
}

template <typename Fields>
inline void Describe(Fields f, const Node& node) {
    const QVNodeData& n = node.n;
    bool exc = n.exception == 1;
    f.Int8Text("exception", exc ? 1 : 0);
    if (exc) {
        f.Text("exception_msg", n.exception_msg);
        f.Text("exception_stack", n.exception_stack);
    }
    f.Text("class_name", node.names.Get(n.class_name));
    f.Text("method_name", node.names.Get(n.method_name));
    f.Int32("line_number", n.line_number);
    f.Int64Unsigned("start_time", n.start_time);
    f.Int64Text("call_num", 1);
    f.Int64("nid", n.nid);
    f.Int64("pid", node.pid);
    f.Int64("level", node.level);
    f.Text("method_desc", node.names.Get(n.method_desc));
    f.Int64Text("wall_time", n.wall_time);
    f.Int32Text("class_method_trans", 0);
    f.Text("method_span_id", "-1");
    f.Int64Text("async_stack_id", -1);
}

// The basic block: the six leading fields of every extension.
template <typename Fields>
inline void Describe(Fields f, const NodeExtInfo& e) {
    f.Text("service_type", e.service_type);
    f.Text("service_name", e.service_name);
    f.Text("oper_type", e.oper_type);
    f.Text("ip", e.ip);
    f.Int16Text("port", e.port);
    f.Text("schema", e.schema);
}

template <typename Fields>
inline void Describe(Fields f, const SqlInfo& s) {
    f.Text("dbn", s.dbn);
    f.Texts("ps", s.ps, ListCount(s.ps, s.ps_count));
    f.Texts("pattern_ps", s.pattern_ps, ListCount(s.pattern_ps, s.pattern_ps_count));
}

// The callee of an HTTP or WebSocket call, and of a message send, which adds its flow.
template <typename Fields, typename Callee>
inline void DescribeCallee(Fields f, const Callee& c) {
    f.Text("uri", c.uri);
    f.Text("span_id", c.span_id);
    f.Int64("assumed_app_id", c.assumed_app_id);
}

template <typename Fields>
inline void Describe(Fields f, const HttpOrWsInfo& h) {
    DescribeCallee(f, h);
}

template <typename Fields>
inline void Describe(Fields f, const MQInfo& m) {
    DescribeCallee(f, m);
    f.Int64("flow", m.flow);
}

template <typename Fields>
inline void Describe(Fields f, const TaskInfo& t) {
    f.Text("uri", t.uri);
}

// Nothing without an extension, else the basic block and the block of the tagged sub-record (an
// entry record sends the basic block only).
template <typename Fields>
inline void Describe(Fields f, const ExtBlocks& x) {
    if (x.tag == kNoExt) return;
    Describe(f, *x.ext);
    switch (x.tag) {
        case kSql: Describe(f, *x.ext->sql_info); break;
        case kMq: Describe(f, *x.ext->mq_info); break;
        case kHttp: Describe(f, *x.ext->http_or_ws_info); break;
        case kTask: Describe(f, *x.ext->task_info); break;
        default: break;
    }
}

// One entry of the frame's node list: the node block, the extension tag, the extension blocks; in
// the rendering one object.
struct NodeEntry {
    Node node;
    ExtTag tag;
};

template <typename Fields>
inline void Describe(Fields f, const NodeEntry& entry) {
    f.BeginEntry();
    Describe(f, entry.node);
    f.Tag(entry.tag);
    Describe(f, ExtBlocks{entry.tag, entry.node.n.ext_info});
    f.EndEntry();
}

}  // namespace frameblocks
}  // namespace QUORVELLE
