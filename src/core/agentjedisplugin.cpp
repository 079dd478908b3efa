// Redis commands through Jedis.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_NOSQL_RECORDER(setJedisPlugin, REDIS)

}  // namespace QUORVELLE
