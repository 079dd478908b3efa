// The route template that matched the entry request (for grouping requests by endpoint).
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::SetApiUrl(std::string pattern_uri) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("SetApiUrl entered");
        trace->pattern_uri = std::move(pattern_uri);
    });
}

}  // namespace QUORVELLE
