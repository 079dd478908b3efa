/*
 * Implements the JVMTI, JNI and invocation functions of a fake VM as static functions and wires
 * them into function tables. The constructor fills the tables; after that a call through a JavaVM,
 * jvmtiEnv or JNIEnv lands here, finds its FakeJvm, returns the configured answer and, for many
 * calls, records what it was given. GetEnv has no way back from the JavaVM pointer, so it relies
 * on one current instance, whereas the other calls that need the FakeJvm use the pointer stored in
 * their environment. Environments and memory blocks belong to the FakeJvm and last at most until
 * its destructor.
 */
#include "FakeJvm.h"

#include <cstdlib>
#include <cstring>

namespace boottest {

// A friend of FakeJvm, so these functions can reach its private members. They are static because
// table entries are plain function pointers. The downcasts hold only for environments that newEnv
// made and for the jni_ member, since other objects carry no vm field.
struct FakeJvmAccess {
    static FakeEnv* env(jvmtiEnv* e) { return static_cast<FakeEnv*>(e); }
    static FakeJvm* of(jvmtiEnv* e) { return env(e)->vm; }
    static FakeJvm* of(JNIEnv* e) { return static_cast<FakeJni*>(e)->vm; }

    // ---- invocation interface
    static FakeJvm* current;
    // The JavaVM argument is ignored in favour of current, so a FakeJvm must be alive when this is
    // called, and with several alive the last one constructed answers.
    static jint JNICALL GetEnv(JavaVM*, void** penv, jint version) {
        FakeJvm* vm = current;
        *penv = nullptr;
        // JVMTI version numbers carry the interface type 0x30000000 in their high bits and JNI
        // versions do not: 0x30010200 (JVMTI 1.2) takes this branch, 0x00010008 (JNI 1.8) falls
        // through.
        if ((version & 0x30000000) == 0x30000000) {
            jint rc = version == JVMTI_VERSION_1_2 ? vm->jvmti12GetEnvResult : vm->jvmtiGetEnvResult;
            // A refused request creates no environment, so envCount() counts the successful JVMTI
            // requests plus direct newEnv calls.
            if (rc != JNI_OK) return rc;
            *penv = vm->newEnv(version);
            return JNI_OK;
        }
        if (vm->jniGetEnvResult != JNI_OK) return vm->jniGetEnvResult;
        *penv = &vm->jni_;
        return JNI_OK;
    }

    // ---- JVMTI
    static jvmtiError JNICALL Allocate(jvmtiEnv* e, jlong size, unsigned char** mem) {
        FakeJvm* vm = of(e);
        // With allocationsUntilFailure at 2, two calls succeed and count down to 0, then the third
        // and all later ones fail until the test resets it. A negative value is never decremented,
        // so it never fails.
        if (vm->allocationsUntilFailure == 0) return JVMTI_ERROR_OUT_OF_MEMORY;
        if (vm->allocationsUntilFailure > 0) --vm->allocationsUntilFailure;
        // A zero-size request yields null and is not recorded as live, but it has already used up
        // one step of the countdown above.
        if (size == 0) {
            *mem = nullptr;
            return JVMTI_ERROR_NONE;
        }
        *mem = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        std::memset(*mem, 0xA5,
                    static_cast<size_t>(size));  // not zeroed: the code must clear what it relies on
        // The block counts in liveAllocations() until Deallocate removes it, which is how a test
        // sees a leak.
        vm->allocations_.insert(*mem);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL Deallocate(jvmtiEnv* e, unsigned char* mem) {
        if (mem == nullptr) return JVMTI_ERROR_NONE;
        // Only pointers still in the set are freed. A second Deallocate of the same block, or one
        // of foreign memory, gets an error instead of reaching free().
        if (of(e)->allocations_.erase(mem) == 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
        std::free(mem);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL DisposeEnvironment(jvmtiEnv* e) {
        // The environment is only marked, not deleted, so a test can still inspect it through
        // FakeJvm::env(); the destructor frees it.
        env(e)->disposed = true;
        ++of(e)->disposeCalls;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL SetEnvironmentLocalStorage(jvmtiEnv* e, const void* data) {
        if (of(e)->setElsError != JVMTI_ERROR_NONE) return of(e)->setElsError;
        env(e)->els = const_cast<void*>(data);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL GetEnvironmentLocalStorage(jvmtiEnv* e, void** data) {
        if (of(e)->getElsError != JVMTI_ERROR_NONE) return of(e)->getElsError;
        *data = env(e)->els;
        return JVMTI_ERROR_NONE;
    }
    // The thread is ignored: each environment has a single slot, shared by whichever threads a
    // test pretends to use.
    static jvmtiError JNICALL GetThreadLocalStorage(jvmtiEnv* e, jthread, void** data) {
        if (of(e)->getTlsError != JVMTI_ERROR_NONE) return of(e)->getTlsError;
        *data = env(e)->tls;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL SetThreadLocalStorage(jvmtiEnv* e, jthread, const void* data) {
        env(e)->tls = const_cast<void*>(data);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL GetPotentialCapabilities(jvmtiEnv* e, jvmtiCapabilities* caps) {
        if (of(e)->potentialError != JVMTI_ERROR_NONE) return of(e)->potentialError;
        *caps = of(e)->potential;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL GetCapabilities(jvmtiEnv* e, jvmtiCapabilities* caps) {
        *caps = env(e)->caps;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL AddCapabilities(jvmtiEnv* e, const jvmtiCapabilities* caps) {
        if (of(e)->addCapabilitiesError != JVMTI_ERROR_NONE) return of(e)->addCapabilitiesError;
        // The given set replaces the stored one, so GetCapabilities returns exactly what the last
        // successful call passed.
        env(e)->caps = *caps;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL GetPhase(jvmtiEnv* e, jvmtiPhase* phase) {
        if (of(e)->getPhaseError != JVMTI_ERROR_NONE) return of(e)->getPhaseError;
        *phase = of(e)->phase;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL SetEventCallbacks(jvmtiEnv* e, const jvmtiEventCallbacks* cb, jint size) {
        if (of(e)->setCallbacksError != JVMTI_ERROR_NONE) return of(e)->setCallbacksError;
        // The size must match this build's jvmtiEventCallbacks exactly, and on a mismatch the
        // stored callbacks stay as they were.
        if (size != static_cast<jint>(sizeof(jvmtiEventCallbacks))) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
        env(e)->callbacks = *cb;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL SetEventNotificationMode(jvmtiEnv* e, jvmtiEventMode mode, jvmtiEvent type,
                                                       jthread, ...) {
        if (of(e)->notificationError != JVMTI_ERROR_NONE) return of(e)->notificationError;
        // Modes are kept per environment and the thread argument is ignored. As enabled is a set,
        // enabling an event twice or disabling one that is off changes nothing.
        if (mode == JVMTI_ENABLE)
            env(e)->enabled.insert(type);
        else
            env(e)->enabled.erase(type);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL AddToSystemClassLoaderSearch(jvmtiEnv* e, const char* path) {
        // Recorded before the answer is given, so a path that was refused also shows up in
        // systemSearch.
        of(e)->systemSearch.push_back(path);
        return of(e)->systemSearchError;
    }
    static jvmtiError JNICALL AddToBootstrapClassLoaderSearch(jvmtiEnv* e, const char* path) {
        FakeJvm* vm = of(e);
        vm->bootSearch.push_back(path);
        // Answers go by call number: with bootSearchErrors holding {NONE, X}, the first call
        // succeeds, the second returns X and the third is past the end and succeeds. The path is
        // recorded in each case.
        size_t n = vm->bootCalls_++;
        return n < vm->bootSearchErrors.size() ? vm->bootSearchErrors[n] : JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL IsModifiableClass(jvmtiEnv* e, jclass, jboolean* answer) {
        if (of(e)->isModifiableError != JVMTI_ERROR_NONE) return of(e)->isModifiableError;
        *answer = of(e)->modifiable;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL RetransformClasses(jvmtiEnv* e, jint count, const jclass*) {
        // Only the count is kept, even when the call is set to fail. The class array is never
        // read, so a test may pass handles that stand for no real class.
        of(e)->retransformedCounts.push_back(count);
        return of(e)->retransformError;
    }
    static jvmtiError JNICALL RedefineClasses(jvmtiEnv* e, jint count, const jvmtiClassDefinition*) {
        of(e)->redefinedCounts.push_back(count);
        return of(e)->redefineError;
    }
    // Serves both class-listing calls, so the loader given to GetClassLoaderClasses makes no
    // difference. The array comes from Allocate: it follows the failure countdown and counts as
    // live until the caller deallocates it.
    static jvmtiError fillClasses(jvmtiEnv* e, jint* count, jclass** classes) {
        FakeJvm* vm = of(e);
        if (vm->loadedClassesError != JVMTI_ERROR_NONE) return vm->loadedClassesError;
        unsigned char* mem = nullptr;
        jvmtiError rc = Allocate(e, static_cast<jlong>(vm->loadedClasses.size() * sizeof(jclass)), &mem);
        if (rc != JVMTI_ERROR_NONE) return rc;
        // With no classes Allocate has returned null, so the copy is skipped and the caller gets a
        // count of 0 and a null array.
        if (!vm->loadedClasses.empty())
            std::memcpy(mem, vm->loadedClasses.data(), vm->loadedClasses.size() * sizeof(jclass));
        *count = static_cast<jint>(vm->loadedClasses.size());
        *classes = reinterpret_cast<jclass*>(mem);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL GetLoadedClasses(jvmtiEnv* e, jint* count, jclass** classes) {
        return fillClasses(e, count, classes);
    }
    static jvmtiError JNICALL GetClassLoaderClasses(jvmtiEnv* e, jobject, jint* count, jclass** classes) {
        return fillClasses(e, count, classes);
    }
    static jvmtiError JNICALL GetObjectSize(jvmtiEnv* e, jobject, jlong* size) {
        if (of(e)->objectSizeError != JVMTI_ERROR_NONE) return of(e)->objectSizeError;
        *size = of(e)->objectSize;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL SetNativeMethodPrefixes(jvmtiEnv* e, jint count, char** prefixes) {
        FakeJvm* vm = of(e);
        // Each call replaces the earlier list, so a count of 0 leaves prefixes empty. The new list
        // is stored even when prefixesError is returned.
        vm->prefixes.clear();
        for (jint i = 0; i < count; ++i) vm->prefixes.push_back(prefixes[i]);
        return vm->prefixesError;
    }
    static jvmtiError JNICALL GetNamedModule(jvmtiEnv*, jobject, const char*, jobject* module) {
        *module = nullptr;
        return JVMTI_ERROR_NONE;
    }

    // ---- JNI (only what the failure paths reach)
    static jclass JNICALL FindClass(JNIEnv*, const char*) { return nullptr; }
    static jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
    static jthrowable JNICALL ExceptionOccurred(JNIEnv*) { return nullptr; }
    static void JNICALL ExceptionClear(JNIEnv*) {}
    static void JNICALL ExceptionDescribe(JNIEnv*) {}
    static jint JNICALL Throw(JNIEnv*, jthrowable) { return 0; }
    static void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
    // A real VM does not return from FatalError. This one records the message and returns, so the
    // calling code runs on and the test can read fatalErrors.
    static void JNICALL FatalError(JNIEnv* e, const char* msg) { of(e)->fatalErrors.push_back(msg); }
};

FakeJvm* FakeJvmAccess::current = nullptr;

FakeJvm::FakeJvm() {
    using A = FakeJvmAccess;
    // Must be set before GetEnv is called, which reads the instance from here.
    A::current = this;
    invoke_.GetEnv = &A::GetEnv;
    vm_.functions = &invoke_;

    // The tables start zeroed, so a function not assigned here stays null and calling it crashes
    // the test. Code that begins to use another JVMTI or JNI function needs an entry here as well.
    jvmti_.Allocate = &A::Allocate;
    jvmti_.Deallocate = &A::Deallocate;
    jvmti_.DisposeEnvironment = &A::DisposeEnvironment;
    jvmti_.SetEnvironmentLocalStorage = &A::SetEnvironmentLocalStorage;
    jvmti_.GetEnvironmentLocalStorage = &A::GetEnvironmentLocalStorage;
    jvmti_.GetThreadLocalStorage = &A::GetThreadLocalStorage;
    jvmti_.SetThreadLocalStorage = &A::SetThreadLocalStorage;
    jvmti_.GetPotentialCapabilities = &A::GetPotentialCapabilities;
    jvmti_.GetCapabilities = &A::GetCapabilities;
    jvmti_.AddCapabilities = &A::AddCapabilities;
    jvmti_.GetPhase = &A::GetPhase;
    jvmti_.SetEventCallbacks = &A::SetEventCallbacks;
    jvmti_.SetEventNotificationMode = &A::SetEventNotificationMode;
    jvmti_.AddToSystemClassLoaderSearch = &A::AddToSystemClassLoaderSearch;
    jvmti_.AddToBootstrapClassLoaderSearch = &A::AddToBootstrapClassLoaderSearch;
    jvmti_.IsModifiableClass = &A::IsModifiableClass;
    jvmti_.RetransformClasses = &A::RetransformClasses;
    jvmti_.RedefineClasses = &A::RedefineClasses;
    jvmti_.GetLoadedClasses = &A::GetLoadedClasses;
    jvmti_.GetClassLoaderClasses = &A::GetClassLoaderClasses;
    jvmti_.GetObjectSize = &A::GetObjectSize;
    jvmti_.SetNativeMethodPrefixes = &A::SetNativeMethodPrefixes;
    jvmti_.GetNamedModule = &A::GetNamedModule;

    jniTable_.FindClass = &A::FindClass;
    jniTable_.ExceptionCheck = &A::ExceptionCheck;
    jniTable_.ExceptionOccurred = &A::ExceptionOccurred;
    jniTable_.ExceptionClear = &A::ExceptionClear;
    jniTable_.ExceptionDescribe = &A::ExceptionDescribe;
    jniTable_.Throw = &A::Throw;
    jniTable_.DeleteLocalRef = &A::DeleteLocalRef;
    jniTable_.FatalError = &A::FatalError;
    jni_.functions = &jniTable_;
    jni_.vm = this;

    // Sets every bit of the structure, so each capability is offered until a test clears some.
    std::memset(&potential, 0xff, sizeof potential);
}

FakeJvm::~FakeJvm() {
    for (FakeEnv* e : envs_) delete e;
    // Frees the blocks that were never deallocated; a leak check must therefore read
    // liveAllocations() before the object goes.
    for (void* p : allocations_) std::free(p);
    // Clears the pointer only if it is still this object's, so destroying an older instance does
    // not disable a newer one.
    if (FakeJvmAccess::current == this) FakeJvmAccess::current = nullptr;
}

FakeEnv* FakeJvm::newEnv(jint version) {
    FakeEnv* e = new FakeEnv();
    e->functions = &jvmti_;
    e->vm = this;
    e->version = version;
    // The FakeJvm owns the environment. The order of this list is the index that env(n) uses, and
    // environments made directly by a test take a place in it too.
    envs_.push_back(e);
    return e;
}

}  // namespace boottest
