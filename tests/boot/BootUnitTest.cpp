// Failure paths of the entry points and the JPLIS agent that a real JVM will not produce, over the
// fake VM: missing environments, failed allocations, wrong-phase and error answers. Each case checks
// the result code, the exact lines on stdout/stderr and what was left behind.
#include <gtest/gtest.h>
#include <stdio_ext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BootTestSupport.h"
#include "ChildProcess.h"
#include "FakeJvm.h"
#include "InvocationAdapter.h"
#include "JPLISAgent.h"

using boottest::CaptureOutput;
using boottest::FakeEnv;
using boottest::FakeJvm;

namespace {

// Both markers stop before the line number, so a message still matches when the asserting line
// moves within its module. Tests put the quoted expression in front of them to check which
// assertion fired and in which module.
const char* kAssertAdapter = "at AgentOnLoad/InvocationAdapter line: ";
const char* kAssertAgent = "at AgentOnLoad/JPLISAgent line: ";

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Follows the route the event handlers depend on: the environment-local storage holds a
// JPLISEnvironment, and that points back to its agent. A missing environment or an empty storage
// gives null, so callers assert on the result before reading fields.
JPLISAgent* agentOf(FakeEnv* env) {
    auto* group = static_cast<JPLISEnvironment*>(env ? env->els : nullptr);
    return group ? group->mAgent : nullptr;
}

// An agent home whose jar holds only a manifest (the unit tests never start Java).
std::string homeWith(const std::string& name, const std::string& manifest) {
    // The name becomes part of the directory name, so each case has to pass its own to keep its
    // jar apart from the others.
    std::string home = testsupport::makeScratchDir("boot-unit-" + name);
    boottest::writeFile(home + "/lib/apmAgent.jar",
                        boottest::zipImage({{"META-INF/MANIFEST.MF", manifest, true}}));
    return home;
}

// It ends with a newline so that a test can append further attributes directly, as the success
// case does.
const std::string kManifest = "Manifest-Version: 1.0\nAgent-Class: qv.Agent\n";

// ------------------------------------------------------------------ Agent_OnLoad

struct OnLoadCase {
    const char* name;
    // Runs on a fresh fake before the agent is loaded, because the agent asks for its environments
    // and memory during the call itself.
    std::function<void(FakeJvm&)> setup;
    const char* stderrText;  // must appear
    const char* stdoutPart;  // must appear
    bool reachesEnd;         // "[native] quorvelle Agent_OnLoad end" printed
    bool recordFreed;        // nothing JVMTI-allocated is left
};
// GoogleTest finds this by argument lookup and prints the case name in failure reports; without it
// the parameter would be shown as raw bytes.
void PrintTo(const OnLoadCase& c, std::ostream* os) { *os << c.name; }

// Each row breaks one step of the load. A count of 0 in allocationsUntilFailure refuses the very
// first allocation, the agent record. The last row fails only the JVMTI 1.2 request, so the agent
// is set up by then: the result is still JNI_ERR, but the record stays allocated, hence the false
// in its last column. JNI_EVERSION is the -3 seen in the messages.
const OnLoadCase kOnLoadCases[] = {
    {"no_jvmti_env", [](FakeJvm& vm) { vm.jvmtiGetEnvResult = vm.jvmti12GetEnvResult = JNI_EVERSION; },
     "java.lang.instrument/-javaagent: cannot create native agent.\n", "Failed to get jvmtiEnv env -3\n",
     false, true},
    {"record_allocation_fails", [](FakeJvm& vm) { vm.allocationsUntilFailure = 0; },
     "java.lang.instrument/-javaagent: allocation failure.\n", "[native] reserved: (null) \n", true, true},
    {"not_in_onload_phase", [](FakeJvm& vm) { vm.phase = JVMTI_PHASE_START; },
     "java.lang.instrument/-javaagent: initialization of native agent failed.\n", "[native] tail: ", true,
     true},
    {"callbacks_wrong_phase", [](FakeJvm& vm) { vm.setCallbacksError = JVMTI_ERROR_WRONG_PHASE; },
     "java.lang.instrument/-javaagent: initialization of native agent failed.\n", "", true, true},
    {"vm_init_not_enabled_wrong_phase", [](FakeJvm& vm) { vm.notificationError = JVMTI_ERROR_WRONG_PHASE; },
     "java.lang.instrument/-javaagent: initialization of native agent failed.\n", "", true, true},
    {"final_check_fails", [](FakeJvm& vm) { vm.jvmti12GetEnvResult = JNI_EVERSION; }, "",
     "Failed to get jvmtiEnv env -3\n", false, false},
};

class OnLoadFailureTest : public ::testing::TestWithParam<OnLoadCase> {};

TEST_P(OnLoadFailureTest, ReportsTheCodeAndCleansUp) {
    const OnLoadCase& c = GetParam();
    FakeJvm vm;
    c.setup(vm);
    std::string home = homeWith(c.name, kManifest);
    jint rc;
    CaptureOutput cap;
    rc = Agent_OnLoad(vm.vm(), const_cast<char*>(home.c_str()), nullptr);
    // Taken straight after the call and before cap.out() or cap.err() ends the capture, so it
    // counts the bytes the agent itself left in the stdio buffer.
    size_t pendingAtReturn = __fpending(stdout);
    EXPECT_EQ(rc, JNI_ERR);
    EXPECT_TRUE(contains(cap.err(), c.stderrText)) << cap.err();
    EXPECT_TRUE(contains(cap.out(), c.stdoutPart)) << cap.out();
    EXPECT_EQ(pendingAtReturn, 0u) << "stdout not flushed";
    EXPECT_EQ(contains(cap.out(), "[native] quorvelle Agent_OnLoad end\n"), c.reachesEnd) << cap.out();
    if (c.recordFreed) {
        EXPECT_EQ(vm.liveAllocations(), 0u);
        // When no JVMTI environment could be had there is none to look at, so the disposal check
        // applies only to rows that got as far as creating one.
        if (vm.env(0) != nullptr) {
            EXPECT_TRUE(vm.env(0)->disposed);
        }
    }
}

// The name field becomes part of the test name, so it must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OnLoadFailureTest, ::testing::ValuesIn(kOnLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the wrong-phase rows above: the return code and the closing message are the same,
// but an error other than wrong phase also leaves an assertion line that names the failed
// expression.
TEST(OnLoad, InitialisationErrorsOtherThanWrongPhaseAreAsserted) {
    FakeJvm vm;
    vm.setCallbacksError = JVMTI_ERROR_INTERNAL;
    std::string home = homeWith("callbacks-error", kManifest);
    CaptureOutput cap;
    EXPECT_EQ(Agent_OnLoad(vm.vm(), const_cast<char*>(home.c_str()), nullptr), JNI_ERR);
    EXPECT_TRUE(contains(
        cap.err(), "*** java.lang.instrument ASSERTION FAILED ***: \"jvmtierror == JVMTI_ERROR_NONE\" " +
                       std::string(kAssertAgent)))
        << cap.err();
    EXPECT_TRUE(
        contains(cap.err(), "java.lang.instrument/-javaagent: initialization of native agent failed.\n"));
}

TEST(OnLoad, MissingJarIsReportedWithItsPath) {
    FakeJvm vm;
    CaptureOutput cap;
    EXPECT_EQ(Agent_OnLoad(vm.vm(), const_cast<char*>("/nonexistent-home"), nullptr), JNI_ERR);
    // The JVM prints its own verdict next: our progress lines must be out already.
    EXPECT_EQ(__fpending(stdout), 0u);
    // Compared as a whole, so an additional line on stderr fails the test too. The argument is
    // taken as a home directory, and the path in the message is that argument with
    // /lib/apmAgent.jar appended.
    EXPECT_EQ(cap.err(),
              "Error opening zip file or JAR manifest missing : /nonexistent-home/lib/apmAgent.jar\n");
    EXPECT_FALSE(contains(cap.out(), "Agent_OnLoad end"));
}

TEST(OnLoad, FailedCopiesOfClassNameOrOptionsGiveAllocationFailure) {
    // Allocation 1 is the record; 2 the class-name copy; 3 the options copy.
    for (int failing : {1, 2}) {
        FakeJvm vm;
        // The number is how many allocations still succeed: 1 lets the record through and refuses
        // the class-name copy, 2 also lets the class name through and refuses the options copy.
        vm.allocationsUntilFailure = failing;
        std::string jar = homeWith("copies-" + std::to_string(failing), kManifest) + "/lib/apmAgent.jar";
        // The options part is needed for the second round, as without it there would be no options
        // copy to fail.
        std::string tail = jar + "=opts";
        CaptureOutput cap;
        EXPECT_EQ(Agent_OnLoad(vm.vm(), const_cast<char*>(tail.c_str()), nullptr), JNI_ERR);
        EXPECT_TRUE(contains(cap.err(), "java.lang.instrument/-javaagent: allocation failure.\n"))
            << cap.err();
        // In the second round the class-name copy has already been made, so a count of one proves
        // that it was released again when the options copy failed.
        EXPECT_EQ(vm.liveAllocations(), 1u) << "only the record stays";
        // The record must still be reachable from the environment's storage, with both text
        // pointers reset so that nothing refers to freed memory.
        JPLISAgent* agent = agentOf(vm.env(0));
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->mClassName, nullptr);
        EXPECT_EQ(agent->mOptionText, nullptr);
    }
}

TEST(OnLoad, SuccessLeavesAConfiguredRecordWaitingForVmInit) {
    FakeJvm vm;
    // The attribute values differ on purpose: TRUE and true both switch a capability on, while yes
    // does not.
    std::string home = homeWith("success", kManifest +
                                               "Can-Redefine-Classes: TRUE\nCan-Retransform-Classes: true\n"
                                               "Can-Set-Native-Method-Prefix: yes\n"
                                               "Can-Maintain-Original-Method-Order: true\n");
    std::string jar = home + "/lib/apmAgent.jar";
    // The agent appends /lib/apmAgent.jar to the whole argument before splitting it at the first
    // equals sign, so the suffix lands in the options and the jar path before the sign must
    // already be complete.
    std::string tail = jar + "=x";  // jar path and options "x/lib/apmAgent.jar"
    jint rc;
    CaptureOutput cap;
    rc = Agent_OnLoad(vm.vm(), const_cast<char*>(tail.c_str()), nullptr);
    EXPECT_EQ(rc, JNI_OK);
    EXPECT_EQ(cap.err(), "");
    EXPECT_TRUE(contains(cap.out(), "[native] agentpath:" + jar + "=x/lib/apmAgent.jar\n")) << cap.out();
    EXPECT_TRUE(contains(cap.out(), "[native] quorvelle Agent_OnLoad end\n"));

    // The fake numbers environments in order of creation: 0 is the agent's primary one, 1 the
    // retransforming one and 2 the one made for the final check. A change in that order breaks the
    // indexes used below.
    FakeEnv* primary = vm.env(0);
    JPLISAgent* agent = agentOf(primary);
    ASSERT_NE(agent, nullptr);
    // The class name does not come from the manifest, whose Agent-Class is qv.Agent: the load path
    // uses this fixed one.
    EXPECT_STREQ(agent->mClassName, "com.quorvelle.agent.main.QuorvelleAPMInit");
    EXPECT_STREQ(agent->mOptionText, "x/lib/apmAgent.jar");
    // Comparing the whole vector also shows that the jar was added just once and that the options
    // did not end up in the path.
    EXPECT_EQ(vm.systemSearch, std::vector<std::string>{jar});
    // Loading only prepares the start. The event must be enabled and its callback set, since the
    // handler for it is what starts the agent later.
    EXPECT_TRUE(primary->enabled.count(JVMTI_EVENT_VM_INIT));
    EXPECT_EQ(primary->callbacks.VMInit, &eventHandlerVMInit);
    EXPECT_TRUE(agent->mRedefineOn);
    EXPECT_FALSE(agent->mPrefixOn);  // "yes" is not true
    EXPECT_EQ(primary->caps.can_redefine_classes, 1u);
    EXPECT_EQ(primary->caps.can_maintain_original_method_order, 1u);
    // The retransforming environment exists from OnLoad on, its events still off.
    FakeEnv* retransformer = vm.env(1);
    ASSERT_NE(retransformer, nullptr);
    EXPECT_EQ(agent->mRetransformerEnv.mJVMTIEnv, retransformer);
    EXPECT_TRUE(agent->mRetransformerEnv.mRetransforms);
    // Each environment stores the address of its own group inside the record, not the record
    // itself. A handler can thus tell which environment an event came from and still reach the
    // shared agent, but the record must not move while they live.
    EXPECT_EQ(retransformer->els, &agent->mRetransformerEnv);
    EXPECT_EQ(retransformer->caps.can_retransform_classes, 1u);
    EXPECT_TRUE(retransformer->enabled.empty());
    // The reserve behind the JDK's layout is zeroed.
    for (unsigned char b : agent->mReservedForJDK) ASSERT_EQ(b, 0);
    // The final check's environment was given back.
    EXPECT_TRUE(vm.env(2) != nullptr && vm.env(2)->disposed);
}

TEST(OnLoad, OptionsAreStoredInModifiedUtf8) {
    FakeJvm vm;
    std::string jar = homeWith("modified-utf8", kManifest) + "/lib/apmAgent.jar";
    // The letter after the last escape must not be a hexadecimal digit, or C++ would read it as
    // part of the escape.
    std::string tail = jar + "=x\xF0\x9F\x98\x80y";  // U+1F600 becomes a surrogate pair, three bytes each
    CaptureOutput cap;
    ASSERT_EQ(Agent_OnLoad(vm.vm(), const_cast<char*>(tail.c_str()), nullptr), JNI_OK) << cap.err();
    JPLISAgent* agent = agentOf(vm.env(0));
    ASSERT_NE(agent, nullptr);
    // Worked through: 0x1F600 - 0x10000 = 0xF600. Its upper ten bits are 0x3D and its lower ten
    // 0x200, giving the surrogates D83D and DE00. Encoded separately these are ED A0 BD and ED B8
    // 80, the six bytes expected here in place of the four that went in.
    EXPECT_STREQ(agent->mOptionText, "x\xED\xA0\xBD\xED\xB8\x80y/lib/apmAgent.jar");
}

TEST(OnLoad, VmInitWithoutAgentOrWithAFailedStartAbortsTheVm) {
    {
        FakeJvm vm;
        // An environment made directly on the fake has no agent group in its storage, so the
        // handler's lookup comes back empty and the first assertion fires.
        FakeEnv* env = vm.newEnv();
        CaptureOutput cap;
        eventHandlerVMInit(env, vm.jni(), nullptr);
        // The fake records the fatal error instead of ending the process, which lets the test go
        // on and compare the text.
        EXPECT_EQ(vm.fatalErrors, std::vector<std::string>{"processing of -javaagent failed"});
        EXPECT_TRUE(contains(cap.err(), "\"environment != NULL\" " + std::string(kAssertAgent))) << cap.err();
    }
    {
        FakeJvm vm;
        JPLISAgent* agent = nullptr;
        CaptureOutput cap;
        // Here the lookup succeeds, because creation stored the group in environment 0. The
        // handler gets past the first assertion and fails only when it starts the agent.
        ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
        // The fake cannot make the fallback error: the start fails at its first step.
        eventHandlerVMInit(vm.env(0), vm.jni(), nullptr);
        EXPECT_EQ(vm.fatalErrors, std::vector<std::string>{"processing of -javaagent failed"});
        EXPECT_TRUE(contains(cap.err(), "\"result\" " + std::string(kAssertAgent))) << cap.err();
    }
}

// ------------------------------------------------------------------ Agent_OnAttach

struct AttachCase {
    const char* name;
    // Null leaves the fake as it is, apart from the live phase that the test sets for each case.
    std::function<void(FakeJvm&)> setup;
    const char* manifest;  // null: no jar at all
    bool nullArgs;
    // The code tells the stage reached: 100 when the jar, its manifest or the Agent-Class
    // attribute is missing, 101 when the jar cannot join the system class path, 102 when the agent
    // fails to start after that.
    jint result;
    std::vector<std::string> stderrLines;  // %s is the jar path
    std::vector<std::string> stdoutLines;
};
void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.name; }

// The rows stop one stage after another, and the odd digits behind "jarfile" in the progress lines
// mark how far the call got. The attribute agent-classes shows that a longer name does not pass
// for Agent-Class. Errors 98 and unsupported loader add a line of their own before the general
// one, whereas the wrong-phase row expects the general one alone.
const AttachCase kAttachCases[] = {
    {"null_args",
     nullptr,
     "Manifest-Version: 1.0\n",
     true,
     100,
     {"Error opening zip file or JAR manifest missing: (null)\n"},
     {"[native][error] parseArgumentTail-->tail is NULL \n", "parseArgumentTail end , jarfile is (null)\n"}},
    {"no_jar",
     nullptr,
     nullptr,
     false,
     100,
     {"Error opening zip file or JAR manifest missing: %s\n"},
     {"parseArgumentTail end , jarfile is %s\n"}},
    {"no_agent_class",
     nullptr,
     "Manifest-Version: 1.0\nagent-classes: x\n",
     false,
     100,
     {"Failed to find Agent-Class manifest attribute from %s\n"},
     {"parseArgumentTail end , jarfile111111 is %s\n"}},
    {"class_loader_unsupported",
     [](FakeJvm& vm) { vm.systemSearchError = JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED; },
     "Agent-Class: qv.A\n",
     false,
     101,
     {"System class loader does not support adding JAR file to system class path during the live phase!\n",
      "Unable to add %s to system class path - not supported by system class loader or configuration "
      "error!\n"},
     {"parseArgumentTail end , jarfile22222 is %s\n"}},
    {"class_path_other_error",
     [](FakeJvm& vm) { vm.systemSearchError = JVMTI_ERROR_NOT_AVAILABLE; },
     "Agent-Class: qv.A\n",
     false,
     101,
     {"Unexpected error (98) returned by AddToSystemClassLoaderSearch\n",
      "Unable to add %s to system class path - not supported by system class loader or configuration "
      "error!\n"},
     {}},
    {"class_path_wrong_phase",
     [](FakeJvm& vm) { vm.systemSearchError = JVMTI_ERROR_WRONG_PHASE; },
     "Agent-Class: qv.A\n",
     false,
     101,
     {"Unable to add %s to system class path - not supported by system class loader or configuration "
      "error!\n"},
     {}},
    {"instrumentation_class_missing",
     nullptr,
     "Agent-Class: qv.A\nBoot-Class-Path: /b.jar\n",
     false,
     102,
     {"\"!errorOutstanding\" with message find class on InstrumentationImpl failed at AgentOnLoad/JPLISAgent "
      "line: ",
      "\"success\" at AgentOnLoad/InvocationAdapter line: ", "Agent failed to start!\n"},
     {"parseArgumentTail end , jarfile33333 is %s\n",
      "parseArgumentTail end , jarfile4444 is %s, bootClassPath is /b.jar \n"}},
};

// Replaces the first placeholder only, which is enough as long as an expected line names the jar
// at most once. Lines without one come back unchanged.
std::string subst(std::string s, const std::string& jar) {
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, jar);
    return s;
}

class AttachFailureUnitTest : public ::testing::TestWithParam<AttachCase> {};

TEST_P(AttachFailureUnitTest, ReturnsTheCodeWithItsMessagesAndSilencesTheEnvironment) {
    const AttachCase& c = GetParam();
    FakeJvm vm;
    // An attach reaches a VM that is already running. The phase is set before the setup runs, so a
    // case could still override it.
    vm.phase = JVMTI_PHASE_LIVE;
    // The check is needed because calling an empty std::function throws.
    if (c.setup) c.setup(vm);
    std::string jar = testsupport::makeScratchDir(std::string("boot-unit-attach-") + c.name) + "/agent.jar";
    // Without a manifest no file is written, yet the path is still passed on, which is how the
    // missing jar comes about.
    if (c.manifest)
        boottest::writeFile(jar, boottest::zipImage({{"META-INF/MANIFEST.MF", c.manifest, false}}));
    jint rc;
    CaptureOutput cap;
    rc = Agent_OnAttach(vm.vm(), c.nullArgs ? nullptr : const_cast<char*>(jar.c_str()), nullptr);
    EXPECT_EQ(rc, c.result);
    for (const auto& line : c.stderrLines) EXPECT_TRUE(contains(cap.err(), subst(line, jar))) << cap.err();
    for (const auto& line : c.stdoutLines) EXPECT_TRUE(contains(cap.out(), subst(line, jar))) << cap.out();
    // The VM unloads a library whose attach failed: no event may lead back into it.
    FakeEnv* primary = vm.env(0);
    // An environment is expected even when the argument is null or the jar is missing: the agent
    // is created before its arguments are examined, so each of these failures has something to
    // silence.
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->enabled.empty());
    EXPECT_EQ(primary->callbacks.ClassFileLoadHook, nullptr);
    EXPECT_EQ(primary->callbacks.VMInit, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachFailureUnitTest, ::testing::ValuesIn(kAttachCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnAttach, WithoutJniEnvironmentTheJniErrorIsReturned) {
    FakeJvm vm;
    vm.jniGetEnvResult = JNI_EDETACHED;
    CaptureOutput cap;
    // The code of the failed JNI lookup is handed through unchanged. No JVMTI environment has been
    // created at that point, as the count below confirms, so there is nothing to clean up.
    EXPECT_EQ(Agent_OnAttach(vm.vm(), const_cast<char*>("/x.jar"), nullptr), JNI_EDETACHED);
    EXPECT_TRUE(contains(cap.err(), "\"result==JNI_OK\" " + std::string(kAssertAdapter))) << cap.err();
    EXPECT_EQ(vm.envCount(), 0u);
}

TEST(OnAttach, WithoutJvmtiEnvironmentTheAttachFails) {
    FakeJvm vm;
    vm.jvmtiGetEnvResult = JNI_EVERSION;
    CaptureOutput cap;
    // Unlike the JNI lookup above, this failure is not passed through: the VM answered
    // JNI_EVERSION and the caller gets the general JNI_ERR.
    EXPECT_EQ(Agent_OnAttach(vm.vm(), const_cast<char*>("/x.jar"), nullptr), JNI_ERR);
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(cap.out(), "");
}

// ------------------------------------------------------------------ class paths

TEST(AppendClassPath, CodesByErrorAndPhase) {
    struct Case {
        jvmtiError error;
        jvmtiPhase phase;
        // 0 means added and 1 wrong phase. Other errors give -1 in the live phase, with a message,
        // and -2 during loading, where they count as an assertion failure. The same error 103
        // appears in both phases below to show that the phase decides.
        int code;
        const char* err;
    } cases[] = {
        {JVMTI_ERROR_NONE, JVMTI_PHASE_LIVE, 0, ""},
        {JVMTI_ERROR_WRONG_PHASE, JVMTI_PHASE_LIVE, 1, ""},
        {JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED, JVMTI_PHASE_LIVE, -1,
         "System class loader does not support adding JAR file to system class path during the live "
         "phase!\n"},
        {JVMTI_ERROR_ILLEGAL_ARGUMENT, JVMTI_PHASE_LIVE, -1,
         "Unexpected error (103) returned by AddToSystemClassLoaderSearch\n"},
        {JVMTI_ERROR_ILLEGAL_ARGUMENT, JVMTI_PHASE_ONLOAD, -2,
         "\"0\" at AgentOnLoad/InvocationAdapter line: "},
    };
    for (const auto& c : cases) {
        FakeJvm vm;
        // A zeroed record on the stack will do, because the function needs nothing from it here
        // but the primary environment set on the next line.
        JPLISAgent agent{};
        agent.mPrimaryEnv.mJVMTIEnv = vm.newEnv();
        vm.systemSearchError = c.error;
        vm.phase = c.phase;
        int code;
        CaptureOutput cap;
        code = appendClassPath(&agent, "/a.jar");
        EXPECT_EQ(code, c.code) << c.error;
        // Silent cases must match exactly; the others are searched for a part, since an assertion
        // line goes on with a line number.
        if (*c.err == '\0')
            EXPECT_EQ(cap.err(), "");
        else
            EXPECT_TRUE(contains(cap.err(), c.err)) << cap.err();
    }
}

struct BootPathCase {
    const char* name;
    const char* value;
    // Answers to successive bootstrap search requests, in order. Once they run out the requests
    // succeed: in errors_go_on two answers serve three jars, and the third one brings no warning.
    std::vector<jvmtiError> answers;
    // Lists what was requested, not what was accepted, so a jar whose request was refused with an
    // error is expected here as well.
    std::vector<std::string> added;  // "JAR" stands for the agent jar
    std::vector<std::string> errLines;
};
void PrintTo(const BootPathCase& c, std::ostream* os) { *os << c.name; }

// Entries are separated by blanks only, so a tab makes one long illegal entry. Escapes are decoded
// in either case: /p%2fq%2Ar.jar becomes /p/q*r.jar. A cut-off escape (%2), a non-hexadecimal one
// (%zz) or one that decodes to a zero byte drops just that entry with a warning, and the next is
// still handled. An error on adding also moves on to the next entry, but wrong phase ends the
// loop: /w2.jar is never requested.
const BootPathCase kBootPathCases[] = {
    {"blanks_relative_and_escape", "   a.jar   /opt/b%20c.jar  ", {}, {"JAR", "/opt/b c.jar"}, {}},
    {"empty", "", {}, {}, {}},
    {"only_blanks", "    ", {}, {}, {}},
    {"query_dropped", "/opt/x.jar?v=1", {}, {"/opt/x.jar"}, {}},
    {"escapes_any_case", "/p%2fq%2Ar.jar", {}, {"/p/q*r.jar"}, {}},
    {"normalised", "//opt//y.jar/", {}, {"/opt/y.jar"}, {}},
    {"illegal_skipped",
     "/bad#x.jar /ok.jar",
     {},
     {"/ok.jar"},
     {"WARNING: illegal character in Boot-Class-Path value: /bad#x.jar\n"}},
    {"escaped_nul_skipped",
     "/x/bcpdir/%00x.jar /x/b%00 /ok.jar",
     {},
     {"/ok.jar"},
     {"WARNING: illegal character in Boot-Class-Path value: /x/bcpdir/%00x.jar\n",
      "WARNING: illegal character in Boot-Class-Path value: /x/b%00\n"}},
    {"tab_is_no_separator",
     "/a.jar\t/b.jar",
     {},
     {},
     {"WARNING: illegal character in Boot-Class-Path value: /a.jar\t/b.jar\n"}},
    {"short_escape",
     "/x%2 /y%zz.jar /z.jar",
     {},
     {"/z.jar"},
     {"WARNING: illegal character in Boot-Class-Path value: /x%2\n",
      "WARNING: illegal character in Boot-Class-Path value: /y%zz.jar\n"}},
    {"errors_go_on",
     "/e1.jar /e2.jar /e3.jar",
     {JVMTI_ERROR_ILLEGAL_ARGUMENT, JVMTI_ERROR_NOT_AVAILABLE},
     {"/e1.jar", "/e2.jar", "/e3.jar"},
     {"WARNING: /e1.jar not added to bootstrap class loader search: Illegal argument or not JAR file\n",
      "WARNING: /e2.jar not added to bootstrap class loader search: Unexpected error: 98\n"}},
    {"wrong_phase_stops", "/w1.jar /w2.jar", {JVMTI_ERROR_WRONG_PHASE}, {"/w1.jar"}, {}},
};

class BootClassPathTest : public ::testing::TestWithParam<BootPathCase> {};

TEST_P(BootClassPathTest, EntriesAreSplitDecodedAndAdded) {
    const BootPathCase& c = GetParam();
    const std::string jar = "/home/apm/lib/apmAgent.jar";
    FakeJvm vm;
    JPLISAgent agent{};
    agent.mPrimaryEnv.mJVMTIEnv = vm.newEnv();
    vm.bootSearchErrors = c.answers;
    // The function takes a modifiable char pointer, so it gets a copy rather than the literal in
    // the table.
    std::string value = c.value;
    CaptureOutput cap;
    appendBootClassPath(&agent, jar.c_str(), &value[0]);
    std::vector<std::string> expected;
    for (const auto& e : c.added) expected.push_back(e == "JAR" ? jar : e);
    EXPECT_EQ(vm.bootSearch, expected);
    // The warnings are joined in order and compared as a whole, so a missing, repeated or
    // additional one fails the case.
    std::string err;
    for (const auto& line : c.errLines) err += line;
    EXPECT_EQ(cap.err(), err);
    // The resolution line may appear only when an entry is relative, and the resolved path it
    // reports is that of the agent jar.
    bool relative = std::find(c.added.begin(), c.added.end(), "JAR") != c.added.end();
    EXPECT_EQ(contains(cap.out(), "jarfile is " + jar + ", resolved is " + jar + "\n"), relative)
        << cap.out();
}

INSTANTIATE_TEST_SUITE_P(Cases, BootClassPathTest, ::testing::ValuesIn(kBootPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ option splitter

TEST(ParseArgumentTail, SplitsAtTheFirstEqualsSign) {
    struct Case {
        const char* tail;
        const char* name;
        // Text that ends at the equals sign gives empty options, not null: the parser keeps "given
        // but empty" apart from "not given".
        const char* options;  // null: none
    } cases[] = {
        {"/srv/apm/lib/apmAgent.jar=a=b", "/srv/apm/lib/apmAgent.jar", "a=b"},
        {"/x.jar=", "/x.jar", ""},
        {"/x.jar", "/x.jar", nullptr},
        {"=opts", "", "opts"},
        {"", "", nullptr},
        {"==", "", "="},
    };
    for (const auto& c : cases) {
        char* name = nullptr;
        char* options = nullptr;
        // A fresh writable copy for each case, as the parser takes a modifiable pointer.
        std::string tail = c.tail;
        int rc;
        CaptureOutput cap;
        rc = parseArgumentTail(&tail[0], &name, &options);
        EXPECT_EQ(rc, 0);
        // Stops the test here, since a name is due even when the text begins with the equals sign.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        if (c.options)
            EXPECT_STREQ(options, c.options);
        else
            EXPECT_EQ(options, nullptr);
        EXPECT_EQ(cap.out(), std::string("[native] [javaagent param]javaagent params:") + c.tail + "," +
                                 c.name + "," + (c.options ? c.options : "(null)") + " \n");
        // Both results are separate malloc blocks that belong to the caller. Freeing null is
        // harmless, so cases without options need no check.
        std::free(name);
        std::free(options);
    }
}

TEST(ParseArgumentTail, NullTextSucceedsWithoutAJarPath) {
    // Both pointers start as invalid non-null values, so finding null afterwards proves that the
    // parser wrote them.
    char* name = reinterpret_cast<char*>(1);
    char* options = reinterpret_cast<char*>(1);
    CaptureOutput cap;
    // Success does not imply a jar path: a caller has to test the name for null, which is how the
    // null_args attach case ends with code 100.
    EXPECT_EQ(parseArgumentTail(nullptr, &name, &options), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(cap.out(), "[native][error] parseArgumentTail-->tail is NULL \n");
}

TEST(ParseArgumentTail, LongTextIsCopiedWhole) {
    // Sizes far beyond a usual fixed buffer: 200000 characters of name, one equals sign and 100000
    // of options. Checking both lengths would show a cut in either part.
    std::string tail(200000, 'p');
    tail += "=" + std::string(100000, 'o');
    char* name = nullptr;
    char* options = nullptr;
    {
        // The parser prints the text it was given, so without the capture some 300000 characters
        // would fill the test log.
        CaptureOutput cap;
        ASSERT_EQ(parseArgumentTail(&tail[0], &name, &options), 0);
    }
    EXPECT_EQ(std::strlen(name), 200000u);
    EXPECT_EQ(std::strlen(options), 100000u);
    std::free(name);
    std::free(options);
}

// ------------------------------------------------------------------ agent core

TEST(AgentCore, CreationFailuresDisposeTheEnvironmentAndFreeTheRecord) {
    struct Case {
        const char* name;
        std::function<void(FakeJvm&)> setup;
        JPLISInitializationError code;
    } cases[] = {
        {"no_env", [](FakeJvm& vm) { vm.jvmtiGetEnvResult = JNI_EVERSION; },
         JPLIS_INIT_ERROR_CANNOT_CREATE_NATIVE_AGENT},
        {"allocation", [](FakeJvm& vm) { vm.allocationsUntilFailure = 0; },
         JPLIS_INIT_ERROR_ALLOCATION_FAILURE},
        {"phase", [](FakeJvm& vm) { vm.phase = JVMTI_PHASE_PRIMORDIAL; }, JPLIS_INIT_ERROR_FAILURE},
        {"phase_unknown", [](FakeJvm& vm) { vm.getPhaseError = JVMTI_ERROR_INTERNAL; },
         JPLIS_INIT_ERROR_FAILURE},
    };
    for (const auto& c : cases) {
        FakeJvm vm;
        c.setup(vm);
        // Starts as an invalid non-null value, so the null check below proves that a failed
        // creation resets the caller's pointer.
        JPLISAgent* agent = reinterpret_cast<JPLISAgent*>(1);
        JPLISInitializationError code;
        {
            CaptureOutput cap;
            code = createNewJPLISAgent(vm.vm(), &agent);
        }
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(agent, nullptr) << c.name;
        EXPECT_EQ(vm.liveAllocations(), 0u) << c.name;
        // In the no_env case the fake holds no environment, so there is no disposal to check.
        if (vm.env(0)) {
            EXPECT_TRUE(vm.env(0)->disposed) << c.name;
        }
    }
}

TEST(AgentCore, LivePhaseCreationNeedsNoVmInitEvent) {
    FakeJvm vm;
    vm.phase = JVMTI_PHASE_LIVE;
    // All potential capabilities are cleared and a single one set again, so that the record's
    // flags can be seen to follow what the VM offers: redefinition yes, prefix no.
    vm.potential = jvmtiCapabilities{};
    vm.potential.can_redefine_classes = 1;
    JPLISAgent* agent = nullptr;
    ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
    // In the live phase VM initialisation is already over, so waiting for its event would be
    // pointless.
    EXPECT_TRUE(vm.env(0)->enabled.empty());
    EXPECT_EQ(vm.env(0)->els, &agent->mPrimaryEnv);
    EXPECT_TRUE(agent->mCanRedefine);
    EXPECT_FALSE(agent->mCanSetPrefix);
    EXPECT_EQ(agent->mPrimaryEnv.mAgent, agent);
    // The back pointer of the second group is set at creation, before its environment exists, so
    // it is ready when that environment is made on demand.
    EXPECT_EQ(agent->mRetransformerEnv.mAgent, agent);
}

TEST(AgentCore, RecordCommandLineDataCodes) {
    FakeJvm vm;
    JPLISAgent* agent = nullptr;
    ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
    // A null and an empty class name are refused alike, before anything is copied. Null options
    // are valid and simply stay null.
    EXPECT_EQ(recordCommandLineData(agent, nullptr, "o"), JPLIS_INIT_ERROR_AGENT_CLASS_NOT_SPECIFIED);
    EXPECT_EQ(recordCommandLineData(agent, "", "o"), JPLIS_INIT_ERROR_AGENT_CLASS_NOT_SPECIFIED);
    ASSERT_EQ(recordCommandLineData(agent, "a.B", nullptr), JPLIS_INIT_ERROR_NONE);
    EXPECT_STREQ(agent->mClassName, "a.B");
    EXPECT_EQ(agent->mOptionText, nullptr);
    deallocateCommandLineData(agent);
    EXPECT_EQ(agent->mClassName, nullptr);
    // The class-name copy is gone and the record itself remains: this call releases the texts, not
    // the agent.
    EXPECT_EQ(vm.liveAllocations(), 1u);
}

TEST(AgentCore, RetransformingEnvironmentThatCannotGetItsCapabilityIsDisposed) {
    FakeJvm vm;
    JPLISAgent* agent = nullptr;
    ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
    // Set only after creation, so that the failure hits the request for the retransforming
    // environment and not the primary one.
    vm.addCapabilitiesError = JVMTI_ERROR_NOT_AVAILABLE;
    EXPECT_EQ(retransformableEnvironment(agent), nullptr);
    EXPECT_TRUE(vm.env(1)->disposed);
    // The half-made environment must not be left in the record, or later code would use one that
    // is already disposed.
    EXPECT_EQ(agent->mRetransformerEnv.mJVMTIEnv, nullptr);
    EXPECT_FALSE(agent->mRetransformerEnv.mRetransforms);
    vm.addCapabilitiesError = JVMTI_ERROR_NONE;
    // With nothing kept from the first attempt, the second call has to ask the VM for an
    // environment again, and this time that request is what fails.
    vm.jvmtiGetEnvResult = JNI_EVERSION;
    EXPECT_EQ(retransformableEnvironment(agent), nullptr);
}

TEST(AgentCore, PrefixCapabilityGoesToBothEnvironmentsAndRedefineOnlyWhenPotential) {
    FakeJvm vm;
    vm.potential = jvmtiCapabilities{};
    vm.potential.can_set_native_method_prefix = 1;
    JPLISAgent* agent = nullptr;
    ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
    // The second environment has to exist before the prefix capability is added, since the test
    // expects the capability in both.
    ASSERT_NE(retransformableEnvironment(agent), nullptr);
    addRedefineClassesCapability(agent);
    // The potential capabilities lack redefinition, so the request is dropped without an error and
    // the flag stays off.
    EXPECT_FALSE(agent->mRedefineOn);
    EXPECT_EQ(vm.env(0)->caps.can_redefine_classes, 0u);
    addNativeMethodPrefixCapability(agent);
    EXPECT_TRUE(agent->mPrefixOn);
    EXPECT_EQ(vm.env(0)->caps.can_set_native_method_prefix, 1u);
    EXPECT_EQ(vm.env(1)->caps.can_set_native_method_prefix, 1u);
}

TEST(AgentCore, TransformIsSkippedWhileTheThreadHoldsTheTokenOrInTheWrongPhase) {
    // The first round puts the token into the thread's storage of the primary environment, as if a
    // transformation were already running on this thread; the second makes reading that storage
    // fail. Either way the handler must back out.
    for (bool wrongPhase : {false, true}) {
        FakeJvm vm;
        JPLISAgent* agent = nullptr;
        ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
        if (wrongPhase)
            vm.getTlsError = JVMTI_ERROR_WRONG_PHASE;
        else
            vm.env(0)->tls = reinterpret_cast<void*>(0x7EFFC0BB);
        const unsigned char bytes[4] = {0xCA, 0xFE, 0xBA, 0xBE};
        // Marker values that no real answer would have. JVMTI takes untouched outputs to mean that
        // the class stays as it is, so a skipped transformation must not write to them.
        jint newLen = -7;
        unsigned char* newData = reinterpret_cast<unsigned char*>(2);
        // The fake JNI table has no string or array functions: any relay attempt would crash here.
        CaptureOutput cap;
        eventHandlerClassFileLoadHook(vm.env(0), vm.jni(), nullptr, nullptr, "qvtest/X", nullptr, 4, bytes,
                                      &newLen, &newData);
        EXPECT_EQ(newLen, -7);
        EXPECT_EQ(newData, reinterpret_cast<unsigned char*>(2));
        EXPECT_EQ(cap.err(), "");
    }
}

TEST(AgentCore, EnvironmentLookupFailures) {
    FakeJvm vm;
    // Made directly on the fake, so it has no agent group. The test first makes reading the
    // storage fail, which trips an assertion, and then lets it succeed with nothing in it, which
    // the class-file handler must accept quietly.
    FakeEnv* env = vm.newEnv();
    vm.getElsError = JVMTI_ERROR_INVALID_ENVIRONMENT;
    CaptureOutput cap;
    EXPECT_EQ(getJPLISEnvironment(env), nullptr);
    EXPECT_TRUE(contains(cap.err(), "\"jvmtierror == JVMTI_ERROR_NONE\" " + std::string(kAssertAgent)));
    // A class-file load on an environment without agent does nothing (and calls no JNI).
    vm.getElsError = JVMTI_ERROR_NONE;
    jint len = 0;
    unsigned char* data = nullptr;
    eventHandlerClassFileLoadHook(env, vm.jni(), nullptr, nullptr, "a/B", nullptr, 0, nullptr, &len, &data);
    EXPECT_EQ(data, nullptr);
}

TEST(AgentCore, LivePhaseHandlersGiveUpOnAnyError) {
    // Both errors make the call answer false. They differ in the output: wrong phase passes
    // without an assertion line, while the internal error produces one.
    for (jvmtiError error : {JVMTI_ERROR_WRONG_PHASE, JVMTI_ERROR_INTERNAL}) {
        FakeJvm vm;
        vm.phase = JVMTI_PHASE_LIVE;
        JPLISAgent* agent = nullptr;
        ASSERT_EQ(createNewJPLISAgent(vm.vm(), &agent), JPLIS_INIT_ERROR_NONE);
        // Set after the agent has been created, so that only the enabling of the live-phase events
        // meets the error.
        vm.notificationError = error;
        jboolean ok;
        CaptureOutput cap;
        ok = setLivePhaseEventHandlers(agent);
        EXPECT_FALSE(ok);
        EXPECT_EQ(contains(cap.err(), "ASSERTION FAILED"), error != JVMTI_ERROR_WRONG_PHASE) << cap.err();
    }
}

}  // namespace
