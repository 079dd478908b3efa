// Calls made through Apache HttpClient.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_HTTP_EXIT_NATIVE(setHttpClientPluginInfo, setHttpClientPlugin)
