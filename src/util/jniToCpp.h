#pragma once
// Java strings into byte strings, and byte-wise case conversion.
#include <jni.h>

#include <string>

#include "util/qvexport.h"

// The string's modified-UTF-8 bytes, as any string type (record texts have their own storage);
// a null reference gives the empty text.
template <class Text>
Text jstringToText(JNIEnv* env, jstring s) {
    // A null element of a Java string array arrives here; the JNI does not allow passing it on.
    if (env == nullptr || s == nullptr) return Text();
    const char* chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr) {
        // Out of memory: the VM left an OutOfMemoryError pending for the Java caller.
        return Text();
    }
    Text result(chars);
    // The JNI wants every buffer released, copy or not (HotSpot always copies).
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

// The same as a std::string.
QV_EXPORT std::string jstring2string(JNIEnv* env, jstring s);
// The same for an object that is a java.lang.String (an array element, for instance).
QV_EXPORT std::string jobject2string(JNIEnv* env, jobject o);

// Every byte through toupper / tolower of the current C locale; the length never changes.
QV_EXPORT std::string toUpperCase(std::string text);
QV_EXPORT std::string toLowerCase(std::string text);
