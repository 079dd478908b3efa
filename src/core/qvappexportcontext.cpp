/*
 * Forwards exporter requests to the hub held in app_, except two: Identity takes a static snapshot
 * and NowMs reads the registration hooks' clock, so neither goes through app_. EngineExportContext
 * wraps the hub's singleton in one shared instance.
 */
#include "core/qvappexportcontext.h"

#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/qvregistrationretry.h"

namespace QUORVELLE {

QVQueueAdmission::Queue& QVAppExportContext::TraceQueue() { return app_.traceQueue; }
QVQueueAdmission& QVAppExportContext::Admission() { return app_.admission; }
int64_t QVAppExportContext::QueueSizeUpperBound() { return app_.QueueSizeUpperBound(); }
std::string QVAppExportContext::ConfigItem(const char* key) { return app_.GetConfigItem(key); }
int32_t QVAppExportContext::SendLimitCount() { return app_.getConfig()->GetSendLimitCount(); }
QVIdentitySnapshot QVAppExportContext::Identity() { return QVIdentitySnapshot::Take(); }
void QVAppExportContext::SetSendFuse(int32_t v) { app_.SetSendFuse(v); }
void QVAppExportContext::SetTcpConnected(bool on) { app_.SetTcpConnected(on); }
bool QVAppExportContext::GetTcpConnected() { return app_.GetTcpConnected(); }
bool QVAppExportContext::RegisterApp(const std::string& sn, int32_t sport) {
    return app_.RegisterApp(sn, sport);
}
int64_t QVAppExportContext::GetAppID() { return app_.GetAppID(); }
int64_t QVAppExportContext::NowMs() { return registrationhooks::NowMs(); }

// Initialisation of a function-local static runs once even if several threads make the first call
// together, so they all get the same object.
QVExportContext& EngineExportContext() {
    // Never destroyed: see the header.
    static QVExportContext* const context = new QVAppExportContext(*QVAgentAPP::Instance());
    return *context;
}

}  // namespace QUORVELLE
