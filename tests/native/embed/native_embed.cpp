// A test-only embedding of the engine: what an embedding product does around the natives. It starts
// the engine, opens and closes traces and nodes on the calling Java thread, and offers an empty
// native with the signature of setTomcatPluginInfo as the cost floor of a JNI call.
// Natives of com.quorvelle.test.Embed.
#include <jni.h>

#include <string>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"

using QUORVELLE::QVAgentAPP;

namespace {

std::string text(JNIEnv* env, jobject s) {
    if (s == nullptr) return std::string();
    const char* chars = env->GetStringUTFChars(static_cast<jstring>(s), nullptr);
    if (chars == nullptr) return std::string();
    std::string out(chars);
    env->ReleaseStringUTFChars(static_cast<jstring>(s), chars);
    return out;
}

}  // namespace

extern "C" {

// keyValues holds configuration keys and values alternately.
JNIEXPORT void JNICALL Java_com_quorvelle_test_Embed_startEngine(JNIEnv* env, jclass, jobjectArray keyValues,
                                                                 jstring logDir, jstring logName) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    app->SetLogfilePath(text(env, logDir));
    app->SetLogfileName(text(env, logName));
    jsize n = keyValues ? env->GetArrayLength(keyValues) : 0;
    for (jsize i = 0; i + 1 < n; i += 2) {
        jobject key = env->GetObjectArrayElement(keyValues, i);
        jobject value = env->GetObjectArrayElement(keyValues, i + 1);
        app->InsertConfigToMap(text(env, key), text(env, value));
        env->DeleteLocalRef(key);
        env->DeleteLocalRef(value);
    }
    app->InitAgent();
}

JNIEXPORT void JNICALL Java_com_quorvelle_test_Embed_openTrace(JNIEnv*, jclass) {
    QVAgentAPP::Instance()->GetTraceData()->SetTraceStart(101, 102, 103);
}

JNIEXPORT jint JNICALL Java_com_quorvelle_test_Embed_openNode(JNIEnv*, jclass, jint methodId) {
    return QVAgentAPP::Instance()->GetTraceData()->SetNodeStart(101, methodId, 103, 0, 0);
}

// Ends the node on top of the stack; ending the root closes the trace and queues it.
JNIEXPORT void JNICALL Java_com_quorvelle_test_Embed_closeNode(JNIEnv*, jclass, jint line) {
    QVAgentAPP::Instance()->GetTraceData()->SetNodeEnd(line, "", "");
}

JNIEXPORT jboolean JNICALL Java_com_quorvelle_test_Embed_traceOpen(JNIEnv*, jclass) {
    return QVAgentAPP::Instance()->GetTraceData()->traceActive ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_quorvelle_test_Embed_emptyTomcatPluginInfo(
    JNIEnv*, jobject, jstring, jstring, jint, jint, jstring, jstring, jstring, jlong, jstring, jint, jlong,
    jlong, jlong, jstring) {}

}  // extern "C"
