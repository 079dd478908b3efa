// Apache HttpClient calls (Feign's native lands here too).
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_HTTP_CLIENT_RECORDER(setHttpClientPlugin, HTTPCLIENT)

}  // namespace QUORVELLE
