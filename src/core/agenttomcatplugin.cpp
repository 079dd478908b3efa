// Tomcat request entry.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {
namespace {

bool AdmitTomcatEntry(QVTraceData& trace, const std::string& sn) {
    recorders::LogEntered("SetTomcatPlugin entered");
    // Tomcat hands in the serving host's name only; it stands for the address as well.
    trace.sip = sn;
    return true;
}

}  // namespace

QV_DEFINE_SERVER_ENTRY_RECORDER(SetTomcatPlugin, TOMCAT, AdmitTomcatEntry)

}  // namespace QUORVELLE
