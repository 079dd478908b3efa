#include "core/qvidentitysnapshot.h"

#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "util/comm.h"

namespace QUORVELLE {

QVIdentitySnapshot QVIdentitySnapshot::Take() {
    QVIdentitySnapshot s;
    QVAgentConfig* c = QVAgentAPP::Instance()->getConfig();
    s.hostIp = c->GetHostIP();
    s.hostName = c->GetHostName();
    s.appName = c->GetAppName();
    s.accountId = c->GetAccountID();
    s.hostId = c->GetHostID();
    s.agentId = c->GetAgentID();
    s.period = c->GetPeriod();
    s.userDir = c->GetUserDir();
    s.processPath = c->GetProcessPath();
    s.parentTaskName = c->GetParentTaskName();
    s.physicalSip = c->GetPhysicalSip();
    s.processJvmId = c->GetProcessJvmId();
    return s;
}

int64_t LookupInstanceId(std::map<std::string, int64_t>& ids, const std::string& sip, int32_t localPort) {
    std::string key = sip + std::to_string(localPort);
    int64_t& v = ids[key];
    if (v == 0) v = generateAppID(key);
    return v;
}

}  // namespace QUORVELLE
