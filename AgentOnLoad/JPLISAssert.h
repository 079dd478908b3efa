#ifndef JVMPROBE_JPLISASSERT_H
#define JVMPROBE_JPLISASSERT_H

/*
 * Non-fatal assertion lines of the bootstrap. A failed check prints one line to stderr and the
 * caller carries on with its own error handling.
 *
 * A module that uses jplis_assert / jplis_assert_msg defines THIS_FILE first, as its module name:
 *     #define THIS_FILE "AgentOnLoad/JPLISAgent"
 * The printed expression is the macro argument as written, so write it as it should appear.
 */

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

JNIEXPORT void JNICALL JPLISAssertCondition(jboolean condition, const char *assertionText, const char *file,
                                            int line);

JNIEXPORT void JNICALL JPLISAssertConditionWithMessage(jboolean condition, const char *assertionText,
                                                       const char *message, const char *file, int line);

#ifdef __cplusplus
}
#endif

#define jplis_assert(x) JPLISAssertCondition((jboolean)((x) ? JNI_TRUE : JNI_FALSE), #x, THIS_FILE, __LINE__)
#define jplis_assert_msg(x, msg)                                                                                  \
    JPLISAssertConditionWithMessage((jboolean)((x) ? JNI_TRUE : JNI_FALSE), #x, msg, THIS_FILE, __LINE__)

#endif
