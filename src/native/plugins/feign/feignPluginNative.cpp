// Calls made through Feign. They are recorded by the HTTP-client recorder, exactly as HttpClient
// calls are; the Feign recorder (setFeignPlugin) is reached only through the engine's class interface.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_HTTP_EXIT_NATIVE(setFeignPluginInfo, setHttpClientPlugin)
