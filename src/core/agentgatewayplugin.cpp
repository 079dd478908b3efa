// API gateway: the request it serves, and the HTTP call it forwards it with.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_SERVER_ENTRY_RECORDER(setGatewayApplicationPlugin, GATEWAY, recorders::AdmitEveryEntry)
QV_DEFINE_HTTP_CLIENT_RECORDER(setGatewayHttpPlugin, GATEWAY)

}  // namespace QUORVELLE
