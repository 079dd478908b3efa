#pragma once
// One real JVM per test process, created through JNI_CreateJavaVM from the installed JDK's libjvm,
// so unit tests can work on real JNIEnv*, Java strings and arrays.
#include <jni.h>

#include <string>
#include <vector>

namespace testsupport {

class InProcessJvm {
public:
    // Options used when the JVM is created; call before the first env() to take effect.
    static void addOption(const std::string& option);
    // The calling thread's JNIEnv, creating the JVM on first use and attaching the thread if needed.
    // Never null: a JVM that cannot be created aborts the test binary with a message.
    static JNIEnv* env();
    static JavaVM* vm();
};

// RAII local reference: deletes it when the scope ends, so loops in tests do not fill the local frame.
template <class T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return ref_; }
    operator T() const { return ref_; }

private:
    JNIEnv* env_;
    T ref_;
};

// Builders for the values recorders and natives take.
jstring newJavaString(JNIEnv* env, const std::string& modifiedUtf8);
jstring newJavaStringUtf16(JNIEnv* env, const std::u16string& text);
jobjectArray newStringArray(JNIEnv* env, const std::vector<std::string>& items);
jobjectArray newStringArrayWithNulls(JNIEnv* env, const std::vector<const char*>& items);

}  // namespace testsupport
