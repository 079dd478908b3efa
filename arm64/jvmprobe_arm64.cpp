// libjvmprobe-arm64: the JNI surface of the Java half for arm64 hosts, with nothing behind it.
// Every native accepts its arguments and returns at once (0 where Java expects a result), so the
// Java half links and runs unchanged while nothing is traced. No agent entry point, no engine.
#include "native/qvnativetable.h"

// The JDK's jni_md.h is the generic Linux one; make sure its types have the JNI sizes on AArch64.
static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jboolean) == 1, "JNI types on arm64");

QV_ARM64_NATIVES(QV_DEFINE_NOOP_NATIVE)
