// Oracle statements. Unlike MySQL, a null array keeps the list and count an earlier call on the
// same node stored, and an empty array clears only the count.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_SQL_RECORDER(setOraclePlugin, ORACLE, "setOraclePlugin entered ", /*nullKeeps=*/true)

}  // namespace QUORVELLE
