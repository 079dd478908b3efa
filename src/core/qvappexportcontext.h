#pragma once
// The exporters' context backed by the engine's hub (QVAgentAPP): every call goes to the hub's
// queue, configuration map, flags and registration task. Same contract as QVExportContext; holds
// no state of its own, so any thread may share one.
#include "core/qvexportcontext.h"

namespace QUORVELLE {

class QVAgentAPP;

class QV_EXPORT QVAppExportContext : public QVExportContext {
public:
    explicit QVAppExportContext(QVAgentAPP& app) : app_(app) {}

    QVQueueAdmission::Queue& TraceQueue() override;
    QVQueueAdmission& Admission() override;
    int64_t QueueSizeUpperBound() override;
    std::string ConfigItem(const char* key) override;
    int32_t SendLimitCount() override;
    QVIdentitySnapshot Identity() override;
    void SetSendFuse(int32_t v) override;
    void SetTcpConnected(bool on) override;
    bool GetTcpConnected() override;
    bool RegisterApp(const std::string& sn, int32_t sport) override;
    int64_t GetAppID() override;
    int64_t NowMs() override;

private:
    QVAgentAPP& app_;
};

}  // namespace QUORVELLE
