#pragma once
// Trace records, the service vocabularies and the per-thread tracer CAgent.
//
// A trace is built on one application thread by that thread's CAgent, handed whole to the
// application's queue when its root node ends, and read and destroyed on the send thread. The
// records live in their thread's record slabs (core/qvrecordslab.h), so destroying a trace on the
// send thread does not hand each record back to the allocating thread's heap one by one.
// The records hold no locks: the queue hand-over is the only synchronisation.

#include <jni.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/qvrecordslab.h"
#include "util/qvexport.h"

namespace QUORVELLE {

// The numbers are part of the vocabulary; records store the texts (see CAgent::serviceTypeInit).
enum class ServiceType : int32_t {
    NONE = 0,
    APPLICATION = 1,
    SQL = 2,
    NOSQL = 3,
    RPC = 4,
    HTTP = 5,
    WS = 6,
    MQ = 7,
    TASK = 8,
};

enum class ServiceName : int32_t {
    TOMCAT = 0,
    WEBLOGIC = 1,
    WEBSPHERE = 2,
    MYSQL = 3,
    ORACLE = 4,
    SQLSERVER = 5,
    DB2 = 6,
    REDIS = 7,
    MEMCACHED = 8,
    DUBBO = 9,
    THRIFT = 10,
    HTTPCLIENT = 11,
    HTTPURLCONNECTION = 12,
    ASYNCHTTPCLIENT = 13,
    AIX = 14,
    CXF = 15,
    ACTIVEMQ = 16,
    IBMMQ = 17,
    QUARTZ = 18,
    SPRINGSCHEDULE = 19,
    MAIN = 20,
    POSTGRESQL = 21,
    KAFKA = 22,
    ROCKETMQ = 23,
    RABBITMQ = 24,
    GATEWAY = 25,
    JETTY = 26,
    WILDFLY = 27,
    FEIGN = 28,
    ELASTICSEARCH = 29,
};

enum class OperType : int32_t {
    CONSUMER = 0,
    PRODUCER = 1,
    PROVIDER = 2,
};

// A text of a record's list, kept in the building thread's record slabs.
using RecordText = std::basic_string<char, std::char_traits<char>, RecordAllocator<char>>;

// An owned list of texts (statements, patterns, a parameter's values). The list, its array and its
// texts all live in record slabs: a SQL call's lists are most of what a trace holds apart from its
// records, and the send thread that destroys the trace would otherwise give each piece back to
// the allocating thread's heap on its own.
struct QV_EXPORT TextList : std::vector<RecordText, RecordAllocator<RecordText>> {
    using Vector = std::vector<RecordText, RecordAllocator<RecordText>>;
    QV_RECORD_STORAGE
    using Vector::Vector;
    using Vector::operator=;
};

// Statement texts and patterns of a SQL or NoSQL call. A list pointer is null when the list is
// absent. The NoSQL recorders store one list in both fields; it is owned (and freed) once.
struct QV_EXPORT SqlInfo {
    QV_RECORD_STORAGE
    TextList* ps = nullptr;
    TextList* pattern_ps = nullptr;
    int32_t ps_count = 0;
    int32_t pattern_ps_count = 0;
    std::string dbn;

    SqlInfo() = default;
    ~SqlInfo();
    SqlInfo(const SqlInfo&) = delete;
    SqlInfo& operator=(const SqlInfo&) = delete;
};

struct QV_EXPORT HttpOrWsInfo {
    QV_RECORD_STORAGE
    std::string uri;
    std::string span_id;
    int64_t assumed_app_id = 0;
};

struct QV_EXPORT MQInfo {
    QV_RECORD_STORAGE
    std::string uri;
    std::string span_id;
    int64_t assumed_app_id = 0;
    int64_t flow = 0;
};

struct QV_EXPORT EntryInfo {
    QV_RECORD_STORAGE
    std::string uri;
};

struct QV_EXPORT TaskInfo {
    QV_RECORD_STORAGE
    std::string uri;
};

// What a node called or served. Owns its sub-records; when several are present the exporters
// use the first of sql_info, mq_info, http_or_ws_info, entry_info, task_info.
struct QV_EXPORT NodeExtInfo {
    QV_RECORD_STORAGE
    std::string service_type;
    std::string service_name;
    std::string oper_type;
    std::string ip;
    int32_t port = 0;
    std::string schema;
    SqlInfo* sql_info = nullptr;
    HttpOrWsInfo* http_or_ws_info = nullptr;
    MQInfo* mq_info = nullptr;
    EntryInfo* entry_info = nullptr;
    TaskInfo* task_info = nullptr;

    NodeExtInfo() = default;
    ~NodeExtInfo();
    NodeExtInfo(const NodeExtInfo&) = delete;
    NodeExtInfo& operator=(const NodeExtInfo&) = delete;
};

// One opened method call. The three symbol identifiers resolve to texts through the
// application's method-name table.
struct QV_EXPORT QVNodeData {
    QV_RECORD_STORAGE
    bool is_root = false;
    int64_t start_time = 0;
    int32_t method_name = 0;
    int32_t class_name = 0;
    int32_t method_desc = 0;
    int64_t wall_time = 0;
    int32_t exception = 0;
    std::string exception_msg;
    std::string exception_stack;
    int32_t nid = 0;
    int32_t line_number = 0;
    int32_t level = 0;
    NodeExtInfo* ext_info = nullptr;

    QVNodeData() = default;
    ~QVNodeData();
    QVNodeData(const QVNodeData&) = delete;
    QVNodeData& operator=(const QVNodeData&) = delete;
};

// Trace-level facts; each field is named after the key the exporters send it under
// (start_time_us, instance_id and entry_recorded are not sent).
class QV_EXPORT QVBasicData {
public:
    QVBasicData();
    ~QVBasicData();

    std::string sip;
    int32_t local_port = -1;
    std::string sn;
    int32_t sport = 0;
    std::map<std::string, TextList> parameters;
    std::string http_method;
    std::string uri = "tcp/qvcsdk";
    std::string pattern_uri;
    std::string client_ip = "127.0.0.1";
    int64_t coll_time = 0;
    int64_t start_time_us = 0;
    std::string service_type = "APPLICATION";
    std::string service_name = "MAIN";
    std::string oper_type;
    int64_t called_id = -1;
    std::string span_id_from = "-1";
    int64_t app_id_from = -1;
    std::string type_from;
    std::string trace_id;
    int64_t instance_id = 0;
    int64_t instance_id_from = -1;
    int32_t sampling = 0;
    int64_t resp_time = 0;
    int32_t http_code = 0;
    int64_t t_id = 0;
    std::string t_name;
    bool entry_recorded = false;
    std::string user_agent = "defaultUserAgent";
};

// One trace: owns every node in `nodes` (pruned ones included; a null entry is skipped).
// The node with identifier n sits at nodes[n - 1]; `children` maps a parent identifier to the
// identifiers of the kept nodes under it, in the order they ended. Only listed nodes are
// exported, and node_count is the number of listed identifiers.
class QV_EXPORT QVTraceData : public QVBasicData {
public:
    QV_RECORD_STORAGE
    QVTraceData();
    ~QVTraceData();
    QVTraceData(const QVTraceData&) = delete;
    QVTraceData& operator=(const QVTraceData&) = delete;

    std::vector<QVNodeData*> nodes;
    int32_t node_count = 0;
    std::map<int32_t, std::vector<int32_t>> children;
};

// The tracer of one application thread: never shared, never locked. Fields are public so the
// recorders, the natives and the embedding code can read the trace state directly.
class QV_EXPORT CAgent {
public:
    CAgent();
    ~CAgent();
    CAgent(const CAgent&) = delete;
    CAgent& operator=(const CAgent&) = delete;

    // Trace and node operations.
    int32_t SetTraceStart(int64_t classId, int64_t methodId, int64_t signatureId);
    int32_t SetNodeStart(int64_t classId, int64_t methodId, int64_t signatureId, int32_t isRoot,
                         int64_t startTime);
    void SetNodeEnd(int32_t linenumber, std::string exceptionStack, std::string exceptionMsg);
    int32_t SetTraceEnd(int64_t endTime);
    void serviceTypeInit();

    // Server entries.
    void SetTomcatPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                         std::string httpmethod, std::string clientip, std::string traceId,
                         int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                         int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom);
    void SetJettyPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                        std::string httpmethod, std::string clientip, std::string traceId, int64_t instanceId,
                        std::string typeFrom, int32_t sampling, int64_t appIdFrom, int64_t instanceIdFrom,
                        int64_t calledId, std::string spanIdFrom);
    void SetWildflyPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                          std::string httpmethod, std::string clientip, std::string traceId,
                          int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                          int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom);
    void setGatewayApplicationPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                                     std::string httpmethod, std::string clientip, std::string traceId,
                                     int64_t instanceId, std::string typeFrom, int32_t sampling,
                                     int64_t appIdFrom, int64_t instanceIdFrom, int64_t calledId,
                                     std::string spanIdFrom);
    void SetDubboProviderPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                                std::string httpmethod, std::string clientip, std::string traceId,
                                int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                                int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom);

    // Message consumers (entry and call at once).
    void setKafkaConsumerPlugin(JNIEnv* env, std::string sn, int32_t sport, std::string httpMethod,
                                int32_t localPort, std::string clientIp, std::string uri, std::string scheme,
                                std::string ip, int32_t port, int64_t flow, std::string spanId,
                                int64_t assumedAppId, std::string traceId, std::string typeFrom,
                                int32_t sampling, int64_t appIdFrom, int64_t instanceIdFrom, int64_t calledId,
                                std::string spanIdFrom, int64_t instanceId);
    void setRocketMQConsumerPlugin(JNIEnv* env, std::string sn, int32_t sport, std::string httpMethod,
                                   int32_t localPort, std::string clientIp, std::string uri,
                                   std::string scheme, std::string ip, int32_t port, int64_t flow,
                                   std::string spanId, int64_t assumedAppId, std::string traceId,
                                   std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                                   int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom,
                                   int64_t instanceId);
    void setRabbitMQConsumerPlugin(JNIEnv* env, std::string sn, int32_t sport, std::string httpMethod,
                                   int32_t localPort, std::string clientIp, std::string uri,
                                   std::string scheme, std::string ip, int32_t port, int64_t flow,
                                   std::string spanId, int64_t assumedAppId, std::string traceId,
                                   std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                                   int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom,
                                   int64_t instanceId);
    void setActiveMQConsumerPlugin(JNIEnv* env, std::string sn, int32_t sport, std::string httpMethod,
                                   int32_t localPort, std::string clientIp, std::string uri,
                                   std::string scheme, std::string ip, int32_t port, int64_t flow,
                                   std::string spanId, int64_t assumedAppId, std::string traceId,
                                   std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                                   int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom,
                                   int64_t instanceId);

    // Message producers.
    void setKafkaProducerPlugin(JNIEnv* env, std::string spanId, int64_t assumedAppId, std::string uri,
                                std::string scheme, std::string ip, int32_t port, int64_t flow);
    void setRocketMQProducerPlugin(JNIEnv* env, std::string spanId, int64_t assumedAppId, std::string uri,
                                   std::string scheme, std::string ip, int32_t port, int64_t flow);
    void setRabbitMQProducerPlugin(JNIEnv* env, std::string spanId, int64_t assumedAppId, std::string uri,
                                   std::string scheme, std::string ip, int32_t port, int64_t flow);
    void setActiveMQProducerPlugin(JNIEnv* env, std::string spanId, int64_t assumedAppId, std::string uri,
                                   std::string scheme, std::string ip, int32_t port, int64_t flow);

    // HTTP and RPC client calls.
    void setHttpClientPlugin(JNIEnv* env, std::string ip, int32_t port, std::string schema, std::string url,
                             int64_t assumed_app_id, std::string span_id);
    void setHttpUrlConnectionPlugin(JNIEnv* env, std::string ip, int32_t port, std::string schema,
                                    std::string url, int64_t assumed_app_id, std::string span_id);
    void setFeignPlugin(JNIEnv* env, std::string ip, int32_t port, std::string schema, std::string url,
                        int64_t assumed_app_id, std::string span_id);
    void setGatewayHttpPlugin(JNIEnv* env, std::string ip, int32_t port, std::string schema, std::string url,
                              int64_t assumed_app_id, std::string span_id);
    void SetDubboConsumerPlugin(std::string uri, std::string scheme, std::string ip, int32_t port,
                                std::string spanid, int64_t assumedappid);

    // SQL and NoSQL calls.
    void setMysqlPlugin(JNIEnv* env, jobjectArray pattern_ps, jobjectArray ps_arr, std::string dbn,
                        std::string scheme, std::string ip, int32_t port, std::string oper_type);
    void setOraclePlugin(JNIEnv* env, jobjectArray pattern_ps, jobjectArray ps_arr, std::string dbn,
                         std::string scheme, std::string ip, int32_t port, std::string oper_type);
    void setJedisPlugin(JNIEnv* env, jobjectArray ps, std::string ip, int32_t port, std::string db_name,
                        std::string schema, std::string oper_type);
    void setLettucePlugin(JNIEnv* env, jobjectArray ps, std::string ip, int32_t port, std::string db_name,
                          std::string schema, std::string oper_type);
    void setElasticsearchPlugin(JNIEnv* env, jobjectArray ps, std::string ip, int32_t port,
                                std::string db_name, std::string schema, std::string oper_type);

    // Scheduled job.
    void setQuartzPlugin(std::string uri, std::string traceId, int32_t sampling, int64_t tid,
                         std::string tname);

    // Trace-level setters.
    void SetRespCode(int32_t respCode);
    void SetParameters(JNIEnv* env, std::string name, jobjectArray values);
    void SetApiUrl(std::string pattern_uri);
    void setUserAgent(std::string userAgent);

    int64_t nodeCounter;
    bool traceActive;
    bool traceStarted;
    std::map<ServiceType, std::string> serviceTypeMap;
    std::map<ServiceName, std::string> serviceNameMap;
    std::map<OperType, std::string> operTypeMap;
    std::vector<int64_t> nodeStack;  // used as a stack: the root at the front, the top at the back
    QVTraceData* trace;
    int64_t minMethodTime;
    int32_t maxStacks;

private:
    // For the recorders, only while a trace is open (the stack then holds at least the root):
    // the node on top of the stack, and its extension record, created empty when missing.
    QVNodeData* TopNode() const;
    NodeExtInfo* TopNodeExtInfo();
    bool ParentTakesChildren() const;
    void DiscardRoot(int32_t id);
    void CorrectNodeCount();
};

// Seams for tests, not exported from the library: the time source of the node operations
// (swapped to give calls exact durations; nullptr restores the wall clock) and a hook that sees
// every trace just before it is destroyed (nullptr: none).
namespace tracerhooks {
using ClockFn = int64_t (*)();
using TraceDestroyedFn = void (*)(const QVTraceData*);
void SetClock(ClockFn fn);
int64_t Now();
void SetTraceDestroyedHook(TraceDestroyedFn fn);
}  // namespace tracerhooks

}  // namespace QUORVELLE
