// API gateway: the request it serves, and the HTTP call it forwards it with.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::setGatewayApplicationPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                                         std::string httpmethod, std::string clientip, std::string traceId,
                                         int64_t instanceId, std::string typeFrom, int32_t sampling,
                                         int64_t appIdFrom, int64_t instanceIdFrom, int64_t calledId,
                                         std::string spanIdFrom) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::RecordServerEntry(
            *this, *TopNodeExtInfo(), ServiceName::GATEWAY,
            {std::move(uri), std::move(sn), sport, localport, std::move(httpmethod), std::move(clientip),
             std::move(traceId), instanceId, std::move(typeFrom), sampling, appIdFrom, instanceIdFrom,
             calledId, std::move(spanIdFrom)});
    });
}

QV_DEFINE_HTTP_CLIENT_RECORDER(setGatewayHttpPlugin, GATEWAY)

}  // namespace QUORVELLE
