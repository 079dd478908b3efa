// MySQL statements.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_SQL_RECORDER(setMysqlPlugin, MYSQL, "setMysqlPlugin entered ", /*nullKeeps=*/false)

}  // namespace QUORVELLE
