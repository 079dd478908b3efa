#pragma once
// A JNIEnv without a JVM, for the unit (sanitizer) runs of the array-taking recorders. It models
// just the JNI calls that reading a String[] needs: array length, element access, UTF characters,
// local-reference deletion and the exception check. Every string buffer it hands out is a heap copy
// reported as a copy, so a missing release shows up as a leak, and it counts the local references
// it hands out so that a recorder that leaves them behind is seen. Any other JNI call crashes the
// test through a null slot, which is the point: recorders must not use anything else. It can also
// fail a string's characters the way a VM out of memory does (null, OutOfMemoryError pending) and
// count the calls made after that which the JNI forbids while an exception is pending.
#include <jni.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakejni {

class FakeJni {
public:
    FakeJni();
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &env_; }

    // A String[] whose unset elements are null references.
    jobjectArray array(const std::vector<std::optional<std::string>>& items);
    jstring string(const std::string& text);

    // Every JNI call made through env(), of any kind.
    int calls() const { return calls_; }
    int liveElementRefs() const { return liveElementRefs_; }
    int outstandingBuffers() const { return outstandingBuffers_; }

    // GetStringUTFChars on a string with this text returns null and leaves an exception pending.
    void failCharsOf(const std::string& text) { failChars_ = text; }
    bool exceptionPending() const { return pending_; }
    // Calls other than the exception checks and the releases made while an exception is pending.
    int callsWhilePending() const { return callsWhilePending_; }

private:
    struct Object {
        bool isArray = false;
        std::string text;
        std::vector<Object*> elements;
    };
    struct Env : JNIEnv {
        FakeJni* owner;
    };
    static FakeJni& of(JNIEnv* env) { return *static_cast<Env*>(env)->owner; }
    static Object* obj(jobject ref) { return reinterpret_cast<Object*>(ref); }
    static void Count(JNIEnv* env, bool allowedWhilePending);

    JNINativeInterface_ table_{};
    Env env_{};
    std::vector<std::unique_ptr<Object>> objects_;
    int calls_ = 0;
    int liveElementRefs_ = 0;
    int outstandingBuffers_ = 0;
    std::optional<std::string> failChars_;
    bool pending_ = false;
    int callsWhilePending_ = 0;
};

}  // namespace fakejni
