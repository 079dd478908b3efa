// Jetty request entry.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {
namespace {

bool AdmitJettyEntry(QVTraceData& trace, const std::string&) {
    // An entry already recorded once for this trace (by WildFly) stands. Jetty itself does not
    // mark it, so each of its calls in a trace overwrites the one before.
    if (trace.entry_recorded) return false;
    trace.pattern_uri.clear();
    // Jetty reports no status of its own; a later SetRespCode corrects it.
    trace.http_code = 200;
    return true;
}

}  // namespace

QV_DEFINE_SERVER_ENTRY_RECORDER(SetJettyPlugin, JETTY, AdmitJettyEntry)

}  // namespace QUORVELLE
