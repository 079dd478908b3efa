// Dubbo RPC: a call served (an entry under which the provider's work is traced) and a call made.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

// The served call is recorded twice, on the node on top of the stack and on the trace itself. Both
// are described as an RPC PROVIDER, the one RPC kind under which ParentTakesChildren lets inner
// nodes open when the node is not the root.
void CAgent::SetDubboProviderPlugin(std::string uri, std::string sn, int32_t sport, int32_t localport,
                                    std::string httpmethod, std::string clientip, std::string traceId,
                                    int64_t instanceId, std::string typeFrom, int32_t sampling,
                                    int64_t appIdFrom, int64_t instanceIdFrom, int64_t calledId,
                                    std::string spanIdFrom) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        NodeExtInfo& top = *TopNodeExtInfo();
        recorders::Describe(*this, top, ServiceType::RPC, ServiceName::DUBBO, OperType::PROVIDER);
        top.ip = sn;
        top.port = sport;
        // uri and sn are copied into the node before WriteEntryFields, which is handed both by
        // move; after it their contents could no longer be relied on.
        recorders::Ensure(top.http_or_ws_info).uri = uri;
        recorders::WriteEntryFields(
            *trace, {std::move(uri), std::move(sn), sport, localport, std::move(httpmethod),
                     std::move(clientip), std::move(traceId), instanceId, std::move(typeFrom), sampling,
                     appIdFrom, instanceIdFrom, calledId, std::move(spanIdFrom)});
        recorders::Describe(*this, *trace, ServiceType::RPC, ServiceName::DUBBO, OperType::PROVIDER);
    });
}

// Describes the node and not the trace, because a call made does not change what the trace serves.
// Below the root, ParentTakesChildren treats a CONSUMER RPC as a leaf, so no inner nodes open
// under it.
void CAgent::SetDubboConsumerPlugin(std::string uri, std::string scheme, std::string ip, int32_t port,
                                    std::string spanid, int64_t assumedappid) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        NodeExtInfo& top = *TopNodeExtInfo();
        recorders::Describe(*this, top, ServiceType::RPC, ServiceName::DUBBO, OperType::CONSUMER);
        recorders::WritePeer(top, {std::move(scheme), std::move(ip), port});
        HttpOrWsInfo& call = recorders::Ensure(top.http_or_ws_info);
        call.uri = std::move(uri);
        call.span_id = std::move(spanid);
        call.assumed_app_id = assumedappid;
    });
}

}  // namespace QUORVELLE
