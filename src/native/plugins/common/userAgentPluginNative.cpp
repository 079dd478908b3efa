// The request's User-Agent header, for any server plugin.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

using QUORVELLE::CAgent;

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

extern "C" {

JNIEXPORT void JNICALL Java_com_quorvelle_agent_common_natives_PluginNative_setUserAgent(JNIEnv* env, jobject,
                                                                                         jstring userAgent) {
    qvnative::Forward(env, "setUserAgent", &CAgent::setUserAgent, userAgent);
}

}  // extern "C"
