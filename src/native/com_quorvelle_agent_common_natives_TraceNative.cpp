// TraceNative: trace control from the Java half. In this release tracing is driven through the
// engine's class interface by the embedding code, so every method accepts its arguments and
// returns at once; setNodeEnter answers false (no node opened) and asynSendFuseState 0.
#include "native/qvnativetable.h"

QV_TRACE_NATIVES(QV_DEFINE_NOOP_NATIVE)
