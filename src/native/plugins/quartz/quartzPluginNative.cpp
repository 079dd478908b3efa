// Quartz jobs. The Java side passes the thread name before its id; the recorder takes them
// the other way round.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

using QUORVELLE::CAgent;

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

extern "C" {

JNIEXPORT void JNICALL Java_com_quorvelle_agent_common_natives_PluginNative_setQuartzPluginInfo(
    JNIEnv* env, jobject, jstring uri, jstring traceId, jint sampling, jstring tname, jlong tid) {
    qvnative::Forward(env, "setQuartzPluginInfo", &CAgent::setQuartzPlugin, uri, traceId, sampling, tid,
                      tname);
}

}  // extern "C"
