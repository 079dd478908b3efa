#include "util/jniToCpp.h"

#include <cctype>

std::string jstring2string(JNIEnv* env, jstring s) {
    // A null element of a Java string array arrives here; the JNI does not allow passing it on.
    if (env == nullptr || s == nullptr) return std::string();
    const char* chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr) {
        // Out of memory: the VM left an OutOfMemoryError pending for the Java caller.
        return std::string();
    }
    std::string result(chars);
    // The JNI wants every buffer released, copy or not (HotSpot always copies).
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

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
