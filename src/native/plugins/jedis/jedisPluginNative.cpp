// Redis commands sent through Jedis.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_NOSQL_NATIVE(setJedisPluginInfo, setJedisPlugin)
