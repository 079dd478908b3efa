// The sample embedding: what an application's own native code does to run the trace engine —
// configure it, start it, and drive the calling thread's tracer around the requests it serves.
// The demo and the soak suite load it into a JVM that runs with libjvmprobe as its agent.
#include <jni.h>

#include <string>
#include <vector>

#include "EngineSettings.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/quorvellehttpsend.h"
#include "core/quorvelletcpsend.h"
#include "util/jniToCpp.h"

using QUORVELLE::QVAgentAPP;

extern "C" {

// configure(String[] keyValues, String logDir, String logName): stores every key/value pair
// before the engine starts, since some keys are read only once at start.
JNIEXPORT void JNICALL Java_com_quorvelle_sample_SampleEngine_configure(JNIEnv* env, jclass,
                                                                        jobjectArray keyValues,
                                                                        jstring logDir, jstring logName) {
    sampleembedding::StoreEngineSettings(env, keyValues, logDir, logName);
}

JNIEXPORT void JNICALL Java_com_quorvelle_sample_SampleEngine_setIdentity(JNIEnv*, jclass, jint accountId,
                                                                          jlong hostId, jlong agentId) {
    QUORVELLE::QVAgentConfig* config = QVAgentAPP::Instance()->getConfig();
    config->SetAccountID(accountId);
    config->SetHostID(hostId);
    config->SetAgentID(agentId);
}

JNIEXPORT void JNICALL Java_com_quorvelle_sample_SampleEngine_registerMethod(JNIEnv* env, jclass, jlong id,
                                                                             jstring name) {
    QVAgentAPP::Instance()->InsertMethodNameToMap(id, jstring2string(env, name));
}

JNIEXPORT void JNICALL Java_com_quorvelle_sample_SampleEngine_start(JNIEnv*, jclass) {
    QVAgentAPP::Instance()->InitAgent();
}

JNIEXPORT jint JNICALL Java_com_quorvelle_sample_SampleEngine_traceStart(JNIEnv*, jclass, jlong classId,
                                                                         jlong methodId, jlong signatureId) {
    return QVAgentAPP::Instance()->GetTraceData()->SetTraceStart(classId, methodId, signatureId);
}

JNIEXPORT jint JNICALL Java_com_quorvelle_sample_SampleEngine_nodeStart(JNIEnv*, jclass, jlong classId,
                                                                        jlong methodId, jlong signatureId) {
    return QVAgentAPP::Instance()->GetTraceData()->SetNodeStart(classId, methodId, signatureId, 0, 0);
}

JNIEXPORT void JNICALL Java_com_quorvelle_sample_SampleEngine_nodeEnd(JNIEnv* env, jclass, jint line,
                                                                      jstring exceptionStack,
                                                                      jstring exceptionMsg) {
    QVAgentAPP::Instance()->GetTraceData()->SetNodeEnd(line, jstring2string(env, exceptionStack),
                                                       jstring2string(env, exceptionMsg));
}

// counters(): {collected, waiting in the queue, processed by the exporter, sent, dropped by the
// exporter, dropped at the queue}, for the sample's own accounting of where every trace went.
JNIEXPORT jlongArray JNICALL Java_com_quorvelle_sample_SampleEngine_counters(JNIEnv* env, jclass) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    jlong values[6] = {app->GetCollectCount(),  static_cast<jlong>(app->traceQueue.size_approx()), 0, 0, 0,
                       app->GetQueueDropCount()};
    if (app->IsTcpMode()) {
        values[2] = app->GetTcpSender()->GetProcessDataCount();
        values[3] = app->GetTcpSender()->GetSendDataCount();
        values[4] = app->GetTcpSender()->GetDropDataCount();
    } else {
        values[2] = app->GetHttpSender()->GetProcessDataCount();
        values[3] = app->GetHttpSender()->GetDeliveredTraceCount();
        values[4] = app->GetHttpSender()->GetLostTraceCount();
    }
    jlongArray result = env->NewLongArray(6);
    if (result) env->SetLongArrayRegion(result, 0, 6, values);
    return result;
}

// statusPage(): the six lines the monitor writes into the log every 60 s, as they read now.
JNIEXPORT jobjectArray JNICALL Java_com_quorvelle_sample_SampleEngine_statusPage(JNIEnv* env, jclass) {
    std::vector<std::string> page = QVAgentAPP::Instance()->BuildStatusPage();
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jobjectArray lines = env->NewObjectArray(static_cast<jsize>(page.size()), stringClass, nullptr);
    for (jsize i = 0; lines != nullptr && i < static_cast<jsize>(page.size()); ++i) {
        jstring line = env->NewStringUTF(page[i].c_str());
        env->SetObjectArrayElement(lines, i, line);
        env->DeleteLocalRef(line);
    }
    return lines;
}

}  // extern "C"
