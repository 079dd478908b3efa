// The TCP frame: header, root block, node entries with their extension blocks, trailer. All
// integers big-endian; strings as an int32 length and the stored bytes. The debug twins write
// the very same bytes and add a JSON rendering of the frame for the agent log.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "core/quorvelleagent.h"
#include "core/quorvelletcpsend.h"
#include "core/qvexportcontext.h"
#include "core/qvexportsupport.h"
#include "core/qvnodewalk.h"

namespace QUORVELLE {

namespace {

const std::string javatopic = "javaTopic";
const char AGENT_VERSION[] = "1.1.0";
const char OPER_TYPE[] = "";
const char emptyStr[] = "";
const char negativeStr[] = "-1";
const char kTrailer[4] = {'!', '@', '#', '!'};

// A list count is an int16; readers may take it as signed, so a list is cut to what a signed
// count can describe and the count always matches the elements written.
constexpr size_t kMaxListCount = 32767;

size_t CappedCount(size_t n) { return std::min(n, kMaxListCount); }

// Statement lists carry a separate count; never trust it beyond the list itself.
size_t ListCount(const TextList* list, int32_t count) {
    if (list == nullptr || count <= 0) return 0;
    return CappedCount(std::min(static_cast<size_t>(count), list->size()));
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Strings render up to their first zero byte; the frame keeps every stored byte.
void JStr(JsonWriter& w, const char* key, const std::string& v) {
    w.Key(key);
    w.String(v.c_str());
}
void JStr(JsonWriter& w, const char* key, const char* v) {
    w.Key(key);
    w.String(v);
}
void JU64(JsonWriter& w, const char* key, int64_t v) {
    w.Key(key);
    w.Uint64(static_cast<uint64_t>(v));
}
void JI64(JsonWriter& w, const char* key, int64_t v) {
    w.Key(key);
    w.Int64(v);
}
void JInt(JsonWriter& w, const char* key, int32_t v) {
    w.Key(key);
    w.Int(v);
}
void JDec(JsonWriter& w, const char* key, int64_t v) {
    char tmp[24];
    int n = snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(v));
    w.Key(key);
    w.String(tmp, static_cast<rapidjson::SizeType>(n));
}
void JEmptyArray(JsonWriter& w, const char* key) {
    w.Key(key);
    w.StartArray();
    w.EndArray();
}
void JStrArray(JsonWriter& w, const char* key, const TextList* list, size_t n) {
    w.Key(key);
    w.StartArray();
    for (size_t i = 0; i < n; ++i) w.String((*list)[i].c_str());
    w.EndArray();
}

bool WriteStrList(QVPacketWriter& p, const TextList* list, size_t n) {
    p.writeInt16(static_cast<int16_t>(n));
    for (size_t i = 0; i < n; ++i) p.writeString((*list)[i]);
    return !p.overflowed();
}

enum ExtTag : int8_t { kNoExt = 0, kSql = 1, kMq = 2, kHttp = 3, kEntry = 4, kTask = 5 };

ExtTag TagOf(const NodeExtInfo* ext) {
    if (ext == nullptr) return kNoExt;
    if (ext->sql_info) return kSql;
    if (ext->mq_info) return kMq;
    if (ext->http_or_ws_info) return kHttp;
    if (ext->entry_info) return kEntry;
    if (ext->task_info) return kTask;
    return kNoExt;
}

}  // namespace

// The debug rendering of the frame being built; between frames it is empty.
struct QVTcpDataSend::DebugRendering {
    rapidjson::StringBuffer buf{nullptr, 256};
    JsonWriter writer{buf};
    void Reset() {
        buf.Clear();
        writer.Reset(buf);
    }
};

QVTcpDataSend::QVTcpDataSend() : QVTcpDataSend(EngineExportContext()) {}
QVTcpDataSend::QVTcpDataSend(QVExportContext& engine)
    : context(engine),
      registration(engine),
      nameCache(new MethodTextCache()),
      debugJson(new DebugRendering()) {}
QVTcpDataSend::~QVTcpDataSend() {
    delete nameCache;
    delete debugJson;
}

const std::string& QVTcpDataSend::SymbolText(int32_t id) { return nameCache->Get(id); }

bool QVTcpDataSend::writeBinaryToBuffer(QVPacketWriter& packet, std::string& text) {
    return packet.writeString(text);
}

bool QVTcpDataSend::writeBinaryToBufferWithDebug(QVPacketWriter& packet, std::string& text) {
    return writeBinaryToBuffer(packet, text);
}

bool QVTcpDataSend::writeRootNodeData(QVPacketWriter& packet, QVTraceData* trace, std::string& /*hostIp*/,
                                      int64_t accountId, int64_t appId, int64_t instanceId,
                                      std::string& appName, std::string& hostName, int64_t hostId,
                                      int64_t agentId, int64_t period, std::string& userDir,
                                      std::string& processPath, std::string& parentTaskName,
                                      std::string& physicalSip, int64_t processJvmId) {
    QVPacketWriter& p = packet;
    p.writeInt64(agentId);
    p.writeInt64(trace->coll_time);
    p.writeInt32(static_cast<int32_t>(accountId));
    p.writeInt64(hostId);
    p.writeString(appName);
    p.writeString(AGENT_VERSION, sizeof AGENT_VERSION - 1);
    p.writeString(trace->type_from);
    p.writeString(trace->service_type);
    p.writeString(trace->service_name);
    p.writeString(OPER_TYPE, 0);
    p.writeInt64(appId);
    if (trace->trace_id.empty()) trace->trace_id = NewTraceId();
    p.writeString(trace->trace_id);
    p.writeString(trace->span_id_from);
    p.writeInt64(trace->app_id_from);
    p.writeInt64(trace->called_id);
    p.writeInt64(instanceId);
    p.writeInt64(trace->instance_id_from);
    p.writeInt16(0);  // vip_ids
    p.writeString(trace->client_ip);
    p.writeInt32(0);  // cpu
    p.writeInt32(0);  // mem_u
    p.writeInt32(0);  // mem_u_p
    p.writeString(hostName);
    p.writeInt16(0);  // http_header
    p.writeInt16(static_cast<int16_t>(trace->http_code));
    p.writeInt16(static_cast<int16_t>(trace->local_port));
    size_t entries = CappedCount(trace->parameters.size());
    p.writeInt16(static_cast<int16_t>(entries));
    size_t done = 0;
    for (auto it = trace->parameters.begin(); done < entries; ++it, ++done) {
        WriteStrList(p, &it->second, CappedCount(it->second.size()));
        p.writeString(it->first);
    }
    p.writeString(trace->http_method);
    p.writeInt16(static_cast<int16_t>(trace->sampling));
    p.writeString(trace->sip);
    p.writeString(trace->sn);
    p.writeInt16(static_cast<int16_t>(trace->sport));
    p.writeInt16(0);  // trans_ids
    p.writeInt32(static_cast<int32_t>(trace->t_id));
    p.writeString(trace->t_name);
    p.writeString(trace->uri);
    p.writeInt64(trace->resp_time);
    p.writeString(emptyStr, 0);  // custom
    p.writeString(parentTaskName);
    p.writeInt64(period);
    p.writeString(userDir);
    p.writeString(trace->pattern_uri);
    p.writeString(physicalSip);
    p.writeInt64(processJvmId);
    p.writeInt16(0);             // class_trans_ids
    p.writeString(emptyStr, 0);  // busi_trace_id
    p.writeString(emptyStr, 0);  // server_uri
    p.writeString(emptyStr, 0);  // save_policy
    p.writeString(emptyStr, 0);  // method_span_id_from
    p.writeInt32(0);             // pt_id
    p.writeString(emptyStr, 0);  // pt_name
    p.writeString(emptyStr, 0);  // server_span_id
    p.writeString("false", 5);   // method_desc_parse
    p.writeString(trace->user_agent);
    p.writeString(processPath);
    return !p.overflowed();
}

bool QVTcpDataSend::writeRootNodeDataWithDebug(QVPacketWriter& packet, QVTraceData* trace,
                                               std::string& hostIp, int64_t accountId, int64_t appId,
                                               int64_t instanceId, std::string& appName,
                                               std::string& hostName, int64_t hostId, int64_t agentId,
                                               int64_t period, std::string& userDir, std::string& processPath,
                                               std::string& parentTaskName, std::string& physicalSip,
                                               int64_t processJvmId) {
    // The bytes are those of the plain writer (a generated trace_id included), so the collector
    // decodes a debug frame like any other.
    bool ok =
        writeRootNodeData(packet, trace, hostIp, accountId, appId, instanceId, appName, hostName, hostId,
                          agentId, period, userDir, processPath, parentTaskName, physicalSip, processJvmId);
    JsonWriter& w = debugJson->writer;
    w.StartObject();
    JU64(w, "agent_id", agentId);
    JU64(w, "coll_time", trace->coll_time);
    JInt(w, "account_id", static_cast<int32_t>(accountId));
    JU64(w, "host_id", hostId);
    JStr(w, "app_name", appName);
    JStr(w, "agent_version", AGENT_VERSION);
    JStr(w, "type_from", trace->type_from);
    JStr(w, "service_type", trace->service_type);
    JStr(w, "service_name", trace->service_name);
    JStr(w, "oper_type", OPER_TYPE);
    JU64(w, "app_id", appId);
    JStr(w, "trace_id", trace->trace_id);
    JStr(w, "span_id_from", trace->span_id_from);
    JU64(w, "app_id_from", trace->app_id_from);
    JU64(w, "called_id", trace->called_id);
    JU64(w, "instance_id", instanceId);
    JU64(w, "instance_id_from", trace->instance_id_from);
    JEmptyArray(w, "vip_ids");
    JStr(w, "client_ip", trace->client_ip);
    JStr(w, "cpu", "0");
    JStr(w, "mem_u", "0");
    JStr(w, "mem_u_p", "0");
    JStr(w, "host_name", hostName);
    JEmptyArray(w, "http_header");
    JInt(w, "http_code", trace->http_code);
    JInt(w, "local_port", trace->local_port);
    w.Key("parameters");
    w.StartArray();
    size_t entries = CappedCount(trace->parameters.size());
    size_t done = 0;
    for (auto it = trace->parameters.begin(); done < entries; ++it, ++done) {
        w.StartObject();
        JStrArray(w, "values", &it->second, CappedCount(it->second.size()));
        JStr(w, "name", it->first);
        w.EndObject();
    }
    w.EndArray();
    JStr(w, "http_method", trace->http_method);
    JInt(w, "sampling", trace->sampling);
    JStr(w, "sip", trace->sip);
    JStr(w, "sn", trace->sn);
    JInt(w, "sport", trace->sport);
    JEmptyArray(w, "trans_ids");
    JI64(w, "t_id", trace->t_id);
    JStr(w, "t_name", trace->t_name);
    JStr(w, "uri", trace->uri);
    JU64(w, "resp_time", trace->resp_time);
    JStr(w, "custom", emptyStr);
    JStr(w, "parent_task_name", parentTaskName);
    JStr(w, "period", "0");
    JStr(w, "user_dir", userDir);
    JStr(w, "pattern_uri", trace->pattern_uri);
    JStr(w, "physical_sip", physicalSip);
    JI64(w, "process_jvm_id", processJvmId);
    JEmptyArray(w, "class_trans_ids");
    JStr(w, "busi_trace_id", emptyStr);
    JStr(w, "server_uri", emptyStr);
    JStr(w, "save_policy", emptyStr);
    JStr(w, "method_span_id_from", emptyStr);
    JStr(w, "pt_id", "0");
    JStr(w, "pt_name", emptyStr);
    JStr(w, "server_span_id", emptyStr);
    JStr(w, "method_desc_parse", "false");
    JStr(w, "user_agent", trace->user_agent);
    JStr(w, "process_path", processPath);
    w.Key("maps");
    w.StartArray();
    return ok;
}

bool QVTcpDataSend::writeChildNodeData(QVPacketWriter& packet, QVNodeData* node, int32_t pid, int32_t level) {
    QVPacketWriter& p = packet;
    bool exc = node->exception == 1;
    p.writeInt8(exc ? 1 : 0);
    if (exc) {
        p.writeString(node->exception_msg);
        p.writeString(node->exception_stack);
    }
    p.writeString(SymbolText(node->class_name));
    p.writeString(SymbolText(node->method_name));
    p.writeInt32(node->line_number);
    p.writeInt64(node->start_time);
    p.writeInt64(1);  // call_num
    p.writeInt64(node->nid);
    p.writeInt64(pid);
    p.writeInt64(level);
    p.writeString(SymbolText(node->method_desc));
    p.writeInt64(node->wall_time);
    p.writeInt32(0);  // class_method_trans
    p.writeString(negativeStr, 2);
    p.writeInt64(-1);  // async_stack_id
    return !p.overflowed();
}

bool QVTcpDataSend::writeChildNodeDataWithDebug(QVPacketWriter& packet, QVNodeData* node, int32_t pid,
                                                int32_t level) {
    bool ok = writeChildNodeData(packet, node, pid, level);
    JsonWriter& w = debugJson->writer;
    bool exc = node->exception == 1;
    w.StartObject();
    JStr(w, "exception", exc ? "1" : "0");
    if (exc) {
        JStr(w, "exception_msg", node->exception_msg);
        JStr(w, "exception_stack", node->exception_stack);
    }
    JStr(w, "class_name", SymbolText(node->class_name));
    JStr(w, "method_name", SymbolText(node->method_name));
    JInt(w, "line_number", node->line_number);
    JU64(w, "start_time", node->start_time);
    JStr(w, "call_num", "1");
    JI64(w, "nid", node->nid);
    JI64(w, "pid", pid);
    JI64(w, "level", level);
    JStr(w, "method_desc", SymbolText(node->method_desc));
    JDec(w, "wall_time", node->wall_time);
    JStr(w, "class_method_trans", "0");
    JStr(w, "method_span_id", negativeStr);
    JStr(w, "async_stack_id", negativeStr);
    return ok;
}

bool QVTcpDataSend::writeExtinfoBasicData(QVPacketWriter& packet, NodeExtInfo* ext) {
    QVPacketWriter& p = packet;
    p.writeString(ext->service_type);
    p.writeString(ext->service_name);
    p.writeString(ext->oper_type);
    p.writeString(ext->ip);
    p.writeInt16(static_cast<int16_t>(ext->port));
    p.writeString(ext->schema);
    return !p.overflowed();
}

bool QVTcpDataSend::writeExtinfoBasicDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    bool ok = writeExtinfoBasicData(packet, ext);
    JsonWriter& w = debugJson->writer;
    JStr(w, "service_type", ext->service_type);
    JStr(w, "service_name", ext->service_name);
    JStr(w, "oper_type", ext->oper_type);
    JStr(w, "ip", ext->ip);
    JDec(w, "port", ext->port);
    JStr(w, "schema", ext->schema);
    return ok;
}

bool QVTcpDataSend::writeExtinfoSqlData(QVPacketWriter& packet, NodeExtInfo* ext) {
    QVPacketWriter& p = packet;
    const SqlInfo* sql = ext->sql_info;
    p.writeString(sql->dbn);
    WriteStrList(p, sql->ps, ListCount(sql->ps, sql->ps_count));
    WriteStrList(p, sql->pattern_ps, ListCount(sql->pattern_ps, sql->pattern_ps_count));
    return !p.overflowed();
}

bool QVTcpDataSend::writeExtinfoSqlDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    bool ok = writeExtinfoSqlData(packet, ext);
    JsonWriter& w = debugJson->writer;
    const SqlInfo* sql = ext->sql_info;
    JStr(w, "dbn", sql->dbn);
    JStrArray(w, "ps", sql->ps, ListCount(sql->ps, sql->ps_count));
    JStrArray(w, "pattern_ps", sql->pattern_ps, ListCount(sql->pattern_ps, sql->pattern_ps_count));
    return ok;
}

bool QVTcpDataSend::writeExtinfoMQData(QVPacketWriter& packet, NodeExtInfo* ext) {
    QVPacketWriter& p = packet;
    const MQInfo* mq = ext->mq_info;
    p.writeString(mq->uri);
    p.writeString(mq->span_id);
    p.writeInt64(mq->assumed_app_id);
    p.writeInt64(mq->flow);
    return !p.overflowed();
}

bool QVTcpDataSend::writeExtinfoMQDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    bool ok = writeExtinfoMQData(packet, ext);
    JsonWriter& w = debugJson->writer;
    const MQInfo* mq = ext->mq_info;
    JStr(w, "uri", mq->uri);
    JStr(w, "span_id", mq->span_id);
    JI64(w, "assumed_app_id", mq->assumed_app_id);
    JI64(w, "flow", mq->flow);
    return ok;
}

bool QVTcpDataSend::writeExtinfoHttpOrWsData(QVPacketWriter& packet, NodeExtInfo* ext) {
    QVPacketWriter& p = packet;
    const HttpOrWsInfo* h = ext->http_or_ws_info;
    p.writeString(h->uri);
    p.writeString(h->span_id);
    p.writeInt64(h->assumed_app_id);
    return !p.overflowed();
}

bool QVTcpDataSend::writeExtinfoHttpOrWsDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    bool ok = writeExtinfoHttpOrWsData(packet, ext);
    JsonWriter& w = debugJson->writer;
    const HttpOrWsInfo* h = ext->http_or_ws_info;
    JStr(w, "uri", h->uri);
    JStr(w, "span_id", h->span_id);
    JI64(w, "assumed_app_id", h->assumed_app_id);
    return ok;
}

bool QVTcpDataSend::writeExtinfoTaskData(QVPacketWriter& packet, NodeExtInfo* ext) {
    return packet.writeString(ext->task_info->uri);
}

bool QVTcpDataSend::writeExtinfoTaskDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    bool ok = writeExtinfoTaskData(packet, ext);
    JsonWriter& w = debugJson->writer;
    JStr(w, "uri", ext->task_info->uri);
    return ok;
}

void QVTcpDataSend::WriteExtBlock(QVPacketWriter& packet, int8_t tag, NodeExtInfo* ext) {
    if (tag == kNoExt) return;
    writeExtinfoBasicData(packet, ext);
    switch (tag) {
        case kSql: writeExtinfoSqlData(packet, ext); break;
        case kMq: writeExtinfoMQData(packet, ext); break;
        case kHttp: writeExtinfoHttpOrWsData(packet, ext); break;
        case kTask: writeExtinfoTaskData(packet, ext); break;
        default: break;  // an entry record sends the basic block only
    }
}

void QVTcpDataSend::WriteExtBlockWithDebug(QVPacketWriter& packet, int8_t tag, NodeExtInfo* ext) {
    if (tag == kNoExt) return;
    writeExtinfoBasicDataWithDebug(packet, ext);
    switch (tag) {
        case kSql: writeExtinfoSqlDataWithDebug(packet, ext); break;
        case kMq: writeExtinfoMQDataWithDebug(packet, ext); break;
        case kHttp: writeExtinfoHttpOrWsDataWithDebug(packet, ext); break;
        case kTask: writeExtinfoTaskDataWithDebug(packet, ext); break;
        default: break;
    }
}

bool QVTcpDataSend::BuildFrame(QVPacketWriter& p, QVTraceData* trace, const QVIdentitySnapshot& idIn,
                               int64_t appId, int64_t instanceId, bool debug, std::string* json) {
    // The writers take the identity texts by non-const reference but never change them.
    QVIdentitySnapshot& id = const_cast<QVIdentitySnapshot&>(idIn);
    p.reset();
    if (debug) debugJson->Reset();
    nameCache->Refresh();

    p.writeInt8(1);
    p.writeString(javatopic);
    p.writeString(id.hostIp);
    if (debug) {
        writeRootNodeDataWithDebug(p, trace, id.hostIp, id.accountId, appId, instanceId, id.appName,
                                   id.hostName, id.hostId, id.agentId, id.period, id.userDir, id.processPath,
                                   id.parentTaskName, id.physicalSip, id.processJvmId);
    } else {
        writeRootNodeData(p, trace, id.hostIp, id.accountId, appId, instanceId, id.appName, id.hostName,
                          id.hostId, id.agentId, id.period, id.userDir, id.processPath, id.parentTaskName,
                          id.physicalSip, id.processJvmId);
    }
    size_t countAt = p.getPos();
    p.writeInt32(trace->node_count);

    int32_t written = WalkExportedNodes(trace, [&](QVNodeData* node, int32_t pid, int32_t level) {
        if (p.overflowed()) return false;
        ExtTag tag = TagOf(node->ext_info);
        if (debug) {
            writeChildNodeDataWithDebug(p, node, pid, level);
            p.writeInt8(tag);
            WriteExtBlockWithDebug(p, tag, node->ext_info);
            debugJson->writer.EndObject();
        } else {
            writeChildNodeData(p, node, pid, level);
            p.writeInt8(tag);
            WriteExtBlock(p, tag, node->ext_info);
        }
        return true;
    });
    // A reader walks exactly node-count entries, so the count must describe what was written,
    // even when the trace lists an identifier it holds no node for.
    if (written != trace->node_count) p.patchInt32(countAt, written);
    p.writeRaw(kTrailer, sizeof kTrailer);

    if (debug) {
        debugJson->writer.EndArray();
        debugJson->writer.EndObject();
        if (json) json->assign(debugJson->buf.GetString(), debugJson->buf.GetSize());
        debugJson->Reset();
    }
    return !p.overflowed();
}

}  // namespace QUORVELLE
