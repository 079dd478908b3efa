#pragma once
// A fake VM for the bootstrap's failure paths that a real JVM will not produce: a JavaVM, jvmtiEnv
// and JNIEnv whose function tables hold only what the bootstrap calls, each answer configurable and
// each call recorded. JVMTI memory is counted so that a test can check nothing leaked.
#include <jni.h>
#include <jvmti.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace boottest {

class FakeJvm;

struct FakeEnv : _jvmtiEnv {
    FakeJvm* vm = nullptr;
    jint version = 0;
    void* els = nullptr;
    void* tls = nullptr;
    jvmtiCapabilities caps{};
    jvmtiEventCallbacks callbacks{};
    std::set<jvmtiEvent> enabled;
    bool disposed = false;
};

struct FakeJni : JNIEnv_ {
    FakeJvm* vm = nullptr;
};

class FakeJvm {
public:
    FakeJvm();
    ~FakeJvm();
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    JavaVM* vm() { return &vm_; }
    JNIEnv* jni() { return &jni_; }
    // A JVMTI environment made as GetEnv would (for tests that build a record by hand).
    FakeEnv* newEnv(jint version = JVMTI_VERSION_1_1);
    // The environment GetEnv handed out n-th (0 = first).
    FakeEnv* env(size_t n) { return n < envs_.size() ? envs_[n] : nullptr; }
    size_t envCount() const { return envs_.size(); }
    size_t liveAllocations() const { return allocations_.size(); }

    // ---- answers
    jint jvmtiGetEnvResult = JNI_OK;    // every JVMTI version but 1.2
    jint jvmti12GetEnvResult = JNI_OK;  // the final check of Agent_OnLoad
    jint jniGetEnvResult = JNI_OK;
    int allocationsUntilFailure = -1;  // Allocate fails once this reaches 0; -1 never
    jvmtiPhase phase = JVMTI_PHASE_ONLOAD;
    jvmtiError getPhaseError = JVMTI_ERROR_NONE;
    jvmtiError setCallbacksError = JVMTI_ERROR_NONE;
    jvmtiError notificationError = JVMTI_ERROR_NONE;
    jvmtiError addCapabilitiesError = JVMTI_ERROR_NONE;
    jvmtiError potentialError = JVMTI_ERROR_NONE;
    jvmtiError setElsError = JVMTI_ERROR_NONE;
    jvmtiError getElsError = JVMTI_ERROR_NONE;
    jvmtiError getTlsError = JVMTI_ERROR_NONE;
    jvmtiError systemSearchError = JVMTI_ERROR_NONE;
    std::vector<jvmtiError> bootSearchErrors;  // per call, in order; NONE past the end
    jvmtiCapabilities potential{};             // all set by the constructor
    // services
    jvmtiError isModifiableError = JVMTI_ERROR_NONE;
    jboolean modifiable = JNI_TRUE;
    jvmtiError retransformError = JVMTI_ERROR_NONE;
    jvmtiError redefineError = JVMTI_ERROR_NONE;
    jvmtiError loadedClassesError = JVMTI_ERROR_NONE;
    std::vector<jclass> loadedClasses;
    jvmtiError objectSizeError = JVMTI_ERROR_NONE;
    jlong objectSize = 24;
    jvmtiError prefixesError = JVMTI_ERROR_NONE;

    // ---- records
    std::vector<std::string> systemSearch, bootSearch;
    std::vector<std::string> prefixes;
    std::vector<jint> redefinedCounts, retransformedCounts;
    std::vector<std::string> fatalErrors;
    int disposeCalls = 0;

private:
    friend struct FakeJvmAccess;
    JNIInvokeInterface_ invoke_{};
    JavaVM_ vm_{};
    jvmtiInterface_1_ jvmti_{};
    JNINativeInterface_ jniTable_{};
    FakeJni jni_;
    std::vector<FakeEnv*> envs_;
    std::set<void*> allocations_;
    size_t bootCalls_ = 0;
};

}  // namespace boottest
