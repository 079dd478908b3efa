// Dubbo: a provider serving a call (entry) and a consumer making one (exit).
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

using QUORVELLE::CAgent;

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_SERVER_ENTRY_NATIVE(setDubboProviderPluginInfo, SetDubboProviderPlugin)

extern "C" {

JNIEXPORT void JNICALL Java_com_quorvelle_agent_common_natives_PluginNative_setDubboConsumerPluginInfo(
    JNIEnv* env, jobject, jstring uri, jstring scheme, jstring ip, jint port, jstring spanid,
    jlong assumedappid) {
    qvnative::Forward(env, "setDubboConsumerPluginInfo", &CAgent::SetDubboConsumerPlugin, uri, scheme, ip,
                      port, spanid, assumedappid);
}

}  // extern "C"
