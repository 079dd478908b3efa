// Jetty request entry.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::SetJettyPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                            std::string httpmethod, std::string clientip, std::string traceId,
                            int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                            int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom) {
    if (!recorders::Recording(*this)) return;
    // An entry already recorded once for this trace (by WildFly) stands. Jetty itself does not
    // mark it, so each of its calls in a trace overwrites the one before.
    if (trace->entry_recorded) return;
    recorders::Guard([&] {
        trace->pattern_uri.clear();
        // Jetty reports no status of its own; a later SetRespCode corrects it.
        trace->http_code = 200;
        recorders::RecordServerEntry(
            *this, *TopNodeExtInfo(), ServiceName::JETTY,
            {std::move(uri), std::move(sn), sport, localport, std::move(httpmethod), std::move(clientip),
             std::move(traceId), instanceId, std::move(typeFrom), sampling, appIdFrom, instanceIdFrom,
             calledId, std::move(spanIdFrom)});
    });
}

}  // namespace QUORVELLE
