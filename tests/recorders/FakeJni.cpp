/*
 * Fills a JNI function table with captureless lambdas, so code under test can read strings and
 * arrays through a plain JNIEnv pointer. A table entry first goes through Count, which reaches the
 * owning FakeJni from the env pointer and tallies the call, then works on heap objects whose
 * addresses stand in for Java references. The string and array builders create those objects, and
 * the owner keeps them until it is destroyed, so deleting a reference lowers a counter and frees
 * nothing.
 */
#include "FakeJni.h"

#include <cstdlib>
#include <cstring>

namespace fakejni {

FakeJni::FakeJni() {
    table_.GetArrayLength = [](JNIEnv* env, jarray array) -> jsize {
        Count(env, /*allowedWhilePending=*/false);
        return static_cast<jsize>(obj(array)->elements.size());
    };
    table_.GetObjectArrayElement = [](JNIEnv* env, jobjectArray array, jsize index) -> jobject {
        Count(env, /*allowedWhilePending=*/false);
        // at() throws on an index outside the array, where the JNI would raise a Java exception.
        Object* element = obj(array)->elements.at(static_cast<size_t>(index));
        // A null element hands out no reference, so there is nothing for the caller to delete.
        if (element) ++of(env).liveElementRefs_;
        return reinterpret_cast<jobject>(element);
    };
    table_.DeleteLocalRef = [](JNIEnv* env, jobject ref) {
        Count(env, /*allowedWhilePending=*/true);
        // Array handles were never added to the count, so deleting one must not lower it.
        if (ref && !obj(ref)->isArray) --of(env).liveElementRefs_;
    };
    table_.GetStringUTFChars = [](JNIEnv* env, jstring s, jboolean* isCopy) -> const char* {
        Count(env, /*allowedWhilePending=*/false);
        const std::string& text = obj(s)->text;
        // The failure comes before the malloc, so the caller has no buffer to release.
        if (of(env).failChars_ && text == *of(env).failChars_) {
            // What the VM does when it has no memory for the copy.
            of(env).pending_ = true;
            return nullptr;
        }
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(copy, text.c_str(), text.size() + 1);
        if (isCopy) *isCopy = JNI_TRUE;
        ++of(env).outstandingBuffers_;
        return copy;
    };
    table_.ReleaseStringUTFChars = [](JNIEnv* env, jstring, const char* chars) {
        Count(env, /*allowedWhilePending=*/true);
        std::free(const_cast<char*>(chars));
        --of(env).outstandingBuffers_;
    };
    table_.GetStringUTFLength = [](JNIEnv* env, jstring s) -> jsize {
        Count(env, /*allowedWhilePending=*/false);
        return static_cast<jsize>(obj(s)->text.size());
    };
    table_.GetStringLength = [](JNIEnv* env, jstring s) -> jsize {
        Count(env, /*allowedWhilePending=*/false);
        return static_cast<jsize>(obj(s)->text.size());
    };
    table_.GetStringUTFRegion = [](JNIEnv* env, jstring s, jsize start, jsize len, char* buf) {
        Count(env, /*allowedWhilePending=*/false);
        const std::string& text = obj(s)->text;
        // start and len count bytes, which match Java characters only for ASCII text; buf needs
        // len + 1 bytes.
        std::memcpy(buf, text.data() + start, static_cast<size_t>(len));
        buf[len] = '\0';
    };
    table_.ExceptionCheck = [](JNIEnv* env) -> jboolean {
        Count(env, /*allowedWhilePending=*/true);
        return of(env).pending_ ? JNI_TRUE : JNI_FALSE;
    };
    table_.ExceptionOccurred = [](JNIEnv* env) -> jthrowable {
        Count(env, /*allowedWhilePending=*/true);
        return nullptr;
    };
    env_.functions = &table_;
    env_.owner = this;
}

void FakeJni::Count(JNIEnv* env, bool allowedWhilePending) {
    FakeJni& self = of(env);
    ++self.calls_;
    if (self.pending_ && !allowedWhilePending) ++self.callsWhilePending_;
}

jstring FakeJni::string(const std::string& text) {
    objects_.push_back(std::make_unique<Object>());
    objects_.back()->text = text;
    return reinterpret_cast<jstring>(objects_.back().get());
}

jobjectArray FakeJni::array(const std::vector<std::optional<std::string>>& items) {
    auto array = std::make_unique<Object>();
    array->isArray = true;
    for (const auto& item : items)
        array->elements.push_back(item ? reinterpret_cast<Object*>(string(*item)) : nullptr);
    // Stored after its strings, so that back() is the array itself.
    objects_.push_back(std::move(array));
    return reinterpret_cast<jobjectArray>(objects_.back().get());
}

}  // namespace fakejni
