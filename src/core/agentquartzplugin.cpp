// Quartz job runs: a trace of its own, served by this host rather than by a caller.
#include "core/agentcommonplugin.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"

namespace QUORVELLE {

void CAgent::setQuartzPlugin(std::string uri, std::string traceId, int32_t sampling, int64_t tid,
                             std::string tname) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("SetQuartzPlugin entered");
        NodeExtInfo& top = *TopNodeExtInfo();
        // The first run recorded on a node names it; a later one only updates the trace.
        if (top.task_info == nullptr) recorders::Ensure(top.task_info).uri = uri;
        recorders::Describe(*this, top, ServiceType::TASK, ServiceName::QUARTZ);

        trace->uri = std::move(uri);
        trace->trace_id = std::move(traceId);
        trace->sampling = sampling;
        trace->t_id = tid;
        trace->t_name = std::move(tname);
        trace->pattern_uri.clear();
        recorders::Describe(*this, *trace, ServiceType::TASK, ServiceName::QUARTZ);
        if (QVAgentConfig* config = QVAgentAPP::Instance()->getConfig()) {
            trace->sip = config->GetSip();
            trace->sn = config->GetSn();
        }
    });
}

}  // namespace QUORVELLE
