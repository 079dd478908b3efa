/*
 * Small helpers over JVMTI and JNI: memory from the JVMTI allocator, a class test by name, and
 * ending the JVM. Memory from allocate has to go back through deallocate, not through free.
 */
#include "Utilities.h"
#include "JavaExceptions.h"
#include "JPLISAssert.h"

#define THIS_FILE "AgentOnLoad/Utilities"

JNIEXPORT void *JNICALL
allocate(jvmtiEnv *jvmtienv, size_t bytecount)
{
    unsigned char *resultBuffer = NULL;
    jvmtiError error = (*jvmtienv)->Allocate(jvmtienv, (jlong)bytecount, &resultBuffer);
    jplis_assert(error == JVMTI_ERROR_NONE);
    if (error != JVMTI_ERROR_NONE) {
        resultBuffer = NULL;
    }
    return resultBuffer;
}

JNIEXPORT void JNICALL
deallocate(jvmtiEnv *jvmtienv, void *buffer)
{
    jvmtiError error = (*jvmtienv)->Deallocate(jvmtienv, (unsigned char *)buffer);
    jplis_assert_msg(error == JVMTI_ERROR_NONE, "Can't deallocate memory");
}

JNIEXPORT jboolean JNICALL
isInstanceofClassName(JNIEnv *jnienv, jobject instance, const char *className)
{
    jboolean isInstanceof = JNI_FALSE;
    jboolean errorOutstanding;
    jclass classHandle;

    jplis_assert(isSafeForJNICalls(jnienv));

    classHandle = (*jnienv)->FindClass(jnienv, className);
    /* A failed lookup leaves a Java exception pending, which must be cleared before a JNI call
       such as IsInstanceOf. The answer is then JNI_FALSE. */
    errorOutstanding = checkForAndClearThrowable(jnienv);
    jplis_assert(!errorOutstanding);

    if (!errorOutstanding && classHandle != NULL) {
        /* JNI counts null as an instance of any class, so a null instance gives JNI_TRUE. */
        isInstanceof = (*jnienv)->IsInstanceOf(jnienv, instance, classHandle);
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert(!errorOutstanding);
        if (errorOutstanding) {
            isInstanceof = JNI_FALSE;
        }
    }
    if (classHandle != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, classHandle);
    }
    return isInstanceof;
}

/* FatalError does not return, so nothing placed after a call to this runs. */
JNIEXPORT void JNICALL
abortJVM(JNIEnv *jnienv, const char *message)
{
    (*jnienv)->FatalError(jnienv, message);
}
