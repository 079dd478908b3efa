#pragma once
// The native methods of com.quorvelle.agent.common.natives.{TraceNative,CommonNative,PluginNative}
// as one table, shared by the x86-64 library, the arm64 library and the tests that call them.
//
// Each row is X(class, result, method, (parameter types)); the JVM binds
// Java_com_quorvelle_agent_common_natives_<class>_<method> by name, so there is no overload suffix.
// Declaring every native from this table in each unit makes a definition whose parameters differ
// from the Java declaration a compile error (two C-linkage functions may not differ in type).
// The export lists are expanded from this table too (cmake/NativeNames.cmake, which needs only the
// names and so leaves the JNI types out).
#ifndef QV_NATIVE_NAMES_ONLY
#include <jni.h>
#endif

#define QV_NATIVE_NAME(cls, method) Java_com_quorvelle_agent_common_natives_##cls##_##method

#define QV_TRACE_NATIVES(X)                                                                               \
    X(TraceNative, void, initAgent, (JNIEnv*, jobject))                                                   \
    X(TraceNative, void, asynFuseState, (JNIEnv*, jobject, jboolean /*isfuse*/))                          \
    X(TraceNative, jint, asynSendFuseState, (JNIEnv*, jobject))                                           \
    X(TraceNative, void, setAgentID, (JNIEnv*, jobject, jlong /*agentid*/))                               \
    X(TraceNative, void, setHostID, (JNIEnv*, jobject, jlong /*hostid*/))                                 \
    X(TraceNative, void, setAccountID, (JNIEnv*, jobject, jlong /*accountid*/))                           \
    X(TraceNative, void, setAppInfo, (JNIEnv*, jobject, jstring /*appname*/, jlong))                      \
    X(TraceNative, void, setSampling, (JNIEnv*, jobject, jlong /*samp*/))                                 \
    X(TraceNative, jboolean, setNodeEnter,                                                                \
      (JNIEnv*, jobject, jbyteArray /*classname*/, jbyteArray /*methodname*/, jint /*classlength*/,       \
       jint /*methodlength*/, jint /*classId*/, jint /*methodId*/, jint /*signatureId*/, jint /*flag*/))  \
    X(TraceNative, void, setNodeReturn,                                                                   \
      (JNIEnv*, jobject, jbyteArray /*classname*/, jbyteArray /*methodname*/, jint /*classId*/,           \
       jint /*methodId*/, jint /*classlength*/, jint /*methodlength*/, jint /*linenumber*/))              \
    X(TraceNative, void, setNodeException,                                                                \
      (JNIEnv*, jobject, jstring /*exceptionStack*/, jlong, jstring /*exceptionMsg*/, jlong))             \
    X(TraceNative, void, setTaskInfo,                                                                     \
      (JNIEnv*, jobject, jlong /*period*/, jstring /*user_dir*/, jstring /*process_path*/,                \
       jstring /*parent_task_name*/, jlong /*process_jvm_id*/, jstring /*physical_sip*/, jstring /*sip*/, \
       jstring /*sn*/))

#define QV_COMMON_NATIVES(X)                                                                      \
    X(CommonNative, void, setSymbolIdToMap,                                                       \
      (JNIEnv*, jobject, jlong /*symbolId*/, jstring /*symbolName*/, jlong /*symbolNameLength*/)) \
    X(CommonNative, void, setConfigItem, (JNIEnv*, jobject, jstring /*key*/, jstring /*value*/))  \
    X(CommonNative, void, printTraceLog, (JNIEnv*, jobject, jstring /*log*/))                     \
    X(CommonNative, void, printDebugLog, (JNIEnv*, jobject, jstring /*log*/))                     \
    X(CommonNative, void, printInfoLog, (JNIEnv*, jobject, jstring /*log*/))                      \
    X(CommonNative, void, printWarnLog, (JNIEnv*, jobject, jstring /*log*/))                      \
    X(CommonNative, void, printErrorLog, (JNIEnv*, jobject, jstring /*log*/))                     \
    X(CommonNative, void, printMonitorLog, (JNIEnv*, jobject, jstring /*log*/))                   \
    X(CommonNative, void, setLogPath, (JNIEnv*, jobject, jstring /*logpath*/, jlong /*length*/))  \
    X(CommonNative, void, setLogFileName,                                                         \
      (JNIEnv*, jobject, jstring /*logfilename*/, jlong /*logfilenamelength*/))

// Parameter lists shared by several PluginNative methods, after the JNIEnv* and the jobject:
// P(type, name) for each parameter, so that the rows below (the types) and the natives that
// forward them (native/qvnativecall.h: the declarations and the names) expand one list.
#define QV_SERVER_ENTRY_PARAMS(P) \
    P(jstring, uri)               \
    P(jstring, sn)                \
    P(jint, sport)                \
    P(jint, localport)            \
    P(jstring, httpmethod)        \
    P(jstring, clientip)          \
    P(jstring, traceId)           \
    P(jlong, instanceId)          \
    P(jstring, typeFrom)          \
    P(jint, sampling)             \
    P(jlong, appIdFrom)           \
    P(jlong, instanceIdFrom)      \
    P(jlong, calledId)            \
    P(jstring, spanIdFrom)
// The pattern array first, the statement array second, as the Java side passes them.
#define QV_SQL_PARAMS(P)        \
    P(jobjectArray, pattern_ps) \
    P(jobjectArray, ps_arr)     \
    P(jstring, dbn)             \
    P(jstring, scheme)          \
    P(jstring, ip)              \
    P(jint, port)               \
    P(jstring, oper_type)
#define QV_NOSQL_PARAMS(P) \
    P(jobjectArray, ps)    \
    P(jstring, ip)         \
    P(jint, port)          \
    P(jstring, db_name)    \
    P(jstring, schema)     \
    P(jstring, oper_type)
#define QV_HTTP_EXIT_PARAMS(P) \
    P(jstring, ip)             \
    P(jint, port)              \
    P(jstring, schema)         \
    P(jstring, url)            \
    P(jlong, assumed_app_id)   \
    P(jstring, span_id)
#define QV_MQ_CONSUMER_PARAMS(P) \
    P(jstring, sn)               \
    P(jint, sport)               \
    P(jstring, httpMethod)       \
    P(jint, localPort)           \
    P(jstring, clientIp)         \
    P(jstring, uri)              \
    P(jstring, scheme)           \
    P(jstring, ip)               \
    P(jint, port)                \
    P(jlong, flow)               \
    P(jstring, spanId)           \
    P(jlong, assumedAppId)       \
    P(jstring, traceId)          \
    P(jstring, typeFrom)         \
    P(jint, sampling)            \
    P(jlong, appIdFrom)          \
    P(jlong, instanceIdFrom)     \
    P(jlong, calledId)           \
    P(jstring, spanIdFrom)       \
    P(jlong, instanceId)
#define QV_MQ_PRODUCER_PARAMS(P) \
    P(jstring, spanId)           \
    P(jlong, assumedAppId)       \
    P(jstring, uri)              \
    P(jstring, scheme)           \
    P(jstring, ip)               \
    P(jint, port)                \
    P(jlong, flow)

// A shared list's parameters as types, as declarations or as names, each after a comma (the list
// follows the JNIEnv* and the jobject, or whatever comes before it).
// NOLINTBEGIN(bugprone-macro-parentheses): `type` is a type name, which parentheses would break.
#define QV_PARAM_TYPE(type, name) , type
#define QV_PARAM_DECL(type, name) , type name
#define QV_PARAM_NAME(type, name) , name
// NOLINTEND(bugprone-macro-parentheses)
#define QV_SHARED_PARAMS(list) (JNIEnv*, jobject list(QV_PARAM_TYPE))

#define QV_PLUGIN_NATIVES(X)                                                                         \
    X(PluginNative, void, setApiUrlPluginInfo, (JNIEnv*, jobject, jstring /*pattern_uri*/))          \
    X(PluginNative, void, setUserAgent, (JNIEnv*, jobject, jstring /*userAgent*/))                   \
    X(PluginNative, void, setRespCode, (JNIEnv*, jobject, jint /*respCode*/))                        \
    X(PluginNative, void, setTomcatPluginInfo, QV_SHARED_PARAMS(QV_SERVER_ENTRY_PARAMS))             \
    X(PluginNative, void, setJettyPluginInfo, QV_SHARED_PARAMS(QV_SERVER_ENTRY_PARAMS))              \
    X(PluginNative, void, setWildflyPluginInfo, QV_SHARED_PARAMS(QV_SERVER_ENTRY_PARAMS))            \
    X(PluginNative, void, setDubboProviderPluginInfo, QV_SHARED_PARAMS(QV_SERVER_ENTRY_PARAMS))      \
    X(PluginNative, void, setGatewayApplicationInfo, QV_SHARED_PARAMS(QV_SERVER_ENTRY_PARAMS))       \
    X(PluginNative, void, setParameters, (JNIEnv*, jobject, jstring /*name*/, jobjectArray))         \
    X(PluginNative, void, setDubboConsumerPluginInfo,                                                \
      (JNIEnv*, jobject, jstring /*uri*/, jstring /*scheme*/, jstring /*ip*/, jint /*port*/,         \
       jstring /*spanid*/, jlong /*assumedappid*/))                                                  \
    X(PluginNative, void, setMysqlPluginInfo, QV_SHARED_PARAMS(QV_SQL_PARAMS))                       \
    X(PluginNative, void, setOraclePluginInfo, QV_SHARED_PARAMS(QV_SQL_PARAMS))                      \
    X(PluginNative, void, setJedisPluginInfo, QV_SHARED_PARAMS(QV_NOSQL_PARAMS))                     \
    X(PluginNative, void, setLettucePluginInfo, QV_SHARED_PARAMS(QV_NOSQL_PARAMS))                   \
    X(PluginNative, void, setElasticsearchPluginInfo, QV_SHARED_PARAMS(QV_NOSQL_PARAMS))             \
    X(PluginNative, void, setHttpClientPluginInfo, QV_SHARED_PARAMS(QV_HTTP_EXIT_PARAMS))            \
    X(PluginNative, void, setHttpUrlConnectionPluginInfo, QV_SHARED_PARAMS(QV_HTTP_EXIT_PARAMS))     \
    X(PluginNative, void, setFeignPluginInfo, QV_SHARED_PARAMS(QV_HTTP_EXIT_PARAMS))                 \
    X(PluginNative, void, setGatewayHttpInfo, QV_SHARED_PARAMS(QV_HTTP_EXIT_PARAMS))                 \
    X(PluginNative, void, setKafkaConsumerInfo, QV_SHARED_PARAMS(QV_MQ_CONSUMER_PARAMS))             \
    X(PluginNative, void, setRocketMQConsumerInfo, QV_SHARED_PARAMS(QV_MQ_CONSUMER_PARAMS))          \
    X(PluginNative, void, setRabbitMQConsumerInfo, QV_SHARED_PARAMS(QV_MQ_CONSUMER_PARAMS))          \
    X(PluginNative, void, setActiveMQConsumerInfo, QV_SHARED_PARAMS(QV_MQ_CONSUMER_PARAMS))          \
    X(PluginNative, void, setKafkaProducerInfo, QV_SHARED_PARAMS(QV_MQ_PRODUCER_PARAMS))             \
    X(PluginNative, void, setRocketMQProducerInfo, QV_SHARED_PARAMS(QV_MQ_PRODUCER_PARAMS))          \
    X(PluginNative, void, setRabbitMQProducerInfo, QV_SHARED_PARAMS(QV_MQ_PRODUCER_PARAMS))          \
    X(PluginNative, void, setActiveMQProducerInfo, QV_SHARED_PARAMS(QV_MQ_PRODUCER_PARAMS))          \
    X(PluginNative, void, setQuartzPluginInfo,                                                       \
      (JNIEnv*, jobject, jstring /*uri*/, jstring /*traceId*/, jint /*sampling*/, jstring /*tname*/, \
       jlong /*tid*/))

// The SSL-socket methods exist only in the arm64 build.
#define QV_ARM64_ONLY_NATIVES(X)                                                             \
    X(TraceNative, void, setSslSocketWriter,                                                 \
      (JNIEnv*, jobject, jbyteArray /*message*/, jint /*len*/, jint /*fd*/))                 \
    X(TraceNative, void, setSslSocketRead,                                                   \
      (JNIEnv*, jobject, jbyteArray /*message*/, jint /*len*/, jint /*fd*/))                 \
    X(PluginNative, void, setSslSocketWriter, (JNIEnv*, jobject, jint /*len*/, jint /*fd*/)) \
    X(PluginNative, void, setSslSocketRead, (JNIEnv*, jobject, jint /*len*/, jint /*fd*/))

#define QV_X86_64_NATIVES(X) QV_TRACE_NATIVES(X) QV_COMMON_NATIVES(X) QV_PLUGIN_NATIVES(X)
#define QV_ARM64_NATIVES(X) QV_X86_64_NATIVES(X) QV_ARM64_ONLY_NATIVES(X)

// `result` and `params` are a type and a parameter list, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QV_DECLARE_NATIVE(cls, result, method, params) \
    extern "C" JNIEXPORT result JNICALL QV_NATIVE_NAME(cls, method) params;

// A native that accepts its arguments and does nothing; `result()` is 0 (false) or void.
#define QV_DEFINE_NOOP_NATIVE(cls, result, method, params) \
    extern "C" JNIEXPORT result JNICALL QV_NATIVE_NAME(cls, method) params { return result(); }
// NOLINTEND(bugprone-macro-parentheses)
