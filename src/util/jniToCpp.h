#pragma once
// Java strings into byte strings, and byte-wise case conversion.
#include <jni.h>

#include <string>

#include "util/qvexport.h"

// The string's modified-UTF-8 bytes; a null reference gives the empty text.
QV_EXPORT std::string jstring2string(JNIEnv* env, jstring s);
// The same for an object that is a java.lang.String (an array element, for instance).
QV_EXPORT std::string jobject2string(JNIEnv* env, jobject o);

// Every byte through toupper / tolower of the current C locale; the length never changes.
QV_EXPORT std::string toUpperCase(std::string text);
QV_EXPORT std::string toLowerCase(std::string text);
