#pragma once
// The library is built with -fvisibility=hidden: only what carries this mark leaves libjvmprobe.so.
// Engine classes are marked as a whole; bootstrap and JNI functions use JNIEXPORT (same effect).
#define QV_EXPORT __attribute__((visibility("default")))
