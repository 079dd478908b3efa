#include "util/jniToCpp.h"

#include <cctype>

std::string jstring2string(JNIEnv* env, jstring s) { return jstringToText<std::string>(env, s); }

std::string jobject2string(JNIEnv* env, jobject o) { return jstring2string(env, static_cast<jstring>(o)); }

// Through unsigned char: the C library defines its case tables only for those values and EOF.
std::string toUpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string toLowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}
