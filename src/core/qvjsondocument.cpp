/*
 * Renders one trace as a compact JSON object, streaming it through a RapidJSON writer straight
 * into a caller's string without building a document tree. AppendJsonDocument puts the trace-level
 * members in a fixed order, then lets the shared node walk drive WriteNode, which adds a node's
 * extension through WriteExt. The small key-and-value helpers settle how a value is put: unsigned,
 * 32-bit signed, or text. getJsonString wraps the same path for a caller that wants a string
 * holding just the document.
 */
#include "core/qvjsondocument.h"

#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/quorvelleagent.h"
#include "core/qvexportsupport.h"
#include "core/qvnodewalk.h"

namespace QUORVELLE {

namespace {

// Writes into a std::string from a given offset on. Room is made before each value the writer
// puts, so a character costs one store; the string's size runs ahead of the written bytes and is
// left that way, so the next document reuses the room without clearing it again.
class AppendStream {
public:
    typedef char Ch;
    // Keeps pos_ at or below the string's size; the unsigned subtraction in Reserve would wrap
    // around otherwise.
    AppendStream(std::string& s, size_t at) : s_(s), pos_(at) {
        if (s_.size() < pos_) s_.resize(pos_);
    }
    // Grows to at least double, so a long document causes few reallocations. With size 120 and 100
    // bytes written, Reserve(50) finds 20 free and resizes to max(150, 240) = 240.
    void Reserve(size_t n) {
        if (s_.size() - pos_ < n) s_.resize(std::max(pos_ + n, s_.size() * 2));
    }
    // No bounds check: an earlier Reserve must already cover this character.
    void PutUnsafe(char c) { s_[pos_++] = c; }
    void Put(char c) {
        Reserve(1);
        PutUnsafe(c);
    }
    void Flush() {}
    size_t Pos() const { return pos_; }

private:
    std::string& s_;
    size_t pos_;
};
// Found by the writer through argument-dependent look-up, ahead of RapidJSON's generic ones.
inline void PutReserve(AppendStream& s, size_t n) { s.Reserve(n); }
// The generic version would go through Put and check the room again for each character.
inline void PutUnsafe(AppendStream& s, char c) { s.PutUnsafe(c); }

using JsonWriter = rapidjson::Writer<AppendStream>;

// Keys are literals: their lengths are known without scanning them.
template <size_t N>
inline void Key(JsonWriter& w, const char (&key)[N]) {
    // N counts the literal's terminating zero: "uri" has N = 4 and a length of 3.
    w.Key(key, N - 1);
}
// Texts (std::string or RecordText) render up to their first zero byte.
template <class Chars>
inline void Text(JsonWriter& w, const Chars& v) {
    // It looks for a zero byte inside the text, not for its terminator.
    const void* zero = std::memchr(v.data(), 0, v.size());  // NOLINT(bugprone-not-null-terminated-result)
    // The five bytes a, b, zero, c, d give n = 2; without a zero byte the whole text is written.
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - v.data()) : v.size();
    w.String(v.data(), static_cast<rapidjson::SizeType>(n));
}
template <size_t N>
inline void Str(JsonWriter& w, const char (&key)[N], const std::string& v) {
    Key(w, key);
    Text(w, v);
}
// Literals pick this overload, so no std::string is built for them; "-1" has M = 3 and is written
// as two characters.
template <size_t N, size_t M>
inline void Str(JsonWriter& w, const char (&key)[N], const char (&v)[M]) {
    Key(w, key);
    w.String(v, M - 1);
}
template <size_t N>
inline void U64(JsonWriter& w, const char (&key)[N], int64_t v) {
    Key(w, key);
    // A negative value appears as its 64-bit unsigned form: -1 becomes 18446744073709551615.
    w.Uint64(static_cast<uint64_t>(v));
}
template <size_t N>
inline void Int(JsonWriter& w, const char (&key)[N], int64_t v) {
    Key(w, key);
    // Only the low 32 bits are kept, so 4294967297 would be written as 1.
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
    // A count of 5 on a list of 3 writes 3 elements. A zero or negative count writes an empty
    // array without touching the list, so `list` may be null only then.
    size_t n = count > 0 ? std::min(static_cast<size_t>(count), list->size()) : 0;
    for (size_t i = 0; i < n; ++i) Text(w, (*list)[i]);
    w.EndArray();
}

// Adds its members to the node's object that is already open, not to a nested one. The first
// sub-record present wins, in the same precedence as the frame's TagOf. `ext` must not be null.
void WriteExt(JsonWriter& w, const NodeExtInfo* ext) {
    Str(w, "service_name", ext->service_name);
    Str(w, "service_type", ext->service_type);
    Str(w, "oper_type", ext->oper_type);
    Str(w, "schema", ext->schema);
    Str(w, "ip", ext->ip);
    Int(w, "port", ext->port);
    if (const SqlInfo* sql = ext->sql_info) {
        Str(w, "dbn", sql->dbn);
        // A null list leaves its key out altogether, while a list with count 0 still renders as an
        // empty array.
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
        // The frame sends only the basic block for an entry record; the document also carries its
        // uri.
        Str(w, "uri", e->uri);
    } else if (const TaskInfo* t = ext->task_info) {
        Str(w, "uri", t->uri);
    }
}

void WriteNode(JsonWriter& w, QVNodeData* node, int32_t pid, int32_t level, MethodTextCache& names) {
    w.StartObject();
    // Exactly 1 counts as an exception; any other value is reported as 0 and the message and stack
    // are left out.
    bool exc = node->exception == 1;
    Int(w, "exception", exc ? 1 : 0);
    if (exc) {
        Str(w, "exception_msg", node->exception_msg);
        Str(w, "exception_stack", node->exception_stack);
    }
    // "%s.%s(%d)": class text, method text, line number; the texts end at a zero byte.
    const std::string& cls = names.Get(node->class_name);
    const std::string& method = names.Get(node->method_name);
    // The longest 32-bit number, -2147483648, takes 11 characters, 13 with both parentheses. The
    // end passed to to_chars holds back the last byte, so the closing parenthesis always has room.
    char line[16];
    line[0] = '(';
    char* end = std::to_chars(line + 1, line + sizeof line - 1, node->line_number).ptr;
    *end++ = ')';
    std::string& name = names.Scratch();
    name.assign(cls.c_str())
        .append(1, '.')
        .append(method.c_str())
        .append(line, static_cast<size_t>(end - line));
    Key(w, "method_name");
    // Written without a search for a zero byte: both texts were already cut at theirs by c_str().
    w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    U64(w, "start_time", node->start_time);
    Int(w, "call_num", 1);
    Int(w, "nid", node->nid);
    Int(w, "pid", pid);
    Int(w, "level", level);
    Str(w, "method_desc", names.Get(node->method_desc));
    U64(w, "wall_time", node->wall_time);
    Int(w, "class_method_trans", 0);
    Str(w, "method_span_id", "-1");
    if (node->ext_info) WriteExt(w, node->ext_info);
    w.EndObject();
}

}  // namespace

// Bytes before `at` stay as they are, so passing the returned offset to the next call places
// documents back to back; any separator between them is up to the caller.
size_t AppendJsonDocument(std::string& out, size_t at, QVTraceData* trace, int32_t accountId, int64_t appId,
                          int64_t instanceId, const std::string& appName, const std::string& hostName,
                          int64_t hostId, int64_t agentId, int32_t period, const std::string& userDir,
                          const std::string& processPath, const std::string& parentTaskName,
                          const std::string& physicalSip, int64_t processJvmId, MethodTextCache& names) {
    AppendStream stream(out, at);
    JsonWriter w(stream);
    w.StartObject();
    U64(w, "agent_id", agentId);
    U64(w, "coll_time", trace->coll_time);
    Int(w, "account_id", accountId);
    U64(w, "host_id", hostId);
    Str(w, "app_name", appName);
    Str(w, "agent_version", kAgentVersion);
    Str(w, "type_from", trace->type_from);
    Str(w, "service_type", trace->service_type);
    Str(w, "service_name", trace->service_name);
    // The trace's own value goes out here, whereas the frame sends an empty text.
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
    // All parameters are written; the frame's limit of 32767 entries does not apply here.
    for (const auto& param : trace->parameters) {
        w.StartObject();
        // Capping the size before the cast keeps the count from turning negative, which StrList
        // would render as an empty array.
        StrList(w, "values", &param.second,
                static_cast<int32_t>(std::min<size_t>(param.second.size(), INT32_MAX)));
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
    // The walk stores a node's level before calling back, and returning true keeps it going to the
    // last node. A trace without exported nodes leaves "maps" an empty array.
    WalkExportedNodes(trace, [&](QVNodeData* node, int32_t pid, int32_t level) {
        WriteNode(w, node, pid, level, names);
        return true;
    });
    w.EndArray();
    w.EndObject();
    // The write position, not the string's size, marks the document's end, since Reserve may have
    // grown the string past it.
    return stream.Pos();
}

void getJsonString(std::string& out, QVTraceData* trace, std::string& /*hostIp*/, int32_t accountId,
                   int64_t appId, int64_t instanceId, std::string& appName, std::string& hostName,
                   int64_t hostId, int64_t agentId, int32_t period, std::string& userDir,
                   std::string& processPath, std::string& parentTaskName, std::string& physicalSip,
                   int64_t processJvmId) {
    // One per thread and never destroyed: a thread may render while the process exits.
    static thread_local MethodTextCache* names = new MethodTextCache();
    // AppendJsonDocument does not refresh the cache itself, so this has to come first.
    names->Refresh();
    // Starting at offset 0 overwrites the old content without clearing it, so a reused string
    // keeps its room.
    size_t end =
        AppendJsonDocument(out, 0, trace, accountId, appId, instanceId, appName, hostName, hostId, agentId,
                           period, userDir, processPath, parentTaskName, physicalSip, processJvmId, *names);
    // Cuts off spare room and leftovers of a longer earlier document: 3000 bytes rendered into a
    // string of 5000 leave 3000.
    out.resize(end);
}

}  // namespace QUORVELLE
