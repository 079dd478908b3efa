#pragma once
// The JSON trace document of HTTP mode: one compact object per trace, its method nodes under "maps".
#include <cstddef>
#include <cstdint>
#include <string>

namespace QUORVELLE {

class QVTraceData;
class MethodTextCache;

// Renders `trace` into `out` (replaced). Rewrites the `level` of every exported non-root node, as
// the TCP frame does, so both forms report the same tree. `hostIp` is accepted and not used.
void getJsonString(std::string& out, QVTraceData* trace, std::string& hostIp, int32_t accountId,
                   int64_t appId, int64_t instanceId, std::string& appName, std::string& hostName,
                   int64_t hostId, int64_t agentId, int32_t period, std::string& userDir,
                   std::string& processPath, std::string& parentTaskName, std::string& physicalSip,
                   int64_t processJvmId);

// The same document appended to `out` (its size grows past the document: the bytes written end at
// the returned offset, and what lies beyond it is scratch for the next append), symbol texts through
// `names` (refreshed by the caller). The HTTP exporter renders straight into its batch this way.
size_t AppendJsonDocument(std::string& out, size_t at, QVTraceData* trace, int32_t accountId, int64_t appId,
                          int64_t instanceId, const std::string& appName, const std::string& hostName,
                          int64_t hostId, int64_t agentId, int32_t period, const std::string& userDir,
                          const std::string& processPath, const std::string& parentTaskName,
                          const std::string& physicalSip, int64_t processJvmId, MethodTextCache& names);

}  // namespace QUORVELLE
