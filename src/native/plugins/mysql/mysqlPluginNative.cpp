// MySQL statements, with their patterns and texts as Java string arrays.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_SQL_NATIVE(setMysqlPluginInfo, setMysqlPlugin)
