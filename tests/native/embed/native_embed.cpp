// A test-only embedding of the engine: what an embedding product does around the natives. It starts
// the engine, opens and closes traces and nodes on the calling Java thread, and offers an empty
// native with the signature of setTomcatPluginInfo as the cost floor of a JNI call.
// Natives of com.quorvelle.test.Embed.
#include <jni.h>

#include <string>

#include "EngineSettings.h"
#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"

using QUORVELLE::QVAgentAPP;

extern "C" {

JNIEXPORT void JNICALL Java_com_quorvelle_test_Embed_startEngine(JNIEnv* env, jclass, jobjectArray keyValues,
                                                                 jstring logDir, jstring logName) {
    sampleembedding::StoreEngineSettings(env, keyValues, logDir, logName);
    QVAgentAPP::Instance()->InitAgent();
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

JNIEXPORT void JNICALL Java_com_quorvelle_test_Embed_emptyTomcatPluginInfo(JNIEnv*, jobject, jstring, jstring,
                                                                           jint, jint, jstring, jstring,
                                                                           jstring, jlong, jstring, jint,
                                                                           jlong, jlong, jlong, jstring) {}

}  // extern "C"
