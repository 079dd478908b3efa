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

// Parameter lists shared by several PluginNative methods.
#define QV_SERVER_ENTRY_PARAMS                                                                \
    (JNIEnv*, jobject, jstring /*uri*/, jstring /*sn*/, jint /*sport*/, jint /*localport*/,   \
     jstring /*httpmethod*/, jstring /*clientip*/, jstring /*traceId*/, jlong /*instanceId*/, \
     jstring /*typeFrom*/, jint /*sampling*/, jlong /*appIdFrom*/, jlong /*instanceIdFrom*/,  \
     jlong /*calledId*/, jstring /*spanIdFrom*/)
#define QV_SQL_PARAMS                                                                         \
    (JNIEnv*, jobject, jobjectArray /*pattern_ps*/, jobjectArray /*ps_arr*/, jstring /*dbn*/, \
     jstring /*scheme*/, jstring /*ip*/, jint /*port*/, jstring /*oper_type*/)
#define QV_NOSQL_PARAMS                                                                         \
    (JNIEnv*, jobject, jobjectArray /*ps*/, jstring /*ip*/, jint /*port*/, jstring /*db_name*/, \
     jstring /*schema*/, jstring /*oper_type*/)
#define QV_HTTP_EXIT_PARAMS                                                                \
    (JNIEnv*, jobject, jstring /*ip*/, jint /*port*/, jstring /*schema*/, jstring /*url*/, \
     jlong /*assumed_app_id*/, jstring /*span_id*/)
#define QV_MQ_CONSUMER_PARAMS                                                                               \
    (JNIEnv*, jobject, jstring /*sn*/, jint /*sport*/, jstring /*httpMethod*/, jint /*localPort*/,          \
     jstring /*clientIp*/, jstring /*uri*/, jstring /*scheme*/, jstring /*ip*/, jint /*port*/,              \
     jlong /*flow*/, jstring /*spanId*/, jlong /*assumedAppId*/, jstring /*traceId*/, jstring /*typeFrom*/, \
     jint /*sampling*/, jlong /*appIdFrom*/, jlong /*instanceIdFrom*/, jlong /*calledId*/,                  \
     jstring /*spanIdFrom*/, jlong /*instanceId*/)
#define QV_MQ_PRODUCER_PARAMS                                                                           \
    (JNIEnv*, jobject, jstring /*spanId*/, jlong /*assumedAppId*/, jstring /*uri*/, jstring /*scheme*/, \
     jstring /*ip*/, jint /*port*/, jlong /*flow*/)

#define QV_PLUGIN_NATIVES(X)                                                                         \
    X(PluginNative, void, setApiUrlPluginInfo, (JNIEnv*, jobject, jstring /*pattern_uri*/))          \
    X(PluginNative, void, setUserAgent, (JNIEnv*, jobject, jstring /*userAgent*/))                   \
    X(PluginNative, void, setRespCode, (JNIEnv*, jobject, jint /*respCode*/))                        \
    X(PluginNative, void, setTomcatPluginInfo, QV_SERVER_ENTRY_PARAMS)                               \
    X(PluginNative, void, setJettyPluginInfo, QV_SERVER_ENTRY_PARAMS)                                \
    X(PluginNative, void, setWildflyPluginInfo, QV_SERVER_ENTRY_PARAMS)                              \
    X(PluginNative, void, setDubboProviderPluginInfo, QV_SERVER_ENTRY_PARAMS)                        \
    X(PluginNative, void, setGatewayApplicationInfo, QV_SERVER_ENTRY_PARAMS)                         \
    X(PluginNative, void, setParameters, (JNIEnv*, jobject, jstring /*name*/, jobjectArray))         \
    X(PluginNative, void, setDubboConsumerPluginInfo,                                                \
      (JNIEnv*, jobject, jstring /*uri*/, jstring /*scheme*/, jstring /*ip*/, jint /*port*/,         \
       jstring /*spanid*/, jlong /*assumedappid*/))                                                  \
    X(PluginNative, void, setMysqlPluginInfo, QV_SQL_PARAMS)                                         \
    X(PluginNative, void, setOraclePluginInfo, QV_SQL_PARAMS)                                        \
    X(PluginNative, void, setJedisPluginInfo, QV_NOSQL_PARAMS)                                       \
    X(PluginNative, void, setLettucePluginInfo, QV_NOSQL_PARAMS)                                     \
    X(PluginNative, void, setElasticsearchPluginInfo, QV_NOSQL_PARAMS)                               \
    X(PluginNative, void, setHttpClientPluginInfo, QV_HTTP_EXIT_PARAMS)                              \
    X(PluginNative, void, setHttpUrlConnectionPluginInfo, QV_HTTP_EXIT_PARAMS)                       \
    X(PluginNative, void, setFeignPluginInfo, QV_HTTP_EXIT_PARAMS)                                   \
    X(PluginNative, void, setGatewayHttpInfo, QV_HTTP_EXIT_PARAMS)                                   \
    X(PluginNative, void, setKafkaConsumerInfo, QV_MQ_CONSUMER_PARAMS)                               \
    X(PluginNative, void, setRocketMQConsumerInfo, QV_MQ_CONSUMER_PARAMS)                            \
    X(PluginNative, void, setRabbitMQConsumerInfo, QV_MQ_CONSUMER_PARAMS)                            \
    X(PluginNative, void, setActiveMQConsumerInfo, QV_MQ_CONSUMER_PARAMS)                            \
    X(PluginNative, void, setKafkaProducerInfo, QV_MQ_PRODUCER_PARAMS)                               \
    X(PluginNative, void, setRocketMQProducerInfo, QV_MQ_PRODUCER_PARAMS)                            \
    X(PluginNative, void, setRabbitMQProducerInfo, QV_MQ_PRODUCER_PARAMS)                            \
    X(PluginNative, void, setActiveMQProducerInfo, QV_MQ_PRODUCER_PARAMS)                            \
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
