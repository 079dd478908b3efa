#include "core/qvjsondocument.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/quorvelleagent.h"
#include "core/qvexportsupport.h"

namespace QUORVELLE {

namespace {

const char AGENT_VERSION[] = "1.1.0";

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Keys are literals: their lengths are known without scanning them.
template <size_t N>
inline void Key(JsonWriter& w, const char (&key)[N]) {
    w.Key(key, N - 1);
}
// Texts render up to their first zero byte.
inline void Text(JsonWriter& w, const std::string& v) {
    const void* zero = std::memchr(v.data(), 0, v.size());
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - v.data()) : v.size();
    w.String(v.data(), static_cast<rapidjson::SizeType>(n));
}
template <size_t N>
inline void Str(JsonWriter& w, const char (&key)[N], const std::string& v) {
    Key(w, key);
    Text(w, v);
}
template <size_t N, size_t M>
inline void Str(JsonWriter& w, const char (&key)[N], const char (&v)[M]) {
    Key(w, key);
    w.String(v, M - 1);
}
template <size_t N>
inline void U64(JsonWriter& w, const char (&key)[N], int64_t v) {
    Key(w, key);
    w.Uint64(static_cast<uint64_t>(v));
}
template <size_t N>
inline void Int(JsonWriter& w, const char (&key)[N], int64_t v) {
    Key(w, key);
    w.Int(static_cast<int32_t>(v));
}
template <size_t N>
inline void EmptyArray(JsonWriter& w, const char (&key)[N]) {
    Key(w, key);
    w.StartArray();
    w.EndArray();
}
// A statement list carries its own count; never read past the list.
template <size_t N>
void StrList(JsonWriter& w, const char (&key)[N], const TextList* list, int32_t count) {
    Key(w, key);
    w.StartArray();
    size_t n = count > 0 ? std::min(static_cast<size_t>(count), list->size()) : 0;
    for (size_t i = 0; i < n; ++i) Text(w, (*list)[i]);
    w.EndArray();
}

void WriteExt(JsonWriter& w, const NodeExtInfo* ext) {
    Str(w, "service_name", ext->service_name);
    Str(w, "service_type", ext->service_type);
    Str(w, "oper_type", ext->oper_type);
    Str(w, "schema", ext->schema);
    Str(w, "ip", ext->ip);
    Int(w, "port", ext->port);
    if (const SqlInfo* sql = ext->sql_info) {
        Str(w, "dbn", sql->dbn);
        if (sql->ps) StrList(w, "ps", sql->ps, sql->ps_count);
        if (sql->pattern_ps) StrList(w, "pattern_ps", sql->pattern_ps, sql->pattern_ps_count);
    } else if (const MQInfo* mq = ext->mq_info) {
        Str(w, "uri", mq->uri);
        Str(w, "span_id", mq->span_id);
        U64(w, "assumed_app_id", mq->assumed_app_id);
        U64(w, "flow", mq->flow);
    } else if (const HttpOrWsInfo* h = ext->http_or_ws_info) {
        Str(w, "uri", h->uri);
        Str(w, "span_id", h->span_id);
        U64(w, "assumed_app_id", h->assumed_app_id);
    } else if (const EntryInfo* e = ext->entry_info) {
        Str(w, "uri", e->uri);
    } else if (const TaskInfo* t = ext->task_info) {
        Str(w, "uri", t->uri);
    }
}

void WriteNode(JsonWriter& w, QVTraceData* trace, QVNodeData* node, int32_t parent, MethodTextCache& names) {
    w.StartObject();
    bool exc = node->exception == 1;
    Int(w, "exception", exc ? 1 : 0);
    if (exc) {
        Str(w, "exception_msg", node->exception_msg);
        Str(w, "exception_stack", node->exception_stack);
    }
    // "%s.%s(%d)": class text, method text, line number; the texts end at a zero byte.
    const std::string& cls = names.Get(node->class_name);
    const std::string& method = names.Get(node->method_name);
    char line[16];
    line[0] = '(';
    char* end = std::to_chars(line + 1, line + sizeof line - 1, node->line_number).ptr;
    *end++ = ')';
    std::string& name = names.Scratch();
    name.assign(cls.c_str()).append(1, '.').append(method.c_str()).append(line, static_cast<size_t>(end - line));
    Key(w, "method_name");
    w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    U64(w, "start_time", node->start_time);
    Int(w, "call_num", 1);
    Int(w, "nid", node->nid);
    if (node->nid == 1) {
        Int(w, "pid", 0);
        Int(w, "level", 1);
    } else {
        const size_t n = trace->nodes.size();
        QVNodeData* up = (parent >= 1 && static_cast<size_t>(parent) <= n) ? trace->nodes[parent - 1] : nullptr;
        node->level = (up ? up->level : 0) + 1;
        Int(w, "pid", parent);
        Int(w, "level", node->level);
    }
    Str(w, "method_desc", names.Get(node->method_desc));
    U64(w, "wall_time", node->wall_time);
    Int(w, "class_method_trans", 0);
    Str(w, "method_span_id", "-1");
    if (node->ext_info) WriteExt(w, node->ext_info);
    w.EndObject();
}

}  // namespace

void getJsonString(std::string& out, QVTraceData* trace, std::string& /*hostIp*/, int32_t accountId, int64_t appId,
                   int64_t instanceId, std::string& appName, std::string& hostName, int64_t hostId,
                   int64_t agentId, int32_t period, std::string& userDir, std::string& processPath,
                   std::string& parentTaskName, std::string& physicalSip, int64_t processJvmId) {
    rapidjson::StringBuffer buf(nullptr, 4096);
    JsonWriter w(buf);
    w.StartObject();
    U64(w, "agent_id", agentId);
    U64(w, "coll_time", trace->coll_time);
    Int(w, "account_id", accountId);
    U64(w, "host_id", hostId);
    Str(w, "app_name", appName);
    Str(w, "agent_version", AGENT_VERSION);
    Str(w, "type_from", trace->type_from);
    Str(w, "service_type", trace->service_type);
    Str(w, "service_name", trace->service_name);
    Str(w, "oper_type", trace->oper_type);
    U64(w, "app_id", appId);
    Str(w, "trace_id", trace->trace_id);
    Str(w, "span_id_from", trace->span_id_from);
    U64(w, "app_id_from", trace->app_id_from);
    U64(w, "called_id", trace->called_id);
    U64(w, "instance_id", instanceId);
    U64(w, "instance_id_from", trace->instance_id_from);
    EmptyArray(w, "vip_ids");
    Str(w, "client_ip", trace->client_ip);
    Int(w, "cpu", 0);
    Int(w, "mem_u", 0);
    Int(w, "mem_u_p", 0);
    Str(w, "host_name", hostName);
    EmptyArray(w, "http_header");
    Int(w, "http_code", trace->http_code);
    Int(w, "local_port", trace->local_port);
    Key(w, "parameters");
    w.StartArray();
    for (const auto& param : trace->parameters) {
        w.StartObject();
        StrList(w, "values", &param.second, static_cast<int32_t>(std::min<size_t>(param.second.size(), INT32_MAX)));
        Str(w, "name", param.first);
        w.EndObject();
    }
    w.EndArray();
    Str(w, "http_method", trace->http_method);
    Int(w, "sampling", trace->sampling);
    Str(w, "sip", trace->sip);
    Str(w, "sn", trace->sn);
    Int(w, "sport", trace->sport);
    EmptyArray(w, "trans_ids");
    Int(w, "t_id", trace->t_id);
    Str(w, "t_name", trace->t_name);
    Str(w, "uri", trace->uri);
    U64(w, "resp_time", trace->resp_time);
    Str(w, "custom", "");
    Str(w, "parent_task_name", parentTaskName);
    Int(w, "period", period);
    Str(w, "user_dir", userDir);
    Str(w, "pattern_uri", trace->pattern_uri);
    Str(w, "physical_sip", physicalSip);
    U64(w, "process_jvm_id", processJvmId);
    Str(w, "process_path", processPath);
    EmptyArray(w, "class_trans_ids");
    Str(w, "busi_trace_id", "");
    Str(w, "server_uri", "");
    Str(w, "save_policy", "");
    Str(w, "method_span_id_from", "");
    Int(w, "pt_id", 0);
    Str(w, "pt_name", "");
    Str(w, "server_span_id", "");
    Str(w, "method_desc_parse", "false");
    Str(w, "user_agent", trace->user_agent);
    Key(w, "maps");
    w.StartArray();
    // One per thread, reused across calls; only the send thread renders in the shipped system.
    static thread_local MethodTextCache names;
    names.Clear();
    const size_t n = trace->nodes.size();
    for (const auto& entry : trace->children) {
        for (int32_t i : entry.second) {
            if (i < 1 || static_cast<size_t>(i) > n || trace->nodes[i - 1] == nullptr) continue;
            WriteNode(w, trace, trace->nodes[i - 1], entry.first, names);
        }
    }
    w.EndArray();
    w.EndObject();
    out.assign(buf.GetString(), buf.GetSize());
}

}  // namespace QUORVELLE
