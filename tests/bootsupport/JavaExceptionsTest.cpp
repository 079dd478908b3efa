// Exception handling across native code on a real JVM: the JVMTI error-code table, the mapping
// of pending throwables, the fallback error and the reentrancy token on real thread-local storage.
#include <jni.h>
#include <jvmti.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CaptureStderr.h"
#include "InProcessJvm.h"
#include "JavaExceptions.h"
#include "Reentrancy.h"
#include "Utilities.h"

using bootsupport_test::captureStderr;
using testsupport::InProcessJvm;
using testsupport::LocalRef;

namespace {

// A null reference becomes "<null>", so an expectation can tell a throwable without a message from
// one whose message is empty.
std::string javaString(JNIEnv* env, jstring s) {
    if (s == nullptr) return "<null>";
    const char* chars = env->GetStringUTFChars(s, nullptr);
    // The characters belong to the JVM and are copied before they are released.
    std::string out = chars;
    env->ReleaseStringUTFChars(s, chars);
    return out;
}

// Calls a method that takes nothing and returns a String. No exception may be pending, since JNI
// does not allow these calls then; that is why the tests clear the pending throwable before they
// look at it.
std::string callString(JNIEnv* env, jobject obj, const char* method) {
    LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    jmethodID m = env->GetMethodID(cls, method, "()Ljava/lang/String;");
    LocalRef<jstring> s(env, static_cast<jstring>(env->CallObjectMethod(obj, m)));
    return javaString(env, s);
}

// Asks the class object for its name, which comes back with dots: java.io.IOException.
std::string className(JNIEnv* env, jobject obj) {
    LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    return callString(env, cls.get(), "getName");
}

std::string message(JNIEnv* env, jobject obj) { return callString(env, obj, "getMessage"); }

// The class is named with slashes, as JNI wants it, while className answers with dots; the tables
// below use both forms. The throwable is created but not thrown.
jthrowable newThrowable(JNIEnv* env, const char* cls, const char* text) {
    LocalRef<jstring> msg(env, env->NewStringUTF(text));
    return createThrowable(env, cls, msg);
}

TEST(BootJavaExceptions, ErrorCodeTable) {
    JNIEnv* env = InProcessJvm::env();
    // "<null>" as message means that the throwable must have none.
    struct Case {
        jvmtiError code;
        const char* cls;
        const char* msg;
    } cases[] = {
        {JVMTI_ERROR_INVALID_CLASS, "java.lang.InternalError", "class redefinition failed: invalid class"},
        {JVMTI_ERROR_INVALID_CLASS_FORMAT, "java.lang.ClassFormatError", "<null>"},
        {JVMTI_ERROR_CIRCULAR_CLASS_DEFINITION, "java.lang.ClassCircularityError", "<null>"},
        {JVMTI_ERROR_FAILS_VERIFICATION, "java.lang.VerifyError", "<null>"},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_ADDED, "java.lang.UnsupportedOperationException",
         "class redefinition failed: attempted to add a method"},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_SCHEMA_CHANGED, "java.lang.UnsupportedOperationException",
         "class redefinition failed: attempted to change the schema (add/remove fields)"},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_HIERARCHY_CHANGED, "java.lang.UnsupportedOperationException",
         "class redefinition failed: attempted to change superclass or interfaces"},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_DELETED, "java.lang.UnsupportedOperationException",
         "class redefinition failed: attempted to delete a method"},
        {JVMTI_ERROR_UNSUPPORTED_VERSION, "java.lang.UnsupportedClassVersionError", "<null>"},
        {JVMTI_ERROR_NAMES_DONT_MATCH, "java.lang.NoClassDefFoundError", "class names don't match"},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_CLASS_MODIFIERS_CHANGED,
         "java.lang.UnsupportedOperationException",
         "class redefinition failed: attempted to change the class modifiers"},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_MODIFIERS_CHANGED,
         "java.lang.UnsupportedOperationException",
         "class redefinition failed: attempted to change method modifiers"},
        {JVMTI_ERROR_UNMODIFIABLE_CLASS, "java.lang.instrument.UnmodifiableClassException", "<null>"},
        {JVMTI_ERROR_NULL_POINTER, "java.lang.NullPointerException", "<null>"},
        {JVMTI_ERROR_ILLEGAL_ARGUMENT, "java.lang.IllegalArgumentException", "<null>"},
        {JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED, "java.lang.UnsupportedOperationException",
         "unsupported operation"},
        {JVMTI_ERROR_OUT_OF_MEMORY, "java.lang.OutOfMemoryError", "<null>"},
        {JVMTI_ERROR_NOT_AVAILABLE, "java.lang.InternalError", "<null>"},
        {JVMTI_ERROR_MUST_POSSESS_CAPABILITY, "java.lang.InternalError", "<null>"},
        {JVMTI_ERROR_WRONG_PHASE, "java.lang.InternalError", "<null>"},
        {static_cast<jvmtiError>(12345), "java.lang.InternalError", "<null>"},
    };
    // Each code goes through both routes, creating a throwable and throwing one, and has to give
    // the same class and message. The last row, 12345, is no JVMTI code and shows the default: an
    // InternalError without a message.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code));
        // Runs the checks inside the capture so that an assertion line from either route is
        // caught. GoogleTest reports its own failures on standard output, so they do not mix with
        // it.
        std::string err = captureStderr([&] {
            LocalRef<jthrowable> t(env, createThrowableFromJVMTIErrorCode(env, c.code));
            // An ASSERT inside the lambda leaves just the lambda; the loop still goes on to the
            // next code.
            ASSERT_NE(t.get(), nullptr);
            EXPECT_EQ(className(env, t), c.cls);
            EXPECT_EQ(message(env, t), c.msg);

            createAndThrowThrowableFromJVMTIErrorCode(env, c.code);
            LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
            // Cleared before the class name is read, because the calls that read it are not
            // allowed while an exception is pending. The reference taken above keeps the object
            // reachable.
            env->ExceptionClear();
            ASSERT_NE(pending.get(), nullptr);
            EXPECT_EQ(className(env, pending), c.cls);
            EXPECT_EQ(message(env, pending), c.msg);
        });
        EXPECT_EQ(err, "");
    }
    createAndThrowInternalError(env);
    LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
    env->ExceptionClear();
    ASSERT_NE(pending.get(), nullptr);
    EXPECT_EQ(className(env, pending), "java.lang.InternalError");
    EXPECT_EQ(message(env, pending), "<null>");
}

// A mapper that cannot create its replacement.
jthrowable failingMapper(JNIEnv*, jthrowable) { return nullptr; }

TEST(BootJavaExceptions, MappingPendingThrowables) {
    JNIEnv* env = InProcessJvm::env();
    // sameObject separates a throwable that was left pending from a new one put in its place,
    // which class and message alone might not show.
    struct Case {
        const char* what;
        const char* pendingClass;  // null: nothing pending
        CheckedExceptionMapper mapper;
        bool sameObject;  // the original stays pending
        const char* resultClass;
        const char* resultMessage;
    } cases[] = {
        {"nothing pending", nullptr, mapAllCheckedToInternalErrorMapper, false, nullptr, nullptr},
        {"runtime exception kept", "java/lang/IllegalStateException", mapAllCheckedToInternalErrorMapper,
         true, "java.lang.IllegalStateException", "boom"},
        {"error kept", "java/lang/LinkageError", redefineClassMapper, true, "java.lang.LinkageError", "boom"},
        {"checked to InternalError", "java/io/IOException", mapAllCheckedToInternalErrorMapper, false,
         "java.lang.InternalError", "java.io.IOException: boom"},
        {"ClassNotFoundException mapped by the all-checked mapper", "java/lang/ClassNotFoundException",
         mapAllCheckedToInternalErrorMapper, false, "java.lang.InternalError",
         "java.lang.ClassNotFoundException: boom"},
        {"redefine keeps ClassNotFoundException", "java/lang/ClassNotFoundException", redefineClassMapper,
         true, "java.lang.ClassNotFoundException", "boom"},
        {"redefine keeps UnmodifiableClassException", "java/lang/instrument/UnmodifiableClassException",
         redefineClassMapper, true, "java.lang.instrument.UnmodifiableClassException", "boom"},
        {"redefine maps other checked", "java/lang/CloneNotSupportedException", redefineClassMapper, false,
         "java.lang.InternalError", "java.lang.CloneNotSupportedException: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err = captureStderr([&] {
            // Kept for the whole case so that the pending object can be compared with it by
            // identity afterwards.
            LocalRef<jthrowable> original(
                env, c.pendingClass ? newThrowable(env, c.pendingClass, "boom") : nullptr);
            if (c.pendingClass) {
                ASSERT_NE(original.get(), nullptr);
                env->Throw(original);
            }
            // Unchecked throwables stay as they are; checked ones go to the mapper. A pending
            // IOException "boom" becomes an InternalError with the message "java.io.IOException:
            // boom", so the original type survives in the text. The redefine mapper lets
            // ClassNotFoundException and UnmodifiableClassException through.
            mapThrownThrowableIfNecessary(env, c.mapper);
            LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
            env->ExceptionClear();
            if (!c.resultClass) {
                EXPECT_EQ(pending.get(), nullptr);
                // Leaves the lambda, not the test, so the stderr check after it still runs.
                return;
            }
            ASSERT_NE(pending.get(), nullptr);
            EXPECT_EQ(env->IsSameObject(pending, original), c.sameObject ? JNI_TRUE : JNI_FALSE);
            EXPECT_EQ(className(env, pending), c.resultClass);
            EXPECT_EQ(message(env, pending), c.resultMessage);
        });
        EXPECT_EQ(err, "");
    }
}

TEST(BootJavaExceptions, ChecksAndPreservation) {
    JNIEnv* env = InProcessJvm::env();
    // With nothing pending, the checks say so, and preserving followed by restoring null must not
    // create an exception.
    EXPECT_FALSE(checkForThrowable(env));
    EXPECT_TRUE(isSafeForJNICalls(env));
    EXPECT_FALSE(checkForAndClearThrowable(env));
    EXPECT_EQ(preserveThrowable(env), nullptr);
    restoreThrowable(env, nullptr);
    EXPECT_FALSE(checkForThrowable(env));

    LocalRef<jthrowable> t(env, newThrowable(env, "java/lang/IllegalArgumentException", "kept"));
    throwThrowable(env, t);
    EXPECT_TRUE(checkForThrowable(env));
    EXPECT_FALSE(isSafeForJNICalls(env));
    // Preserving hands back the pending object and clears it, so JNI calls are allowed until it is
    // restored. The same object must come back, or its stack trace and identity would be lost.
    LocalRef<jthrowable> saved(env, preserveThrowable(env));
    EXPECT_FALSE(checkForThrowable(env));
    EXPECT_TRUE(env->IsSameObject(saved, t));
    restoreThrowable(env, saved);
    // Answers true for what was pending and removes it in the same step, which the next line
    // confirms.
    EXPECT_TRUE(checkForAndClearThrowable(env));
    EXPECT_FALSE(checkForThrowable(env));

    // logThrowable describes the pending exception and leaves none.
    env->Throw(t);
    std::string described = captureStderr([&] { logThrowable(env); });
    EXPECT_FALSE(checkForThrowable(env));
    EXPECT_NE(described.find("java.lang.IllegalArgumentException: kept"), std::string::npos) << described;
    // With nothing pending there is nothing to describe, and nothing may be printed.
    EXPECT_EQ(captureStderr([&] { logThrowable(env); }), "");

    // Null counts as unchecked, so having no throwable never leads to a mapping.
    EXPECT_TRUE(isUnchecked(env, nullptr));
    EXPECT_TRUE(isUnchecked(env, t));
    LocalRef<jthrowable> checked(env, newThrowable(env, "java/lang/Exception", "c"));
    EXPECT_FALSE(isUnchecked(env, checked));
    // The text has the class name in front of the message, "java.lang.Exception: c", as toString
    // gives it; getMessage would give just "c".
    EXPECT_EQ(javaString(env, LocalRef<jstring>(env, getMessageFromThrowable(env, checked))),
              "java.lang.Exception: c");
    EXPECT_EQ(getMessageFromThrowable(env, nullptr), nullptr);
    LocalRef<jthrowable> internal(env, createInternalError(env, nullptr));
    EXPECT_EQ(className(env, internal), "java.lang.InternalError");
    // Superclasses count: InternalError is an Error by way of VirtualMachineError, but not a
    // RuntimeException.
    EXPECT_TRUE(isInstanceofClassName(env, internal, "java/lang/Error"));
    EXPECT_FALSE(isInstanceofClassName(env, internal, "java/lang/RuntimeException"));
}

// Failing to create a throwable must not leave a new exception behind. The first class cannot be
// found; the second exists, but the constructor lookup fails. Both end the same way: null is
// returned, the lookup's own exception is cleared and an assertion line is written.
TEST(BootJavaExceptions, CreationFailuresAreClearedAndAsserted) {
    JNIEnv* env = InProcessJvm::env();
    struct Case {
        const char* what;
        const char* cls;
    } cases[] = {
        {"no such class", "com/quorvelle/NoSuchThrowable"},
        {"class without (String) constructor", "java/lang/ref/Cleaner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null dummy, so the null checked below must have come from the call.
        jthrowable t = reinterpret_cast<jthrowable>(1);
        std::string err = captureStderr([&] { t = createThrowable(env, c.cls, nullptr); });
        EXPECT_EQ(t, nullptr);
        EXPECT_FALSE(checkForThrowable(env));
        EXPECT_NE(err.find("\"!errorOutstanding\" at AgentOnLoad/JavaExceptions line: "), std::string::npos)
            << err;
    }
    // A null class name has an assertion of its own, which tells a caller's mistake from a failed
    // lookup.
    std::string err = captureStderr([&] { EXPECT_EQ(createThrowable(env, nullptr, nullptr), nullptr); });
    EXPECT_NE(err.find("\"className != NULL\" at AgentOnLoad/JavaExceptions line: "), std::string::npos)
        << err;

    LocalRef<jstring> s(env, env->NewStringUTF("x"));
    // A class that cannot be found gives false, and the lookup's exception is cleared. The
    // assertion names the Utilities module because the test for the class lives there.
    err = captureStderr([&] { EXPECT_FALSE(isInstanceofClassName(env, s, "com/quorvelle/Missing")); });
    EXPECT_FALSE(checkForThrowable(env));
    EXPECT_NE(err.find("\"!errorOutstanding\" at AgentOnLoad/Utilities line: "), std::string::npos) << err;
}

// The fallback exists only after start-up's initializeFallbackError (not after an attach), so the
// order matters: this is the only test that creates it.
TEST(BootJavaExceptions, FallbackErrorStandsInForWhatCannotBeCreated) {
    JNIEnv* env = InProcessJvm::env();
    // Must run before initializeFallbackError below, since from then on the answer is no longer
    // null.
    EXPECT_EQ(forceFallback(nullptr), nullptr);
    LocalRef<jthrowable> checked(env, newThrowable(env, "java/io/IOException", "lost"));

    // As after a dynamic attach: nothing to throw in its place.
    env->Throw(checked);
    // The mapper returns null and there is no fallback yet, so the IOException is dropped and
    // nothing stays pending.
    mapThrownThrowableIfNecessary(env, failingMapper);
    EXPECT_FALSE(checkForThrowable(env));

    ASSERT_TRUE(initializeFallbackError(env));
    ASSERT_TRUE(initializeFallbackError(env));  // once only; stays the same object
    // Held as a plain reference and not in a LocalRef, because it is the shared object that later
    // calls hand out again and not a local reference of this test.
    jthrowable fallback = forceFallback(nullptr);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(className(env, fallback), "java.lang.InternalError");
    EXPECT_EQ(message(env, fallback), "<null>");
    // A throwable that exists is returned unchanged; the fallback replaces null alone.
    EXPECT_EQ(forceFallback(checked), checked.get());

    env->Throw(checked);
    // The same steps as before the initialisation, now with the other result: the fallback object
    // itself becomes pending in place of the IOException.
    mapThrownThrowableIfNecessary(env, failingMapper);
    LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
    env->ExceptionClear();
    EXPECT_TRUE(env->IsSameObject(pending, fallback));
}

// Asking for a JVMTI version gives a new environment, and thread-local storage belongs to the
// environment. Each caller therefore starts with an empty slot and has to dispose of what it gets.
jvmtiEnv* jvmti() {
    jvmtiEnv* env = nullptr;
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. The caller
    // checks for null.
    EXPECT_EQ(InProcessJvm::vm()->GetEnv(reinterpret_cast<void**>(&env), JVMTI_VERSION_1_2), JNI_OK);
    return env;
}

TEST(BootReentrancy, TokenPerThreadOnRealThreadLocalStorage) {
    // Called for its effect; the result is dropped. The JVM has to be running before jvmti can ask
    // it for an environment.
    InProcessJvm::env();
    jvmtiEnv* ti = jvmti();
    ASSERT_NE(ti, nullptr);
    std::string err = captureStderr([&] {
        // This thread keeps the token while the other one runs, so a slot shared between threads
        // would make the other thread's first take fail.
        EXPECT_TRUE(tryToAcquireReentrancyToken(ti, nullptr));
        EXPECT_FALSE(tryToAcquireReentrancyToken(ti, nullptr));

        // Another thread has its own token, addressed implicitly or by its thread object.
        std::thread other([&] {
            // A new native thread needs a JNIEnv of its own; one from another thread must not be
            // used here.
            JNIEnv* env = InProcessJvm::env();
            jclass threadClass = env->FindClass("java/lang/Thread");
            jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
            jobject self = env->CallStaticObjectMethod(threadClass, current);
            // Takes the token through the thread object and then meets it through null, which
            // means the current thread, so both must lead to the same slot. The releases below
            // cross over in the same way.
            EXPECT_TRUE(tryToAcquireReentrancyToken(ti, self));
            EXPECT_FALSE(tryToAcquireReentrancyToken(ti, nullptr));
            releaseReentrancyToken(ti, nullptr);
            EXPECT_TRUE(tryToAcquireReentrancyToken(ti, nullptr));
            releaseReentrancyToken(ti, self);
            // Local references are deleted while the thread is still attached, since its JNIEnv is
            // not valid after the detach.
            env->DeleteLocalRef(self);
            env->DeleteLocalRef(threadClass);
            // A native thread attached to the JVM must detach before it ends.
            InProcessJvm::vm()->DetachCurrentThread();
        });
        // Joined inside the capture, so assertion lines from the other thread are caught too and
        // the checks below run after its releases.
        other.join();

        // Still held here: the other thread's two releases must not have touched this thread's
        // slot.
        EXPECT_FALSE(tryToAcquireReentrancyToken(ti, nullptr));
        releaseReentrancyToken(ti, nullptr);
        EXPECT_TRUE(tryToAcquireReentrancyToken(ti, nullptr));
        releaseReentrancyToken(ti, nullptr);
        // Confirms that the last release really put null back in the slot.
        assertTLSValue(ti, nullptr, nullptr);
    });
    EXPECT_EQ(err, "");
    // Done last, because ti and its thread-local storage may not be used once the environment is
    // disposed of.
    ti->DisposeEnvironment();
}

}  // namespace
