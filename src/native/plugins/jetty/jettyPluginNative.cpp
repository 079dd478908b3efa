// Jetty requests.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

// Forwards the server-entry arguments, in list order, to SetJettyPlugin.
QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_SERVER_ENTRY_NATIVE(setJettyPluginInfo, SetJettyPlugin)
