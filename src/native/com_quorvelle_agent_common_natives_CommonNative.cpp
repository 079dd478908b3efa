// CommonNative: symbol names, configuration items and log lines from the Java half. In this release
// the engine is configured by the embedding code only, so every method accepts its arguments and
// returns at once.
#include "native/qvnativetable.h"

QV_COMMON_NATIVES(QV_DEFINE_NOOP_NATIVE)
