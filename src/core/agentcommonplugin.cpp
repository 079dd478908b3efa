// What the framework recorders share, and the trace-level setters that belong to no framework.
#include "core/agentcommonplugin.h"

#include "core/quorvellelogger.h"
#include "util/jniToCpp.h"

namespace QUORVELLE {
namespace recorders {

void WriteEntryFields(QVTraceData& trace, EntryFields&& fields) {
    trace.uri = std::move(fields.uri);
    trace.sn = std::move(fields.sn);
    trace.sport = fields.sport;
    trace.local_port = fields.localport;
    trace.http_method = std::move(fields.httpmethod);
    trace.client_ip = std::move(fields.clientip);
    trace.trace_id = std::move(fields.traceId);
    trace.instance_id = fields.instanceId;
    trace.type_from = std::move(fields.typeFrom);
    trace.sampling = fields.sampling;
    trace.app_id_from = fields.appIdFrom;
    trace.instance_id_from = fields.instanceIdFrom;
    trace.called_id = fields.calledId;
    trace.span_id_from = std::move(fields.spanIdFrom);
}

void WritePeer(NodeExtInfo& ext, Peer&& peer) {
    ext.schema = std::move(peer.schema);
    ext.ip = std::move(peer.ip);
    ext.port = peer.port;
}

void RecordServerEntry(const CAgent& agent, NodeExtInfo& top, ServiceName name, EntryFields&& fields) {
    WriteEntryFields(*agent.trace, std::move(fields));
    Describe(agent, *agent.trace, ServiceType::APPLICATION, name);
    Describe(agent, top, ServiceType::APPLICATION, name);
    Ensure(top.entry_info);
}

void RecordHttpExit(const CAgent& agent, NodeExtInfo& top, ServiceName name, Peer&& peer, std::string url,
                    int64_t assumedAppId, std::string spanId) {
    Describe(agent, top, ServiceType::HTTP, name);
    WritePeer(top, std::move(peer));
    HttpOrWsInfo& http = Ensure(top.http_or_ws_info);
    http.uri = std::move(url);
    http.assumed_app_id = assumedAppId;
    http.span_id = std::move(spanId);
}

namespace {
void WriteMqCall(MQInfo& mq, MqCall&& call) {
    mq.uri = std::move(call.uri);
    mq.flow = call.flow;
    mq.span_id = std::move(call.spanId);
    mq.assumed_app_id = call.assumedAppId;
}
}  // namespace

void RecordMqProducer(const CAgent& agent, NodeExtInfo& top, ServiceName name, Peer&& peer, MqCall&& call) {
    Describe(agent, top, ServiceType::MQ, name, OperType::PRODUCER);
    WritePeer(top, std::move(peer));
    WriteMqCall(Ensure(top.mq_info), std::move(call));
}

void RecordMqConsumer(const CAgent& agent, NodeExtInfo& top, ServiceName name, EntryFields&& fields,
                      Peer&& peer, MqCall&& call) {
    // A consumed message enters the application like a request, but names no serving host:
    // `sip` keeps whatever it held.
    WriteEntryFields(*agent.trace, std::move(fields));
    Describe(agent, *agent.trace, ServiceType::MQ, name, OperType::CONSUMER);
    Describe(agent, top, ServiceType::MQ, name, OperType::CONSUMER);
    WritePeer(top, std::move(peer));
    WriteMqCall(Ensure(top.mq_info), std::move(call));
}

jsize ArrayLength(JNIEnv* env, jobjectArray array) {
    // The JNI does not allow a null array here, and to the recorders a null one is an empty one.
    // With an exception pending (an earlier array of the same call ran out of memory) the JNI
    // allows no array access at all, so the array reads as empty.
    if (env == nullptr || array == nullptr || env->ExceptionCheck()) return 0;
    return env->GetArrayLength(array);
}

TextList ReadTexts(JNIEnv* env, jobjectArray array, jsize n) {
    TextList list;
    list.reserve(static_cast<size_t>(n > 0 ? n : 0));
    for (jsize i = 0; i < n; ++i) {
        jobject element = env->GetObjectArrayElement(array, i);
        if (element == nullptr) {
            list.emplace_back();
            continue;
        }
        RecordText text = jstringToText<RecordText>(env, static_cast<jstring>(element));
        env->DeleteLocalRef(element);
        // The VM had no memory for the characters and left an OutOfMemoryError for the Java
        // caller: from here on the JNI forbids every call but the releases, so the texts read
        // so far are all there is.
        if (text.empty() && env->ExceptionCheck()) break;
        list.push_back(std::move(text));
    }
    return list;
}

void ReplaceList(SqlInfo& sql, TextList*& field, TextList* fresh) {
    TextList* old = field;
    TextList* other = &field == &sql.ps ? sql.pattern_ps : sql.ps;
    field = fresh;
    if (old != nullptr && old != other) delete old;
}

namespace {
void RecordSqlList(JNIEnv* env, SqlInfo& sql, TextList*& list, int32_t& count, jobjectArray array,
                   bool nullKeeps) {
    if (array == nullptr && nullKeeps) return;
    const jsize n = ArrayLength(env, array);
    if (n > 0) {
        auto* texts = new TextList(ReadTexts(env, array, n));
        ReplaceList(sql, list, texts);
        count = static_cast<int32_t>(texts->size());  // fewer than n when the VM ran out of memory
        return;
    }
    if (!nullKeeps) ReplaceList(sql, list, nullptr);
    count = 0;
}
}  // namespace

void RecordSqlLists(JNIEnv* env, SqlInfo& sql, jobjectArray patternArray, jobjectArray psArray,
                    bool nullKeeps) {
    RecordSqlList(env, sql, sql.ps, sql.ps_count, psArray, nullKeeps);
    RecordSqlList(env, sql, sql.pattern_ps, sql.pattern_ps_count, patternArray, nullKeeps);
}

SqlInfo& RecordSqlCall(const CAgent& agent, NodeExtInfo& top, ServiceType type, ServiceName name,
                       std::string operType, Peer&& peer, std::string dbn) {
    Describe(agent, top, type, name);
    top.oper_type = std::move(operType);
    WritePeer(top, std::move(peer));
    SqlInfo& sql = Ensure(top.sql_info);
    sql.dbn = std::move(dbn);
    return sql;
}

void RecordNoSqlCommands(JNIEnv* env, SqlInfo& sql, jobjectArray commands) {
    const jsize n = ArrayLength(env, commands);
    if (n <= 0) return;
    auto* list = new TextList(ReadTexts(env, commands, n));
    TextList* oldPs = sql.ps;
    TextList* oldPattern = sql.pattern_ps;
    sql.ps = list;
    sql.pattern_ps = list;
    sql.ps_count = static_cast<int32_t>(list->size());
    sql.pattern_ps_count = sql.ps_count;
    delete oldPs;
    if (oldPattern != oldPs) delete oldPattern;
}

void LogEntered(const char* line) {
    // The note is filtered out at the usual levels; testing first spares the request path the
    // copy of the text that the logger would take only to drop it.
    QVLogger* log = QVLogger::Instance();
    if (log->GetLogType() <= LOG_INFO) log->AppendLogData(LOG_INFO, line);
}

}  // namespace recorders

void CAgent::SetRespCode(int32_t respCode) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("SetRespCode entered");
        trace->http_code = respCode;
    });
}

void CAgent::SetParameters(JNIEnv* env, std::string name, jobjectArray values) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("SetParameters entered");
        trace->parameters.insert_or_assign(
            std::move(name), recorders::ReadTexts(env, values, recorders::ArrayLength(env, values)));
    });
}

}  // namespace QUORVELLE
