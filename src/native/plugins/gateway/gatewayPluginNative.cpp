// API gateways: the request entering the gateway and the call it routes it to.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_SERVER_ENTRY_NATIVE(setGatewayApplicationInfo, setGatewayApplicationPlugin)
QV_HTTP_EXIT_NATIVE(setGatewayHttpInfo, setGatewayHttpPlugin)
