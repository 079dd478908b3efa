// The instrumentation services and the class-file-load relay on a real JNIEnv (in-process JVM)
// over a fake jvmtiEnv whose answers the tests choose: every failure ends as the pending Java
// exception the mapping rules give, and JVMTI memory is given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootTestSupport.h"
#include "FakeJvm.h"
#include "InProcessJvm.h"
#include "InvocationAdapter.h"
#include "JPLISAgent.h"

using boottest::CaptureOutput;
using boottest::FakeJvm;
using testsupport::InProcessJvm;

namespace {

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Takes and clears the pending exception; answers its toString() ("" when none).
std::string takePending(JNIEnv* env) {
    jthrowable t = env->ExceptionOccurred();
    if (t == nullptr) return "";
    // The exception has to be cleared first, because JNI forbids most calls, FindClass among them,
    // while one is pending.
    env->ExceptionClear();
    jclass objectClass = env->FindClass("java/lang/Object");
    // The method is looked up on Object, but the call is virtual, so Throwable's override runs and
    // gives the class name, followed by ": " and the message if there is one.
    jmethodID toString = env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env->CallObjectMethod(t, toString));
    const char* chars = env->GetStringUTFChars(text, nullptr);
    // Copied before the release below, after which chars is no longer valid.
    std::string s = chars;
    env->ReleaseStringUTFChars(text, chars);
    // Test code is not called from Java, so there is no return that would free its local
    // references; they are deleted by hand.
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(objectClass);
    env->DeleteLocalRef(t);
    return s;
}

class ServicesTest : public ::testing::Test {
protected:
    // Runs before the first SetUp asks for the environment. The class path property counts only
    // when the JVM is created, so it has to be added by then.
    static void SetUpTestSuite() {
        InProcessJvm::addOption("-Djava.class.path=" + boottest::testClasses("app"));
    }
    void SetUp() override {
        env = InProcessJvm::env();
        // The agent is wired to the fake VM, while env belongs to the real JVM. The retransforming
        // environment gets its back pointer but no jvmtiEnv, so the services have to obtain one on
        // demand.
        agent.mJavaVM = vm.vm();
        agent.mPrimaryEnv.mJVMTIEnv = vm.newEnv();
        agent.mPrimaryEnv.mAgent = &agent;
        agent.mRetransformerEnv.mAgent = &agent;
        // Event handlers receive a jvmtiEnv and no agent, so the environment-local storage is
        // their way back to it. RelayTest depends on this.
        vm.env(0)->els = &agent.mPrimaryEnv;
    }
    void TearDown() override {
        // Taking the exception also clears it. Without that, a leftover would reach the next test,
        // which shares the same JVM.
        EXPECT_EQ(takePending(env), "") << "an exception was left pending";
        EXPECT_EQ(vm.liveAllocations(), 0u) << "JVMTI memory was not given back";
    }
    // A null item becomes a null element and an empty list a zero-length array; both are inputs
    // the services must refuse.
    jobjectArray classes(std::vector<jclass> items) {
        jclass classClass = env->FindClass("java/lang/Class");
        jobjectArray a = env->NewObjectArray(static_cast<jsize>(items.size()), classClass, nullptr);
        for (size_t i = 0; i < items.size(); ++i)
            env->SetObjectArrayElement(a, static_cast<jsize>(i), items[i]);
        return a;
    }
    jclass stringClass() { return env->FindClass("java/lang/String"); }

    FakeJvm vm;
    // Value-initialised, so each pointer that SetUp does not assign starts as null. The fake VM
    // and the agent are new for each test, unlike the JVM.
    JPLISAgent agent{};
    JNIEnv* env = nullptr;
};

TEST_F(ServicesTest, RetransformClassesFailuresBecomeTheMappedExceptions) {
    struct Case {
        const char* name;
        jvmtiError answer;
        // The first three kinds are bad arguments and have to fail even though the fake would
        // answer success.
        int argument;  // 0 null array, 1 empty, 2 with a null element, 3 two classes
        const char* pending;
    } cases[] = {
        {"null_array", JVMTI_ERROR_NONE, 0, "java.lang.NullPointerException"},
        {"empty_array", JVMTI_ERROR_NONE, 1, "java.lang.NullPointerException"},
        {"null_element", JVMTI_ERROR_NONE, 2, "java.lang.NullPointerException"},
        {"method_added", JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_ADDED, 3,
         "java.lang.UnsupportedOperationException: class redefinition failed: attempted to add a method"},
        {"unmodifiable_passes", JVMTI_ERROR_UNMODIFIABLE_CLASS, 3,
         "java.lang.instrument.UnmodifiableClassException"},
        {"invalid_class", JVMTI_ERROR_INVALID_CLASS, 3,
         "java.lang.InternalError: class redefinition failed: invalid class"},
        {"success", JVMTI_ERROR_NONE, 3, ""},
    };
    for (const auto& c : cases) {
        vm.retransformError = c.answer;
        // Cleared in each round so that the size checked below counts this case's calls alone.
        vm.retransformedCounts.clear();
        jobjectArray arg = c.argument == 0   ? nullptr
                           : c.argument == 1 ? classes({})
                           : c.argument == 2 ? classes({stringClass(), nullptr})
                                             : classes({stringClass(), env->FindClass("java/lang/Integer")});
        {
            CaptureOutput cap;
            retransformClasses(env, &agent, arg);
        }
        EXPECT_EQ(takePending(env), c.pending) << c.name;
        // Bad arrays are refused before JVMTI is asked, even when only the second element is null.
        // With two good classes there is one call, whether it succeeds or fails.
        EXPECT_EQ(vm.retransformedCounts.size(), c.argument == 3 ? 1u : 0u) << c.name;
    }
    // SetUp left this null; the calls above obtained the environment and marked it as
    // retransforming.
    ASSERT_NE(agent.mRetransformerEnv.mJVMTIEnv, nullptr);
    EXPECT_TRUE(agent.mRetransformerEnv.mRetransforms);
}

TEST_F(ServicesTest, RetransformWithoutRetransformingEnvironmentIsAnInternalError) {
    // The fake now refuses to hand out a further environment, so the one for retransforming cannot
    // be created.
    vm.jvmtiGetEnvResult = JNI_EVERSION;
    CaptureOutput cap;
    retransformClasses(env, &agent, classes({stringClass()}));
    EXPECT_EQ(takePending(env), "java.lang.InternalError");
    EXPECT_TRUE(contains(cap.err(), "\"retransformerEnv != NULL\""));
    // Asking for support answers false without throwing; TearDown would report an exception left
    // behind here.
    EXPECT_FALSE(isRetransformClassesSupported(env, &agent));
}

TEST_F(ServicesTest, RetransformAllocationFailureIsAnOutOfMemoryError) {
    // The environment is created while allocation still works. The failure set next then falls on
    // the memory retransformClasses needs for its class list, not on setting up the environment.
    ASSERT_NE(retransformableEnvironment(&agent), nullptr);
    vm.allocationsUntilFailure = 0;
    CaptureOutput cap;
    retransformClasses(env, &agent, classes({stringClass()}));
    EXPECT_EQ(takePending(env), "java.lang.OutOfMemoryError");
}

TEST_F(ServicesTest, RedefineClassesAnswersAndArguments) {
    jclass defClass = env->FindClass("java/lang/instrument/ClassDefinition");
    ASSERT_NE(defClass, nullptr);
    jmethodID ctor = env->GetMethodID(defClass, "<init>", "(Ljava/lang/Class;[B)V");
    // Four zero bytes are no class file, which does not matter here: the fake's chosen answer
    // decides the outcome, not the content.
    jbyteArray bytes = env->NewByteArray(4);
    jobject def = env->NewObject(defClass, ctor, stringClass(), bytes);
    // The initial element fills both slots, so one definition stands in the array twice and the
    // expected class count is 2.
    jobjectArray defs = env->NewObjectArray(2, defClass, def);
    struct Case {
        jvmtiError answer;
        // How many allocations succeed before one fails: 0 fails the first, 1 lets one through and
        // fails the second, -1 fails none. With 1, the first block must be given back, which
        // TearDown checks.
        int allocations;
        const char* pending;
    } cases[] = {
        {JVMTI_ERROR_NONE, -1, ""},
        {JVMTI_ERROR_WRONG_PHASE, -1, ""},
        {JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_ADDED, -1,
         "java.lang.UnsupportedOperationException: class redefinition failed: attempted to add a method"},
        {JVMTI_ERROR_NAMES_DONT_MATCH, -1, "java.lang.NoClassDefFoundError: class names don't match"},
        {JVMTI_ERROR_NONE, 0, "java.lang.OutOfMemoryError"},
        {JVMTI_ERROR_NONE, 1, "java.lang.OutOfMemoryError"},
    };
    for (const auto& c : cases) {
        vm.redefineError = c.answer;
        vm.allocationsUntilFailure = c.allocations;
        vm.redefinedCounts.clear();
        {
            CaptureOutput cap;
            redefineClasses(env, &agent, defs);
        }
        EXPECT_EQ(takePending(env), c.pending) << c.answer << "/" << c.allocations;
        // An error answer still means one call with two classes, while a failed allocation ends
        // the service before JVMTI is called.
        EXPECT_EQ(vm.redefinedCounts, c.allocations < 0 ? std::vector<jint>{2} : std::vector<jint>{});
    }
    // The last case left an allocation failure set; it is switched off so that the null array is
    // the only cause of the exception.
    vm.allocationsUntilFailure = -1;
    CaptureOutput cap;
    redefineClasses(env, &agent, nullptr);
    EXPECT_EQ(takePending(env), "java.lang.NullPointerException");
}

TEST_F(ServicesTest, ObjectSizeAnswers) {
    jobject o = stringClass();
    // The 24 is the fake's answer. A wrong phase gives 0 with no exception, and another error
    // gives -1 together with a pending one.
    EXPECT_EQ(getObjectSize(env, &agent, o), 24);
    vm.objectSizeError = JVMTI_ERROR_WRONG_PHASE;
    EXPECT_EQ(getObjectSize(env, &agent, o), 0);
    EXPECT_EQ(takePending(env), "");
    vm.objectSizeError = JVMTI_ERROR_INVALID_OBJECT;
    CaptureOutput cap;
    EXPECT_EQ(getObjectSize(env, &agent, o), -1);
    EXPECT_EQ(takePending(env), "java.lang.InternalError");
}

TEST_F(ServicesTest, AppendToClassLoaderSearchAnswers) {
    struct Case {
        jvmtiError answer;
        bool boot;
        const char* pending;
    } cases[] = {
        {JVMTI_ERROR_NONE, false, ""},
        {JVMTI_ERROR_NONE, true, ""},
        {JVMTI_ERROR_WRONG_PHASE, false, ""},
        {JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED, false,
         "java.lang.UnsupportedOperationException: unsupported operation"},
        {JVMTI_ERROR_ILLEGAL_ARGUMENT, true, "java.lang.IllegalArgumentException"},
    };
    jstring path = env->NewStringUTF("/opt/x y.jar");
    for (const auto& c : cases) {
        vm.systemSearch.clear();
        vm.bootSearch.clear();
        vm.systemSearchError = c.answer;
        // The boot search takes its answers from a list, so it is filled with equal entries to
        // give the same result as the single value for the system search.
        vm.bootSearchErrors.assign(16, c.answer);
        appendToClassLoaderSearch(env, &agent, path, c.boot);
        EXPECT_EQ(takePending(env), c.pending) << c.answer;
        // The path is recorded for failing answers too, so this shows that it reached the chosen
        // search unchanged, blank included.
        EXPECT_EQ(c.boot ? vm.bootSearch : vm.systemSearch, std::vector<std::string>{"/opt/x y.jar"});
    }
    // Too long for the platform buffer: an internal error, and nothing is asked of the VM.
    vm.systemSearch.clear();
    // 5000 characters exceed Linux's PATH_MAX of 4096.
    appendToClassLoaderSearch(env, &agent, env->NewStringUTF(std::string(5000, 'a').c_str()), JNI_FALSE);
    EXPECT_EQ(takePending(env), "java.lang.InternalError");
    EXPECT_TRUE(vm.systemSearch.empty());
}

TEST_F(ServicesTest, ClassListsAnswers) {
    vm.loadedClasses = {stringClass(), env->FindClass("java/lang/Integer")};
    for (bool initiated : {false, true}) {
        vm.loadedClassesError = JVMTI_ERROR_NONE;
        // A null loader stands for the bootstrap loader.
        jobjectArray a =
            initiated ? getInitiatedClasses(env, &agent, nullptr) : getAllLoadedClasses(env, &agent);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(env->GetArrayLength(a), 2);
        // A wrong phase gives null with nothing pending, so callers cannot take a null array as a
        // sign that an exception was thrown.
        vm.loadedClassesError = JVMTI_ERROR_WRONG_PHASE;
        EXPECT_EQ(getAllLoadedClasses(env, &agent), nullptr);
        EXPECT_EQ(takePending(env), "");
        vm.loadedClassesError =
            JVMTI_ERROR_INVALID_CLASS_FORMAT;  // a checked mapping would not apply: Error passes
        CaptureOutput cap;
        EXPECT_EQ(initiated ? getInitiatedClasses(env, &agent, nullptr) : getAllLoadedClasses(env, &agent),
                  nullptr);
        EXPECT_EQ(takePending(env), "java.lang.ClassFormatError");
    }
}

TEST_F(ServicesTest, NativeMethodPrefixesSkipNullAndEmpty) {
    // Two of the three elements are dropped, so the count passed on has to be that of the prefixes
    // kept, not the array's length.
    jobjectArray prefixes = testsupport::newStringArrayWithNulls(env, {nullptr, "", "p_"});
    setNativeMethodPrefixes(env, &agent, prefixes, JNI_FALSE);
    EXPECT_EQ(vm.prefixes, std::vector<std::string>{"p_"});
    // No retransforming environment: nothing to set it on.
    vm.prefixes = {"untouched"};
    {
        CaptureOutput cap;
        // JNI_TRUE selects the retransforming environment, which this test has not created.
        setNativeMethodPrefixes(env, &agent, prefixes, JNI_TRUE);
        EXPECT_TRUE(contains(cap.err(), "\"jvmtienv != NULL\""));
    }
    EXPECT_EQ(vm.prefixes, std::vector<std::string>{"untouched"});
    // An empty array clears the prefixes.
    setNativeMethodPrefixes(env, &agent, testsupport::newStringArray(env, {}), JNI_FALSE);
    EXPECT_TRUE(vm.prefixes.empty());
    // The first allocation succeeds and the second fails, so the first has to be released on the
    // way out.
    vm.allocationsUntilFailure = 1;
    CaptureOutput cap;
    setNativeMethodPrefixes(env, &agent, prefixes, JNI_FALSE);
    EXPECT_EQ(takePending(env), "java.lang.OutOfMemoryError");
}

TEST_F(ServicesTest, ModifiableAndRetransformableTransformers) {
    EXPECT_TRUE(isModifiableClass(env, &agent, stringClass()));
    vm.isModifiableError = JVMTI_ERROR_WRONG_PHASE;
    // The error reads as not modifiable and leaves no exception, which TearDown confirms.
    EXPECT_FALSE(isModifiableClass(env, &agent, stringClass()));
    setHasRetransformableTransformers(env, &agent, JNI_TRUE);
    // Index 0 is the environment made in SetUp; index 1 is the one the call above created on
    // demand.
    ASSERT_NE(vm.env(1), nullptr);
    EXPECT_TRUE(vm.env(1)->enabled.count(JVMTI_EVENT_CLASS_FILE_LOAD_HOOK));
    setHasRetransformableTransformers(env, &agent, JNI_FALSE);
    // Switching off disables the event but keeps the environment, so it can be enabled again
    // later.
    EXPECT_TRUE(vm.env(1)->enabled.empty());
}

// The relay, with a Java object of our own in the instrumentation object's place.
class RelayTest : public ServicesTest {
protected:
    void SetUp() override {
        // Comes first because it sets env, which the lines below use.
        ServicesTest::SetUp();
        implClass = env->FindClass("qvtest/FakeImpl");
        ASSERT_NE(implClass, nullptr) << "qvtest.FakeImpl not on the in-process class path";
        // AllocObject makes the instance without running a constructor. The global reference keeps
        // it usable from the handler and is deleted in TearDown.
        agent.mInstrumentationImpl = env->NewGlobalRef(env->AllocObject(implClass));
        agent.mTransform =
            env->GetMethodID(implClass, "transform", JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODSIGNATURE_MODULE);
        // Has to agree with the signature above: it decides which arguments are passed, and JNI
        // does not check them against the method ID.
        agent.mTransformTakesModule = JNI_TRUE;
        modeField = env->GetStaticFieldID(implClass, "mode", "Ljava/lang/String;");
    }
    void TearDown() override {
        env->DeleteGlobalRef(agent.mInstrumentationImpl);
        // A token left set would make later class loads on this thread look like nested ones, and
        // they would not be transformed.
        EXPECT_EQ(vm.env(0)->tls, nullptr) << "the reentrancy token was not released";
        ServicesTest::TearDown();
    }
    // The mode is a static Java field, so it outlives a test; each test sets the one it needs
    // before loading.
    void mode(const char* m) { env->SetStaticObjectField(implClass, modeField, env->NewStringUTF(m)); }
    void load(jint* len, unsigned char** data) {
        // Called the way JVMTI would: the first null says that this is a first load and not a
        // redefinition, the second that the loader is the bootstrap loader.
        eventHandlerClassFileLoadHook(vm.env(0), env, nullptr, nullptr, "qvtest/Loaded", nullptr, 4, bytes,
                                      len, data);
    }
    const unsigned char bytes[4] = {0xCA, 0xFE, 0xBA, 0xBE};
    jclass implClass = nullptr;
    jfieldID modeField = nullptr;
};

TEST_F(RelayTest, ReturnedBytesReplaceTheClassInJvmtiMemory) {
    mode("copy");
    jint len = 0;
    unsigned char* data = nullptr;
    load(&len, &data);
    // The transformer answers the four input bytes plus a zero, so the new length differs from the
    // old one and must be reported. The explicit lengths below keep that zero in the comparison.
    ASSERT_EQ(len, 5);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("\xCA\xFE\xBA\xBE\0", 5));
    EXPECT_EQ(vm.liveAllocations(), 1u);
    // The one live allocation is the result itself, which now belongs to the caller. It is given
    // back here so that TearDown counts none.
    vm.env(0)->functions->Deallocate(vm.env(0), data);
}

TEST_F(RelayTest, NullOrThrowingTransformerLeavesTheClassAndThePendingException) {
    for (const char* m : {"null", "throw"}) {
        mode(m);
        // The handler has to set this exception aside before it can call into Java and raise it
        // again afterwards.
        env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "pending before");
        jint len = -1;
        // The address is not dereferenced. Together with the -1 it reveals any write to the
        // outputs, even one of zero and null.
        unsigned char* data = reinterpret_cast<unsigned char*>(3);
        CaptureOutput cap;
        load(&len, &data);
        EXPECT_EQ(len, -1) << m;
        EXPECT_EQ(data, reinterpret_cast<unsigned char*>(3)) << m;
        EXPECT_EQ(takePending(env), "java.lang.RuntimeException: pending before") << m;
        // A null answer means no change and stays silent; a throw is reported on stderr, and its
        // exception must not replace the earlier one.
        EXPECT_EQ(contains(cap.err(), "transform method call failed"), std::string(m) == "throw")
            << cap.err();
    }
}

// A JVM created through JNI has no launcher, so the attach reads the jar with the library's own
// reader; the stand-in then runs in this process's JVM, started on the real instrumentation class.
TEST(EmbeddedJvmAttach, StartsTheStandInThroughTheOwnManifestReader) {
    JNIEnv* env = InProcessJvm::env();
    // The attach argument is the jar path, an equals sign and the options; only the part after the
    // sign should reach agentmain.
    std::string arg = std::string(JVMPROBE_AGENT_JAR) + "=embedded";
    jint rc;
    {
        CaptureOutput cap;
        // The parameter is a modifiable C string, so the address of the string's own buffer is
        // passed instead of c_str().
        rc = Agent_OnAttach(InProcessJvm::vm(), &arg[0], nullptr);
        EXPECT_TRUE(contains(cap.out(), "[stand-in] agentmain options=embedded\n")) << cap.out() << cap.err();
        EXPECT_FALSE(contains(cap.err(), "ASSERTION FAILED")) << cap.err();
    }
    EXPECT_EQ(rc, JNI_OK);
    // With no Java caller on the stack, FindClass uses the system class loader, so success shows
    // that the attach added the agent jar to its search path.
    jclass init = env->FindClass("com/quorvelle/agent/main/QuorvelleAPMInit");
    ASSERT_NE(init, nullptr) << takePending(env);
    jmethodID options = env->GetStaticMethodID(init, "options", "()Ljava/lang/String;");
    auto value = static_cast<jstring>(env->CallStaticObjectMethod(init, options));
    ASSERT_NE(value, nullptr);
    const char* chars = env->GetStringUTFChars(value, nullptr);
    EXPECT_STREQ(chars, "embedded");
    env->ReleaseStringUTFChars(value, chars);
}

}  // namespace
