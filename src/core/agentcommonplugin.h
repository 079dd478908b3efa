#pragma once
// Pieces the framework recorders share. Internal to the library (hidden): the recorders are the
// CAgent members declared in quorvelleagent.h; these helpers only write records they are handed.
#include <jni.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/quorvelleagent.h"

namespace QUORVELLE {
namespace recorders {

// Recorders run on application threads, called from JNI natives: nothing may unwind into the
// JVM, not even an allocation failure half-way through a record.
template <class Body>
void Guard(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Whether the tracer has a trace open with a node to describe. The stack check only matters to
// callers of the class interface that end a trace by hand; the natives never see it empty.
inline bool Recording(const CAgent& agent) {
    return agent.traceActive && agent.trace != nullptr && !agent.nodeStack.empty();
}

// A row of the tracer's own vocabulary tables (every row is there from construction on).
template <class Key>
const std::string& Text(const std::map<Key, std::string>& table, Key key) {
    static const std::string* const kMissing = new std::string();
    auto row = table.find(key);
    return row == table.end() ? *kMissing : row->second;
}

// Service type and name, and optionally the operation, of a trace or an extension record.
template <class Record>
void Describe(const CAgent& agent, Record& record, ServiceType type, ServiceName name) {
    record.service_type = Text(agent.serviceTypeMap, type);
    record.service_name = Text(agent.serviceNameMap, name);
}
template <class Record>
void Describe(const CAgent& agent, Record& record, ServiceType type, ServiceName name, OperType oper) {
    Describe(agent, record, type, name);
    record.oper_type = Text(agent.operTypeMap, oper);
}

// The sub-record of an extension, created empty the first time it is asked for.
template <class Sub>
Sub& Ensure(Sub*& slot) {
    if (slot == nullptr) slot = new Sub();
    return *slot;
}

// The fourteen trace-level facts that every server and message-consumer entry writes.
struct EntryFields {
    std::string uri;
    std::string sn;
    int32_t sport;
    int32_t localport;
    std::string httpmethod;
    std::string clientip;
    std::string traceId;
    int64_t instanceId;
    std::string typeFrom;
    int32_t sampling;
    int64_t appIdFrom;
    int64_t instanceIdFrom;
    int64_t calledId;
    std::string spanIdFrom;
};
void WriteEntryFields(QVTraceData& trace, EntryFields&& fields);

// The peer of an outgoing call (or of a consumed message), as every exit recorder stores it.
struct Peer {
    std::string schema;
    std::string ip;
    int32_t port;
};
void WritePeer(NodeExtInfo& ext, Peer&& peer);

// Server entries of the APPLICATION kind (Tomcat, Jetty, WildFly, gateway): the entry facts, the
// trace's and the top node's vocabulary, and the top node's entry mark.
void RecordServerEntry(const CAgent& agent, NodeExtInfo& top, ServiceName name, EntryFields&& fields);

// The admission of a server whose entry every call records as it comes (see
// QV_DEFINE_SERVER_ENTRY_RECORDER).
inline bool AdmitEveryEntry(QVTraceData&, const std::string&) { return true; }

// HTTP client calls: the node's peer and the called URL.
void RecordHttpExit(const CAgent& agent, NodeExtInfo& top, ServiceName name, Peer&& peer, std::string url,
                    int64_t assumedAppId, std::string spanId);

// Message queues. Values that only the consumer side carries come with the entry fields.
struct MqCall {
    std::string uri;
    int64_t flow;
    std::string spanId;
    int64_t assumedAppId;
};
void RecordMqProducer(const CAgent& agent, NodeExtInfo& top, ServiceName name, Peer&& peer, MqCall&& call);
void RecordMqConsumer(const CAgent& agent, NodeExtInfo& top, ServiceName name, EntryFields&& fields,
                      Peer&& peer, MqCall&& call);

// What a Java String[] holds. A null array (or a caller without a JNI environment) reads as
// absent, so the caller can apply its own rule for it.
jsize ArrayLength(JNIEnv* env, jobjectArray array);
// The array's first n texts (null elements read as empty texts). Each element's local reference
// is dropped at once: statement batches can be long. Reading stops at an element whose
// characters the VM could not give (exception pending): the list then holds fewer than n.
TextList ReadTexts(JNIEnv* env, jobjectArray array, jsize n);

// Puts `fresh` (may be null) into one list field of a SqlInfo and frees the list it held, unless
// the other field still shares that list (after a NoSQL call on the same node).
void ReplaceList(SqlInfo& sql, TextList*& field, TextList* fresh);

// SQL statement and pattern arrays. A null array is absent for MySQL (`nullKeeps` false: list
// absent, count 0) and leaves the list and count alone for Oracle (`nullKeeps` true), where an
// empty array zeroes only the count.
void RecordSqlLists(JNIEnv* env, SqlInfo& sql, jobjectArray patternArray, jobjectArray psArray,
                    bool nullKeeps);

// SQL and NoSQL calls: vocabulary, the caller's operation text (not a vocabulary text), the
// peer and the database name.
SqlInfo& RecordSqlCall(const CAgent& agent, NodeExtInfo& top, ServiceType type, ServiceName name,
                       std::string operType, Peer&& peer, std::string dbn);

// NoSQL commands: one list of n > 0 texts becomes both `ps` and `pattern_ps`; none leaves both.
void RecordNoSqlCommands(JNIEnv* env, SqlInfo& sql, jobjectArray commands);

// An entry note in the agent log, at the info level.
void LogEntered(const char* line);

}  // namespace recorders
}  // namespace QUORVELLE

// Recorder families whose members differ only in the framework they name. Each expands, inside
// namespace QUORVELLE, to the definitions of the CAgent members it is given. The JNIEnv they
// take is not needed: they read no Java arrays.

// A server entry of the APPLICATION kind. `admit(trace, sn)`, a function of the server's unit,
// runs first inside the guard: it says whether this call's entry is recorded at all (false
// leaves the trace and the node untouched) and adjusts the trace beforehand where the server
// needs it.
#define QV_DEFINE_SERVER_ENTRY_RECORDER(member, NAME, admit)                                           \
    void CAgent::member(std::string uri, std::string sn, int32_t sport, int32_t localport,             \
                        std::string httpmethod, std::string clientip, std::string traceId,             \
                        int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom, \
                        int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom) {            \
        if (!recorders::Recording(*this)) return;                                                      \
        recorders::Guard([&] {                                                                         \
            if (!admit(*trace, sn)) return;                                                            \
            recorders::RecordServerEntry(                                                              \
                *this, *TopNodeExtInfo(), ServiceName::NAME,                                           \
                {std::move(uri), std::move(sn), sport, localport, std::move(httpmethod),               \
                 std::move(clientip), std::move(traceId), instanceId, std::move(typeFrom), sampling,   \
                 appIdFrom, instanceIdFrom, calledId, std::move(spanIdFrom)});                         \
        });                                                                                            \
    }

// An HTTP client call (the node's peer and the called URL).
#define QV_DEFINE_HTTP_CLIENT_RECORDER(member, NAME)                                                    \
    void CAgent::member(JNIEnv* env, std::string ip, int32_t port, std::string schema, std::string url, \
                        int64_t assumed_app_id, std::string span_id) {                                  \
        (void)env;                                                                                      \
        if (!recorders::Recording(*this)) return;                                                       \
        recorders::Guard([&] {                                                                          \
            recorders::RecordHttpExit(*this, *TopNodeExtInfo(), ServiceName::NAME,                      \
                                      {std::move(schema), std::move(ip), port}, std::move(url),         \
                                      assumed_app_id, std::move(span_id));                              \
        });                                                                                             \
    }

// A NoSQL call: its commands are their own patterns, so one list serves as both.
#define QV_DEFINE_NOSQL_RECORDER(member, NAME)                                                           \
    void CAgent::member(JNIEnv* env, jobjectArray ps, std::string ip, int32_t port, std::string db_name, \
                        std::string schema, std::string oper_type) {                                     \
        if (!recorders::Recording(*this)) return;                                                        \
        recorders::Guard([&] {                                                                           \
            SqlInfo& sql = recorders::RecordSqlCall(                                                     \
                *this, *TopNodeExtInfo(), ServiceType::NOSQL, ServiceName::NAME, std::move(oper_type),   \
                {std::move(schema), std::move(ip), port}, std::move(db_name));                           \
            recorders::RecordNoSqlCommands(env, sql, ps);                                                \
        });                                                                                              \
    }

// A SQL call: the statements and their patterns come as two arrays; `nullKeeps` is the
// database's rule for a null one (recorders::RecordSqlLists).
#define QV_DEFINE_SQL_RECORDER(member, NAME, note, nullKeeps)                                        \
    void CAgent::member(JNIEnv* env, jobjectArray pattern_ps, jobjectArray ps_arr, std::string dbn,  \
                        std::string scheme, std::string ip, int32_t port, std::string oper_type) {   \
        if (!recorders::Recording(*this)) return;                                                    \
        recorders::Guard([&] {                                                                       \
            recorders::LogEntered(note);                                                             \
            SqlInfo& sql = recorders::RecordSqlCall(                                                 \
                *this, *TopNodeExtInfo(), ServiceType::SQL, ServiceName::NAME, std::move(oper_type), \
                {std::move(scheme), std::move(ip), port}, std::move(dbn));                           \
            recorders::RecordSqlLists(env, sql, pattern_ps, ps_arr, nullKeeps);                      \
        });                                                                                          \
    }

// A broker's producer (a call that takes no children) and consumer (an entry under which the
// handler's work is traced), with their entry notes.
#define QV_DEFINE_MQ_RECORDERS(producer, consumer, NAME, producerNote, consumerNote)                         \
    void CAgent::producer(JNIEnv* env, std::string spanId, int64_t assumedAppId, std::string uri,            \
                          std::string scheme, std::string ip, int32_t port, int64_t flow) {                  \
        (void)env;                                                                                           \
        if (!recorders::Recording(*this)) return;                                                            \
        recorders::Guard([&] {                                                                               \
            recorders::LogEntered(producerNote);                                                             \
            recorders::RecordMqProducer(*this, *TopNodeExtInfo(), ServiceName::NAME,                         \
                                        {std::move(scheme), std::move(ip), port},                            \
                                        {std::move(uri), flow, std::move(spanId), assumedAppId});            \
        });                                                                                                  \
    }                                                                                                        \
    void CAgent::consumer(JNIEnv* env, std::string sn, int32_t sport, std::string httpMethod,                \
                          int32_t localPort, std::string clientIp, std::string uri, std::string scheme,      \
                          std::string ip, int32_t port, int64_t flow, std::string spanId,                    \
                          int64_t assumedAppId, std::string traceId, std::string typeFrom, int32_t sampling, \
                          int64_t appIdFrom, int64_t instanceIdFrom, int64_t calledId,                       \
                          std::string spanIdFrom, int64_t instanceId) {                                      \
        (void)env;                                                                                           \
        if (!recorders::Recording(*this)) return;                                                            \
        recorders::Guard([&] {                                                                               \
            recorders::LogEntered(consumerNote);                                                             \
            std::string topic = uri;                                                                         \
            recorders::RecordMqConsumer(                                                                     \
                *this, *TopNodeExtInfo(), ServiceName::NAME,                                                 \
                {std::move(uri), std::move(sn), sport, localPort, std::move(httpMethod),                     \
                 std::move(clientIp), std::move(traceId), instanceId, std::move(typeFrom), sampling,         \
                 appIdFrom, instanceIdFrom, calledId, std::move(spanIdFrom)},                                \
                {std::move(scheme), std::move(ip), port},                                                    \
                {std::move(topic), flow, std::move(spanId), assumedAppId});                                  \
        });                                                                                                  \
    }
