// java.net.HttpURLConnection calls.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_HTTP_CLIENT_RECORDER(setHttpUrlConnectionPlugin, HTTPURLCONNECTION)

}  // namespace QUORVELLE
