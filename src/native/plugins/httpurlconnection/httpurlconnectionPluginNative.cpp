// Calls made through java.net.HttpURLConnection.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

// Forwards the Java half's arguments, with the JNIEnv* first, to setHttpUrlConnectionPlugin.
QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_HTTP_EXIT_NATIVE(setHttpUrlConnectionPluginInfo, setHttpUrlConnectionPlugin)
