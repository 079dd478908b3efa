// The entry request's User-Agent header.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::setUserAgent(std::string userAgent) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] { trace->user_agent = std::move(userAgent); });
}

}  // namespace QUORVELLE
