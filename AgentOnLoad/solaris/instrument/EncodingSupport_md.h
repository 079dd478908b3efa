#ifndef JVMPROBE_ENCODINGSUPPORT_MD_H
#define JVMPROBE_ENCODINGSUPPORT_MD_H

/* UTF-8 to the platform's character encoding (the codeset of the environment's locale). */

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Converts utf8_len bytes into platform_str (capacity platform_len, terminator included).
 * Answers the bytes written without the terminator, or -1 when the text does not fit or cannot
 * be converted. Null pointers or a negative length are caller errors and end the process.
 * The name is spelt so on purpose (callers link against it).
 */
JNIEXPORT int JNICALL convertUft8ToPlatformString(const char *utf8_str, int utf8_len, char *platform_str,
                                                  int platform_len);

#ifdef __cplusplus
}
#endif

#endif
