// WildFly request entry.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::SetWildflyPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                              std::string httpmethod, std::string clientip, std::string traceId,
                              int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                              int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom) {
    if (!recorders::Recording(*this)) return;
    // WildFly's request passes through several instrumented layers; only the outermost counts.
    if (trace->entry_recorded) return;
    trace->entry_recorded = true;
    recorders::Guard([&] {
        trace->pattern_uri.clear();
        recorders::RecordServerEntry(
            *this, *TopNodeExtInfo(), ServiceName::WILDFLY,
            {std::move(uri), std::move(sn), sport, localport, std::move(httpmethod), std::move(clientip),
             std::move(traceId), instanceId, std::move(typeFrom), sampling, appIdFrom, instanceIdFrom,
             calledId, std::move(spanIdFrom)});
    });
}

}  // namespace QUORVELLE
