#pragma once
// Identity of the monitored process (host, application, account, agent and task) and a few fixed
// sizing values. Built once inside the application singleton; the embedding code fills the
// identifiers through the setters before InitAgent, the send thread and the recorders read them.
#include <cstdint>
#include <string>
#include <vector>

#include "util/qvexport.h"

namespace QUORVELLE {

class QV_EXPORT QVAgentConfig {
public:
    QVAgentConfig();

    std::string GetHostName();
    void SetAppName(std::string name);
    std::string GetAppName();
    void SetAccountID(int32_t id);
    int32_t GetAccountID();
    void SetHostID(int64_t id);
    int64_t GetHostID();
    void SetAgentID(int64_t id);
    int64_t GetAgentID();
    int32_t GetSendLimitCount();
    int32_t GetLogSize();
    int32_t GetLogCount();
    std::string GetHostIP();
    void SetTaskInfo(int64_t period, std::string userDir, std::string processPath, std::string parentTaskName,
                     int64_t processJvmId, std::string physicalSip, std::string sip, std::string sn);
    int64_t GetPeriod();
    int64_t GetProcessJvmId();
    std::string GetUserDir();
    std::string GetProcessPath();
    std::string GetParentTaskName();
    std::string GetPhysicalSip();
    std::string GetSip();
    std::string GetSn();

private:
    std::string hostName;
    std::string appName;
    int32_t accountId = 0;
    int64_t hostId = 0;
    int32_t sendLimitCount = 20;
    int32_t logSize = 50;
    int32_t logCount = 4;
    int64_t agentId = 0;
    std::string hostIp;
    int64_t period = -1;
    std::string userDir;
    std::string processPath;
    std::string parentTaskName;
    std::string physicalSip;
    int64_t processJvmId = 0;
    std::string sip;
    std::string sn;
};

// The identity values the senders stamp into every trace, in the order a snapshot holds them:
// X(type, member, getter), where `getter` is the QVAgentConfig member that reads the value. The
// record above keeps its own declaration order (its layout is part of the exported class).
#define QV_SENT_IDENTITY_FIELDS(X)                    \
    X(std::string, hostIp, GetHostIP)                 \
    X(std::string, hostName, GetHostName)             \
    X(std::string, appName, GetAppName)               \
    X(int32_t, accountId, GetAccountID)               \
    X(int64_t, hostId, GetHostID)                     \
    X(int64_t, agentId, GetAgentID)                   \
    X(int64_t, period, GetPeriod)                     \
    X(std::string, userDir, GetUserDir)               \
    X(std::string, processPath, GetProcessPath)       \
    X(std::string, parentTaskName, GetParentTaskName) \
    X(std::string, physicalSip, GetPhysicalSip)       \
    X(int64_t, processJvmId, GetProcessJvmId)

// Host-address choice, split so that the route parsing and the prefix matching can be fed
// without touching the host's network. Not exported.
namespace hostip {

// The gateway of the first "default via" line among `lines` (each as read, newline included);
// empty when that line has no third word or no such line exists. Lines of at most 10 characters
// are skipped.
std::string GatewayFromRouteLines(const std::vector<std::string>& lines);

// The prefixes tried in turn for a gateway: everything before its third dot, then everything
// before its second dot (empty when the gateway has fewer than two dots).
void GatewayPrefixes(const std::string& gateway, std::string& threePart, std::string& twoPart);

// The first of `addresses` (dotted IPv4 texts in interface order) that begins with `prefix`, or
// empty. An empty prefix or address never matches.
std::string FirstAddressWithPrefix(const std::vector<std::string>& addresses, const std::string& prefix);

// The address the host identity reports for these route lines and interface addresses.
std::string ChooseHostIp(const std::vector<std::string>& routeLines,
                         const std::vector<std::string>& addresses);

// The IPv4 addresses of the system's interfaces, in the order the system lists them.
std::vector<std::string> InterfaceAddresses();

}  // namespace hostip

}  // namespace QUORVELLE

// The chosen local IPv4 address in dotted form, or empty.
std::string get_real_ip();
// 1 when an interface address beginning with `prefix` was written to `out` (16 bytes), else 0.
int getIfaddrsIp(char* out, const char* prefix);
