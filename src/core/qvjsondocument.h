#pragma once
// The JSON trace document of HTTP mode: one compact object per trace, its method nodes under "maps".
#include <cstdint>
#include <string>

namespace QUORVELLE {

class QVTraceData;

// Renders `trace` into `out` (replaced). Rewrites the `level` of every exported non-root node, as
// the TCP frame does, so both forms report the same tree. `hostIp` is accepted and not used.
void getJsonString(std::string& out, QVTraceData* trace, std::string& hostIp, int32_t accountId, int64_t appId,
                   int64_t instanceId, std::string& appName, std::string& hostName, int64_t hostId,
                   int64_t agentId, int32_t period, std::string& userDir, std::string& processPath,
                   std::string& parentTaskName, std::string& physicalSip, int64_t processJvmId);

}  // namespace QUORVELLE
