#ifndef JVMPROBE_PATHCHARSVALIDATOR_H
#define JVMPROBE_PATHCHARSVALIDATOR_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of a URI path (with %XX escapes): 0 valid, -1 invalid. Path is NUL-terminated. */
JNIEXPORT int JNICALL validatePathChars(const char *path);

#ifdef __cplusplus
}
#endif

#endif
