#ifndef JVMPROBE_JAVAEXCEPTIONS_H
#define JVMPROBE_JAVAEXCEPTIONS_H

/*
 * Pending Java exceptions across native code: checks, preservation, creation of throwables
 * (also from JVMTI error codes) and mapping of checked throwables before they reach Java.
 */

#include <jni.h>
#include <jvmti.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes a checked throwable and answers the one to throw instead; null means throw nothing. */
typedef jthrowable (*CheckedExceptionMapper)(JNIEnv *jnienv, jthrowable throwableToMap);

JNIEXPORT jboolean JNICALL checkForThrowable(JNIEnv *jnienv);
JNIEXPORT jboolean JNICALL isSafeForJNICalls(JNIEnv *jnienv);
/* Prints a pending exception to stderr (which clears it). */
JNIEXPORT void JNICALL logThrowable(JNIEnv *jnienv);
JNIEXPORT jboolean JNICALL checkForAndClearThrowable(JNIEnv *jnienv);
/* The pending throwable as a local reference (or null); it is cleared. */
JNIEXPORT jthrowable JNICALL preserveThrowable(JNIEnv *jnienv);
JNIEXPORT void JNICALL restoreThrowable(JNIEnv *jnienv, jthrowable preservedException);
JNIEXPORT void JNICALL throwThrowable(JNIEnv *jnienv, jthrowable exception);
/* Null, a java/lang/Error or a java/lang/RuntimeException. */
JNIEXPORT jboolean JNICALL isUnchecked(JNIEnv *jnienv, jthrowable exception);

JNIEXPORT jthrowable JNICALL createThrowable(JNIEnv *jnienv, const char *className, jstring message);
JNIEXPORT jthrowable JNICALL createInternalError(JNIEnv *jnienv, jstring message);
/* Creates the process-wide fallback InternalError once; answers whether it exists. */
JNIEXPORT jboolean JNICALL initializeFallbackError(JNIEnv *jnienv);
JNIEXPORT jthrowable JNICALL forceFallback(jthrowable potentialException);
JNIEXPORT jthrowable JNICALL createThrowableFromJVMTIErrorCode(JNIEnv *jnienv, jvmtiError errorCode);
JNIEXPORT void JNICALL createAndThrowInternalError(JNIEnv *jnienv);
JNIEXPORT void JNICALL createAndThrowThrowableFromJVMTIErrorCode(JNIEnv *jnienv, jvmtiError errorCode);
/* The throwable's toString(), or null. */
JNIEXPORT jstring JNICALL getMessageFromThrowable(JNIEnv *jnienv, jthrowable exception);

JNIEXPORT jthrowable JNICALL mapAllCheckedToInternalErrorMapper(JNIEnv *jnienv, jthrowable throwableToMap);
JNIEXPORT jthrowable JNICALL redefineClassMapper(JNIEnv *jnienv, jthrowable throwableToMap);
JNIEXPORT void JNICALL mapThrownThrowableIfNecessary(JNIEnv *jnienv, CheckedExceptionMapper mapper);

#ifdef __cplusplus
}
#endif

#endif
