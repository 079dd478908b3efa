#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "util/qvexport.h"

namespace QUORVELLE {

// Values of the identity record, read once per send cycle and stamped into every frame of it.
struct QV_EXPORT QVIdentitySnapshot {
    std::string hostIp;
    std::string hostName;
    std::string appName;
    int32_t accountId = 0;
    int64_t hostId = 0;
    int64_t agentId = 0;
    int64_t period = 0;
    std::string userDir;
    std::string processPath;
    std::string parentTaskName;
    std::string physicalSip;
    int64_t processJvmId = 0;

    // Reads the application's identity record.
    static QVIdentitySnapshot Take();
};

// Instance identifier of a serving address (sip text followed by local_port in decimal), derived once
// per address and remembered in `ids`.
QV_EXPORT int64_t LookupInstanceId(std::map<std::string, int64_t>& ids, const std::string& sip,
                                   int32_t localPort);

}  // namespace QUORVELLE
