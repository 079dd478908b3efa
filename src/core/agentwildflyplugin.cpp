// WildFly request entry.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {
namespace {

bool AdmitWildflyEntry(QVTraceData& trace, const std::string&) {
    // WildFly's request passes through several instrumented layers; only the outermost counts.
    if (trace.entry_recorded) return false;
    trace.entry_recorded = true;
    trace.pattern_uri.clear();
    return true;
}

}  // namespace

QV_DEFINE_SERVER_ENTRY_RECORDER(SetWildflyPlugin, WILDFLY, AdmitWildflyEntry)

}  // namespace QUORVELLE
