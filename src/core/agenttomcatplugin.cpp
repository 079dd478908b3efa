// Tomcat request entry.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::SetTomcatPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                             std::string httpmethod, std::string clientip, std::string traceId,
                             int64_t instanceId, std::string typeFrom, int32_t sampling, int64_t appIdFrom,
                             int64_t instanceIdFrom, int64_t calledId, std::string spanIdFrom) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("SetTomcatPlugin entered");
        // Tomcat hands in the serving host's name only; it stands for the address as well.
        trace->sip = sn;
        recorders::RecordServerEntry(
            *this, *TopNodeExtInfo(), ServiceName::TOMCAT,
            {std::move(uri), std::move(sn), sport, localport, std::move(httpmethod), std::move(clientip),
             std::move(traceId), instanceId, std::move(typeFrom), sampling, appIdFrom, instanceIdFrom,
             calledId, std::move(spanIdFrom)});
    });
}

}  // namespace QUORVELLE
