// The URI pattern a web framework matched the request to.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

using QUORVELLE::CAgent;

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

extern "C" {

JNIEXPORT void JNICALL Java_com_quorvelle_agent_common_natives_PluginNative_setApiUrlPluginInfo(
    JNIEnv* env, jobject, jstring pattern_uri) {
    qvnative::Forward(env, "setApiUrlPluginInfo", &CAgent::SetApiUrl, pattern_uri);
}

}  // extern "C"
