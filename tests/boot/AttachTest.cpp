// Dynamic attach into running JVMs (JDK 17, and JDK 25 when installed) with jattach and with
// jcmd JVMTI.agent_load: agentmain runs with the options, and the entry's result codes reach the tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BootTestSupport.h"
#include "ChildProcess.h"
#include "Jdks.h"

using namespace std::chrono_literals;
using boottest::makeAgentHome;
using boottest::standInClasses;
using boottest::standInManifest;
using boottest::testClasses;
using testsupport::ChildProcess;
using testsupport::Jdk;
using testsupport::RunResult;

namespace {

const std::string kLib = JVMPROBE_AGENT_LIB;
const std::string kJar = std::string(JVMPROBE_AGENT_HOME) + "/lib/apmAgent.jar";
const std::string kJattach = "/usr/bin/jattach";

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Counts matches that do not overlap, because each search resumes behind the last hit: "aa" occurs
// once in "aaa". The needle must not be empty, or the search would never advance.
size_t occurrences(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

using Target = boottest::AttachTarget;

// The "true" tells jattach that the library path is absolute. The tool is a separate process, so
// its result holds the agent's return code, while what the agent prints appears in the target's
// own output.
RunResult jattach(const Target& t, const std::string& arg) {
    return testsupport::runProcess({kJattach, t.pid(), "load", kLib, "true", arg}, 60s);
}

// The argument goes through the diagnostic command parser of the target JVM, which treats quotes
// and '=' specially; jattach hands its argument over as it is.
RunResult jcmd(const Jdk& jdk, const Target& t, const std::string& arg) {
    return testsupport::runProcess({jdk.tool("jcmd"), t.pid(), "JVMTI.agent_load", kLib, arg}, 60s);
}

class AttachTest : public ::testing::TestWithParam<Jdk> {
protected:
    // A skip in SetUp also keeps the test body from running, so a machine without this JDK or
    // without jattach reports a skip and not a failure.
    void SetUp() override {
        if (!GetParam().installed())
            GTEST_SKIP() << GetParam().label << " is not installed under /usr/lib/jvm";
        if (access(kJattach.c_str(), X_OK) != 0) GTEST_SKIP() << "jattach is not installed";
    }
};

// The argument is split at its first '=': the part before it is the jar path, and the rest, "a=b",
// reaches agentmain with its own '=' intact.
TEST_P(AttachTest, JattachStartsAgentmainWithTheOptionsAndTheRelayRuns) {
    Target t(GetParam(), "jattach");
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    RunResult tool = jattach(t, kJar + "=a=b");
    EXPECT_EQ(tool.exitCode, 0) << tool.describe();
    EXPECT_TRUE(contains(tool.out, "return code: 0")) << tool.describe();
    // Stopping waits for the target to exit, so its output is complete before it is searched. An
    // exit code of 3 is what these tests expect from a target that ended through its stop file.
    RunResult app = t.stop();
    EXPECT_EQ(app.exitCode, 3) << app.describe();
    EXPECT_TRUE(
        contains(app.out, "[native] [javaagent param]javaagent params:" + kJar + "=a=b," + kJar + ",a=b \n"))
        << app.describe();
    // Each mark is glued to the word jarfile, giving "jarfile is", "jarfile111111 is" and so on.
    // The path in each of these lines must be the bare jar, without the options.
    for (const char* mark : {"", "111111", "22222", "33333"}) {
        EXPECT_TRUE(
            contains(app.out, std::string("parseArgumentTail end , jarfile") + mark + " is " + kJar + "\n"))
            << mark << "\n"
            << app.describe();
    }
    EXPECT_TRUE(contains(app.out, "[stand-in] agentmain options=a=b\n")) << app.describe();
    // The transformer agentmain installed changes classes loaded after the attach.
    EXPECT_TRUE(contains(app.out, "marker=quorvelle:modified\n")) << app.describe();
    EXPECT_FALSE(contains(app.err, "ASSERTION FAILED")) << app.describe();
    // The VM's own dynamic-load notice (JDK 21 and later) appears once, never a second one for a Java agent.
    EXPECT_FALSE(contains(app.err, "A Java agent has been loaded dynamically")) << app.describe();
}

TEST_P(AttachTest, JcmdPassesTheWholeArgumentOnlyWhenQuoted) {
    Target t(GetParam(), "jcmd");
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    // The quotes are characters of the argument itself, so they reach the target's parser and keep
    // the text whole: agentmain gets "c=d". In the bare form below, everything from the first '='
    // is lost, so the jar still loads but agentmain gets null. Both attaches go to the same
    // target, which also shows that a second load works.
    RunResult quoted = jcmd(GetParam(), t, "\"" + kJar + "=c=d\"");
    EXPECT_TRUE(contains(quoted.out, "return code: 0")) << quoted.describe();
    RunResult bare = jcmd(GetParam(), t, kJar + "=e=f");
    EXPECT_TRUE(contains(bare.out, "return code: 0")) << bare.describe();
    RunResult app = t.stop();
    EXPECT_EQ(app.exitCode, 3) << app.describe();
    EXPECT_TRUE(contains(app.out, "[stand-in] agentmain options=c=d\n")) << app.describe();
    EXPECT_TRUE(contains(app.out, "[stand-in] agentmain options=null\n")) << app.describe();
}

// One way for an attach to fail. The code is expected both as the exit code of the tool and in the
// text it prints. In the table, 100 stands for a jar that cannot be used as an agent and 102 for
// an agent class that cannot be loaded or that throws; 101 needs a special class loader and has
// its own test.
struct FailureCase {
    const char* name;
    int code;
    const char* manifest;  // null: the stand-in's own; "": no manifest at all
    bool throwingAgent;
    const char* stderrLine;  // with %s for the jar path
};
// Makes googletest print the case name in place of the raw bytes of the struct. It is found
// through the argument's namespace, so it must stay beside FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"no_manifest", 100, "", false, "Error opening zip file or JAR manifest missing: %s\n"},
    {"no_agent_class", 100, "Manifest-Version: 1.0\nCan-Redefine-Classes: true\n", false,
     "Failed to find Agent-Class manifest attribute from %s\n"},
    {"agentmain_throws", 102, nullptr, true, "Agent failed to start!\n"},
    {"missing_agent_class", 102, "Manifest-Version: 1.0\nAgent-Class: qvtest.NoSuchAgent\n", false,
     "Agent failed to start!\n"},
};

class AttachFailureTest : public ::testing::TestWithParam<std::tuple<Jdk, FailureCase>> {};

// Replaces the first %s only. A pattern without one, such as the "Agent failed to start!" line,
// comes back unchanged.
std::string format(const char* pattern, const std::string& value) {
    std::string s = pattern;
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, value);
    return s;
}

TEST_P(AttachFailureTest, ResultCodeReachesTheToolAndTheTargetKeepsRunning) {
    const Jdk& jdk = std::get<0>(GetParam());
    const FailureCase& c = std::get<1>(GetParam());
    SKIP_UNLESS_INSTALLED(jdk);
    std::string manifest = c.manifest ? c.manifest : standInManifest();
    std::string home = makeAgentHome(std::string("boot-attach-fail-") + c.name, manifest,
                                     {c.throwingAgent ? testClasses("throwing") : standInClasses()});
    std::string jar = home + "/lib/apmAgent.jar";
    Target t(jdk, c.name);
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    RunResult tool = jattach(t, jar);
    EXPECT_EQ(tool.exitCode, c.code) << tool.describe();
    EXPECT_TRUE(contains(tool.out, "return code: " + std::to_string(c.code))) << tool.describe();
    // The target must outlive the failed attach: it still reacts to the stop file and ends with
    // its usual code.
    RunResult app = t.stop();
    EXPECT_EQ(app.exitCode, 3) << app.describe();
    EXPECT_TRUE(contains(app.err, format(c.stderrLine, jar))) << app.describe();
    // Classes load normally after the failure: the VM unloaded the library, and nothing calls into it.
    EXPECT_TRUE(contains(app.out, "marker=quorvelle:original\n")) << app.describe();
}

TEST_P(AttachTest, SystemLoaderThatCannotTakeTheJarGives101) {
    // In the live phase a JVM adds a jar to a custom system class loader through the loader's
    // appendToClassPathForInstrumentation method. The loader named here is expected not to offer
    // it, so the attach ends with 101. Its classes must be on the class path because the JVM loads
    // it by name at startup.
    Target t(GetParam(), "noappend", {"-Djava.system.class.loader=qvloader.NoAppendLoader"},
             testClasses("app") + ":" + testClasses("loader"));
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    RunResult tool = jattach(t, kJar);
    EXPECT_EQ(tool.exitCode, 101) << tool.describe();
    EXPECT_TRUE(contains(tool.out, "return code: 101")) << tool.describe();
    RunResult app = t.stop();
    EXPECT_EQ(app.exitCode, 3) << app.describe();
    EXPECT_TRUE(contains(app.err,
                         "System class loader does not support adding JAR file to system class path "
                         "during the live phase!\n"))
        << app.describe();
    EXPECT_TRUE(contains(app.err, "Unable to add " + kJar +
                                      " to system class path - not supported by system "
                                      "class loader or configuration error!\n"))
        << app.describe();
}

TEST_P(AttachTest, BootClassPathIsProcessedOnAttach) {
    std::string dir = boottest::scratchDir("boot-attach-bcp-jars");
    boottest::writeFile(dir + "/boot.jar",
                        boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra")}));
    std::string value = dir + "/boot.jar";
    std::string home = makeAgentHome(
        "boot-attach-bcp", standInManifest() + "Boot-Class-Path: " + value + "\n", {standInClasses()});
    std::string jar = home + "/lib/apmAgent.jar";
    Target t(GetParam(), "bcp-target");
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    RunResult tool = jattach(t, jar);
    EXPECT_EQ(tool.exitCode, 0) << tool.describe();
    RunResult app = t.stop();
    EXPECT_TRUE(contains(
        app.out, "parseArgumentTail end , jarfile4444 is " + jar + ", bootClassPath is " + value + " \n"))
        << app.describe();
    EXPECT_TRUE(contains(app.out, "parseArgumentTail end , jarfile5555 is " + jar + "\n")) << app.describe();
}

// Attaches twice to one target, each time with a different text. The probe reports its options as
// hexadecimal code points, so the comparison does not depend on the output encoding: x, U+1F600, y
// is expected as "78 1f600 79".
TEST_P(AttachTest, ProbeAgentGetsNonAsciiOptionsWholeAndItsNativesOnlyAfterTheEntryReturned) {
    std::string home = makeAgentHome("boot-attach-probe", standInManifest(), {testClasses("probe")});
    std::string jar = home + "/lib/apmAgent.jar";
    Target t(GetParam(), "probe-target");
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    bool first = true;
    for (const auto& text : boottest::kNonAsciiOptionTexts) {
        RunResult tool = jattach(t, jar + "=" + text.utf8);
        EXPECT_TRUE(contains(tool.out, "return code: 0")) << text.name << "\n" << tool.describe();
        std::string expected = "[probe] agentmain options=" + boottest::codePointsOf(text.utf8) + "\n";
        // The target keeps running between the attaches, so the test waits for each line and does
        // not read the finished output.
        EXPECT_TRUE(t.process().waitForOutput(expected, 30s)) << text.name << "\n" << t.process().outSoFar();
        // Only the first attach can show the unbound state; after it has returned 0 the library's
        // natives are available to the process. The failed call inside agentmain comes before that
        // return, so its line is looked for without waiting once the later success has appeared.
        if (first) {
            // The JVM binds natives from an attached library only once Agent_OnAttach returned 0.
            EXPECT_TRUE(t.process().waitForOutput("[probe] native from thread=0\n", 60s))
                << t.process().outSoFar();
            EXPECT_TRUE(contains(t.process().outSoFar(),
                                 "[probe] agentmain native inside=java.lang.UnsatisfiedLinkError\n"))
                << t.process().outSoFar();
            first = false;
        }
    }
    RunResult app = t.stop();
    EXPECT_EQ(app.exitCode, 3) << app.describe();
    EXPECT_FALSE(contains(app.err, "ASSERTION FAILED")) << app.describe();
}

TEST_P(AttachTest, BootClassPathEntryWithAnEscapedNulIsSkippedAndLaterOnesGoOn) {
    std::string dir = boottest::scratchDir("boot-attach-bcp-nul");
    boottest::writeFile(dir + "/q.jar",
                        boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra2")}));
    // The %00 escape decodes to a NUL character, which would end the path early as a C string. The
    // warning is expected to quote the entry as written, still escaped.
    std::string nulEntry = dir + "/bcpdir/%00x.jar";
    std::string home =
        makeAgentHome("boot-attach-bcp-nul-home",
                      "Manifest-Version: 1.0\nAgent-Class: com.quorvelle.agent.main.QuorvelleAPMInit\n"
                      "Boot-Class-Path: " +
                          nulEntry + " " + dir + "/q.jar\n",
                      {standInClasses()});
    Target t(GetParam(), "bcp-nul-target");
    ASSERT_TRUE(t.started()) << t.process().outSoFar();
    RunResult tool = jattach(t, home + "/lib/apmAgent.jar");
    EXPECT_TRUE(contains(tool.out, "return code: 0")) << tool.describe();
    RunResult app = t.stop();
    EXPECT_TRUE(contains(app.err, "WARNING: illegal character in Boot-Class-Path value: " + nulEntry + "\n"))
        << app.describe();
    // q.jar was accepted: no entry was refused by the VM.
    EXPECT_FALSE(contains(app.err, "not added to bootstrap class loader search")) << app.describe();
    // The line is printed for each entry passed on. Two would mean that the NUL entry got through,
    // none that processing stopped at it.
    EXPECT_EQ(occurrences(app.out, "parseArgumentTail end , jarfile5555 is "), 1u)
        << "one entry reaches the VM\n"
        << app.describe();
}

INSTANTIATE_TEST_SUITE_P(Jdks, AttachTest, ::testing::ValuesIn(testsupport::allJdks()),
                         testsupport::JdkName());
// Runs each failure case on each JDK of the list.
INSTANTIATE_TEST_SUITE_P(Jdks, AttachFailureTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allJdks()),
                                            ::testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             // Googletest needs unique names made of letters, digits and
                             // underscores, so the label and the case name must both keep to
                             // these.
                             return std::get<0>(info.param).label + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
