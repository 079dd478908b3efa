#ifndef JVMPROBE_ENCODINGSUPPORT_H
#define JVMPROBE_ENCODINGSUPPORT_H

/* Standard UTF-8 to the JVM's modified UTF-8. */

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Length of the modified-UTF-8 form of utf8_str[0..utf8_len), or utf8_len itself when the input is
 * not well-formed. Convert only when the answer differs from utf8_len; otherwise use the input as is.
 */
JNIEXPORT int JNICALL modifiedUtf8LengthOfUtf8(const char *utf8_str, int utf8_len);
/*
 * Writes the modified-UTF-8 form, NUL-terminated, into new_str, which must hold at least
 * modifiedUtf8LengthOfUtf8(utf8_str, utf8_len) + 1 bytes. new_len is not consulted.
 */
JNIEXPORT void JNICALL convertUtf8ToModifiedUtf8(const char *utf8_str, int utf8_len, char *new_str, int new_len);

#ifdef __cplusplus
}
#endif

#endif
