// Redis commands sent through Lettuce.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_NOSQL_NATIVE(setLettucePluginInfo, setLettucePlugin)
