// Redis commands through Lettuce.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_NOSQL_RECORDER(setLettucePlugin, REDIS)

}  // namespace QUORVELLE
