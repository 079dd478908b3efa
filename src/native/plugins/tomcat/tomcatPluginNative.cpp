// Tomcat requests, and the two request facts every servlet-container plugin reports:
// the response code and the request parameters.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

using QUORVELLE::CAgent;

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_SERVER_ENTRY_NATIVE(setTomcatPluginInfo, SetTomcatPlugin)

extern "C" {

JNIEXPORT void JNICALL Java_com_quorvelle_agent_common_natives_PluginNative_setRespCode(JNIEnv* env, jobject,
                                                                                        jint respCode) {
    qvnative::Forward(env, "setRespCode", &CAgent::SetRespCode, respCode);
}

JNIEXPORT void JNICALL Java_com_quorvelle_agent_common_natives_PluginNative_setParameters(
    JNIEnv* env, jobject, jstring name, jobjectArray values) {
    qvnative::ForwardEnv(env, "setParameters", &CAgent::SetParameters, name, values);
}

}  // extern "C"
