#ifndef JVMPROBE_REENTRANCY_H
#define JVMPROBE_REENTRANCY_H

/*
 * Per-thread token, kept in the JVMTI thread-local storage of the agent's normal environment,
 * that keeps the class-file transformer from re-entering itself on one thread.
 */

#include <jni.h>
#include <jvmti.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Thread may be null for the current thread. */
JNIEXPORT jboolean JNICALL tryToAcquireReentrancyToken(jvmtiEnv *jvmtienv, jthread thread);
JNIEXPORT void JNICALL releaseReentrancyToken(jvmtiEnv *jvmtienv, jthread thread);
JNIEXPORT void JNICALL assertTLSValue(jvmtiEnv *jvmtienv, jthread thread, const void *expected);
JNIEXPORT jvmtiError JNICALL confirmingTLSSet(jvmtiEnv *jvmtienv, jthread thread, const void *newValue);

#ifdef __cplusplus
}
#endif

#endif
