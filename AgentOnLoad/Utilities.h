#ifndef JVMPROBE_UTILITIES_H
#define JVMPROBE_UTILITIES_H

/* JVMTI memory, class-name instance test and fatal VM errors. */

#include <stddef.h>
#include <jni.h>
#include <jvmti.h>

#ifdef __cplusplus
extern "C" {
#endif

/* JVMTI-allocated memory, or null (the failure is asserted). */
JNIEXPORT void *JNICALL allocate(jvmtiEnv *jvmtienv, size_t bytecount);
JNIEXPORT void JNICALL deallocate(jvmtiEnv *jvmtienv, void *buffer);
/* Class name in JNI form ("java/lang/String"); any JNI failure answers false. */
JNIEXPORT jboolean JNICALL isInstanceofClassName(JNIEnv *jnienv, jobject instance, const char *className);
/* JNI FatalError: does not return. */
JNIEXPORT void JNICALL abortJVM(JNIEnv *jnienv, const char *message);

#ifdef __cplusplus
}
#endif

#endif
