/*
 * Marks a thread as inside or outside a guarded section by storing one of two tokens in its JVMTI
 * thread-local storage. tryToAcquireReentrancyToken moves the thread from outside to inside and
 * releaseReentrancyToken moves it back; both write through confirmingTLSSet, which reads the value
 * back with assertTLSValue. A release belongs only after an acquire that returned JNI_TRUE.
 */
#include <stddef.h>

#include "Reentrancy.h"
#include "JPLISAssert.h"

#define THIS_FILE "AgentOnLoad/Reentrancy"

/* The only two values this system ever stores in a thread's JVMTI thread-local storage. */
#define JPLIS_CURRENTLY_INSIDE_TOKEN ((void *)0x7EFFC0BB)
/* Null is also what JVMTI reports for a thread that has stored nothing, so a new thread counts as
   outside without any setup. */
#define JPLIS_CURRENTLY_OUTSIDE_TOKEN ((void *)0)
/* Preset for read-backs, so that a read that stores nothing shows as a mismatch. */
#define JPLIS_TLS_READ_SENTINEL ((void *)0x99999999)

JNIEXPORT void JNICALL
assertTLSValue(jvmtiEnv *jvmtienv, jthread thread, const void *expected)
{
    void *test = JPLIS_TLS_READ_SENTINEL;
    jvmtiError error = (*jvmtienv)->GetThreadLocalStorage(jvmtienv, thread, &test);
    if (error == JVMTI_ERROR_WRONG_PHASE) {
        return;
    }
    jplis_assert(error == JVMTI_ERROR_NONE);
    jplis_assert(test == expected);
}

JNIEXPORT jvmtiError JNICALL
confirmingTLSSet(jvmtiEnv *jvmtienv, jthread thread, const void *newValue)
{
    jvmtiError error = (*jvmtienv)->SetThreadLocalStorage(jvmtienv, thread, newValue);
    if (error != JVMTI_ERROR_WRONG_PHASE) {
        assertTLSValue(jvmtienv, thread, newValue);
    }
    return error;
}

JNIEXPORT jboolean JNICALL
tryToAcquireReentrancyToken(jvmtiEnv *jvmtienv, jthread thread)
{
    void *storedValue = NULL;
    jvmtiError error = (*jvmtienv)->GetThreadLocalStorage(jvmtienv, thread, &storedValue);
    if (error == JVMTI_ERROR_WRONG_PHASE) {
        return JNI_FALSE;
    }
    jplis_assert(error == JVMTI_ERROR_NONE);
    /* Tested apart from the assertion, so that a failed read is not taken for the outside token,
       which is what storedValue is preset to. */
    if (error != JVMTI_ERROR_NONE) {
        return JNI_FALSE;
    }
    if (storedValue == JPLIS_CURRENTLY_INSIDE_TOKEN) {
        return JNI_FALSE;
    }
    jplis_assert(storedValue == JPLIS_CURRENTLY_OUTSIDE_TOKEN);
    error = confirmingTLSSet(jvmtienv, thread, JPLIS_CURRENTLY_INSIDE_TOKEN);
    return error == JVMTI_ERROR_NONE ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL
releaseReentrancyToken(jvmtiEnv *jvmtienv, jthread thread)
{
    jvmtiError error;
    assertTLSValue(jvmtienv, thread, JPLIS_CURRENTLY_INSIDE_TOKEN);
    error = confirmingTLSSet(jvmtienv, thread, JPLIS_CURRENTLY_OUTSIDE_TOKEN);
    jplis_assert(error == JVMTI_ERROR_NONE);
}
