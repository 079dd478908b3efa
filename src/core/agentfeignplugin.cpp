// Feign calls, for embedding code: the Java half's Feign plugin reports through HttpClient.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_HTTP_CLIENT_RECORDER(setFeignPlugin, FEIGN)

}  // namespace QUORVELLE
