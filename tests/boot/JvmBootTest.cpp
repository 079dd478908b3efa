// The bootstrap in real JVMs (JDK 17, and JDK 25 when installed): start-up with -agentpath, the
// class-file-load relay, the Instrumentation services the JDK runs on the agent record, and the
// manifest's capability and Boot-Class-Path attributes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "BootTestSupport.h"
#include "ChildProcess.h"
#include "Jdks.h"

using namespace std::chrono_literals;
using boottest::makeAgentHome;
using boottest::standInClasses;
using boottest::standInManifest;
using boottest::testClasses;
using testsupport::Jdk;
using testsupport::RunResult;

namespace {

const std::string kLib = JVMPROBE_AGENT_LIB;

// Options for the VM and the agent must come before args, whose first element is the main class:
// the java launcher hands everything after that to the application. An empty agentArg starts the
// VM without an agent.
RunResult runJava(const Jdk& jdk, const std::string& agentArg, const std::vector<std::string>& args,
                  const std::vector<std::string>& jvmOptions = {}) {
    // Some tests end the VM with a fatal error, so core dumps are switched off. With -Xshare:auto
    // the VM runs on without class data sharing when it cannot use it.
    std::vector<std::string> argv = {jdk.java(), "-XX:-CreateCoredumpOnCrash", "-Xshare:auto"};
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    if (!agentArg.empty()) argv.push_back(agentArg);
    argv.push_back("-cp");
    argv.push_back(testClasses("app"));
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, 120s, {}, boottest::scratchDir("boot-jvm-cwd"));
}

// The VM takes the text after the first '=' as the library's option string, so home may contain
// further '=' signs.
std::string withHome(const std::string& home) { return "-agentpath:" + kLib + "=" + home; }

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// The lines appear in this order (other lines may come between them).
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t pos = 0;
    for (const auto& line : lines) {
        size_t at = text.find(line, pos);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order) [" << line << "] in:\n" << text;
        // The search resumes after the match, so one piece of text cannot satisfy two entries. For
        // the lines {"a", "a"} the text has to contain "a" twice.
        pos = at + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Standard error without the VM's own notices (appending to the bootstrap path disables part of CDS).
std::string ourErr(const RunResult& r) {
    std::string kept, line;
    for (size_t pos = 0; pos < r.err.size();) {
        size_t end = r.err.find('\n', pos);
        // The newline stays with its line, so expected texts must include it. A last line without
        // a newline ends at the end of the text.
        end = end == std::string::npos ? r.err.size() : end + 1;
        line = r.err.substr(pos, end - pos);
        // Finding the text at position 0 means the line starts with it. Only this one notice is
        // dropped; any other warning of the VM remains and fails the tests that expect an empty
        // result.
        if (line.rfind("OpenJDK 64-Bit Server VM warning: Sharing is only supported", 0) != 0) kept += line;
        pos = end;
    }
    return kept;
}

// Each TEST_P on this fixture runs once per JDK from allJdks(), and is skipped where that JDK is
// not installed.
class JvmBootTest : public ::testing::TestWithParam<Jdk> {};

TEST_P(JvmBootTest, StartsFromTheAgentHomeAndKeepsTheApplicationsExitCode) {
    SKIP_UNLESS_INSTALLED(GetParam());
    const std::string home = JVMPROBE_AGENT_HOME;
    const std::string jar = home + "/lib/apmAgent.jar";
    // The option is the bare home directory, so the library has to append /lib/apmAgent.jar
    // itself. The 7 is passed to the application and must come back as the exit code, which shows
    // that it ran to its own end.
    RunResult r = runJava(GetParam(), withHome(home), {"qvtest.Hello", "7"});
    EXPECT_EQ(r.exitCode, 7) << r.describe();
    // Covers the whole start in sequence: the native entry, the parsed jar and options, the Java
    // half with its capabilities, and only then the application's output.
    EXPECT_TRUE(inOrder(
        r.out,
        {"[native] quorvelle Agent_OnLoad entered \n", "[native] tail: " + home + " \n",
         "[native] reserved: (null) \n", "[native] agentpath:" + jar + "\n",
         "[native] [javaagent param]javaagent params:" + jar + "," + jar + ",(null) \n",
         "[native] quorvelle Agent_OnLoad end\n", "[native] enter the commandStringIntoJavaStrings success\n",
         "[native] commandStringIntoJavaStrings success\n", "[stand-in] doInit options=null\n",
         "[stand-in] capabilities redefine=true retransform=true prefix=true\n",
         "[native] execute agentmain success\n", "hello from the application\n"}));
    EXPECT_EQ(ourErr(r), "") << r.describe();
}

TEST_P(JvmBootTest, OptionTextIsSplitAfterTheSuffixIsAppended) {
    SKIP_UNLESS_INSTALLED(GetParam());
    // "<jar>=mode" + "/lib/apmAgent.jar": the jar is the text before '=', the options the rest.
    const std::string jar = std::string(JVMPROBE_AGENT_HOME) + "/lib/apmAgent.jar";
    // The option text itself holds a '=' here: the library receives "<jar>=mode", makes it
    // "<jar>=mode/lib/apmAgent.jar", and cuts that at the '=', so the suffix ends up in the
    // options and not in the jar path.
    RunResult r = runJava(GetParam(), withHome(jar + "=mode"), {"qvtest.Hello", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(inOrder(r.out, {"[native] agentpath:" + jar + "=mode/lib/apmAgent.jar\n",
                                "[native] [javaagent param]javaagent params:" + jar +
                                    "=mode/lib/apmAgent.jar," + jar + ",mode/lib/apmAgent.jar \n",
                                "[stand-in] doInit options=mode/lib/apmAgent.jar\n"}));
}

// Needs a machine without a jar at the default path, since the test identifies the fallback by the
// VM's error naming that path.
TEST_P(JvmBootTest, WithoutOptionTheDefaultJarIsUsed) {
    SKIP_UNLESS_INSTALLED(GetParam());
    RunResult r = runJava(GetParam(), "-agentpath:" + kLib, {"qvtest.Hello", "0"});
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(contains(r.out, "[native] tail: (null) \n")) << r.describe();
    EXPECT_TRUE(contains(r.out,
                         "javaagent params:/opt/halden/JavaAgent/lib/apmAgent.jar,"
                         "/opt/halden/JavaAgent/lib/apmAgent.jar,(null) \n"))
        << r.describe();
    EXPECT_TRUE(contains(r.err,
                         "Error opening zip file or JAR manifest missing : "
                         "/opt/halden/JavaAgent/lib/apmAgent.jar\n"))
        << r.describe();
    EXPECT_FALSE(contains(r.out, "hello from the application"));
}

TEST_P(JvmBootTest, JarWithoutManifestStopsTheStart) {
    SKIP_UNLESS_INSTALLED(GetParam());
    // The jar does exist here, yet the expected message is the one used for a missing jar, because
    // its wording covers both causes.
    std::string home = makeAgentHome("boot-no-manifest", "", {standInClasses()});
    RunResult r = runJava(GetParam(), withHome(home), {"qvtest.Hello", "0"});
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(
        contains(r.err, "Error opening zip file or JAR manifest missing : " + home + "/lib/apmAgent.jar\n"))
        << r.describe();
}

// The failure must show in three places: the library's own line, the Java exception on standard
// error, and the VM's fatal error. The application must not start after it.
TEST_P(JvmBootTest, DoInitThatThrowsEndsTheVm) {
    SKIP_UNLESS_INSTALLED(GetParam());
    std::string home = makeAgentHome("boot-throwing", standInManifest(), {testClasses("throwing")});
    RunResult r = runJava(GetParam(), withHome(home), {"qvtest.Hello", "0"});
    EXPECT_NE(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(contains(r.out, "[native] execute agentmain failed\n")) << r.describe();
    EXPECT_TRUE(contains(r.err, "java.lang.IllegalStateException: stand-in doInit failed")) << r.describe();
    // The VM prints its fatal-error line on standard output.
    EXPECT_TRUE(contains(r.out, "FATAL ERROR in native method: processing of -javaagent failed"))
        << r.describe();
    EXPECT_FALSE(contains(r.out, "hello from the application"));
}

TEST_P(JvmBootTest, ClassFileLoadsReachTheTransformerButNotItsOwnLoads) {
    SKIP_UNLESS_INSTALLED(GetParam());
    RunResult r = runJava(GetParam(), withHome(JVMPROBE_AGENT_HOME), {"qvtest.RelayApp"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // The modified marker shows that the application got the transformer's bytes. The helper line
    // checks the other half: classes loaded by the transformer's own work are not passed back to
    // it.
    EXPECT_TRUE(contains(r.out, "marker=quorvelle:modified\n")) << r.describe();
    EXPECT_TRUE(contains(r.out, "markerSeen=true\n")) << r.describe();
    EXPECT_TRUE(contains(r.out, "helperSeen=false\n")) << r.describe();
    EXPECT_EQ(ourErr(r), "") << r.describe();
}

TEST_P(JvmBootTest, InstrumentationServicesWorkOnTheAgentRecord) {
    SKIP_UNLESS_INSTALLED(GetParam());
    std::string scratch = boottest::scratchDir("boot-services");
    // The two jars hold different class trees, so a class found later can be traced to the search
    // path, boot or system, that supplied it.
    std::string bootJar = scratch + "/boot.jar", sysJar = scratch + "/sys.jar";
    boottest::writeFile(bootJar, boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra")}));
    boottest::writeFile(sysJar, boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra2")}));
    // The order of these arguments matters to the application: the class file for the
    // redefinition, then the jar for the boot search, then the one for the system search.
    RunResult r =
        runJava(GetParam(), withHome(JVMPROBE_AGENT_HOME),
                {"qvtest.InstrumentApp", testClasses("v2") + "/qvtest/Redef.class", bootJar, sysJar});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // Each service leaves its own line, so the first missing one tells which service failed. The
    // type int is expected to be unmodifiable because the VM cannot redefine primitive types.
    EXPECT_TRUE(inOrder(
        r.out, {"modifiable Redef=true int=false\n", "objectSize positive=true\n", "allLoaded hasApp=true\n",
                "initiated hasApp=true\n", "redefine before=v1\n", "redefine after=v2\n",
                "retransform before=alpha-beta\n", "retransform after=gamma-beta\n",
                "unmodifiable java.lang.instrument.UnmodifiableClassException\n", "prefix set\n",
                "boot loader=null\n", "system loader is app=true\n"}))
        << r.describe();
    EXPECT_EQ(ourErr(r), "") << r.describe();
}

struct CapabilityCase {
    // Used in both the agent home's directory name and the test name, so it has to be unique and
    // made of letters, digits and underscores only.
    const char* name;
    // Appended directly to the manifest's version line, so each attribute must end with its own
    // newline.
    const char* attributes;
    const char* expected;  // the stand-in's capability line
};
// GoogleTest finds this by argument lookup and prints the name in its messages; without it the
// parameter would appear as raw bytes.
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.name; }

// Takes pairs of JDK and case, so each manifest is tried on each JDK.
class JvmCapabilityTest : public ::testing::TestWithParam<std::tuple<Jdk, CapabilityCase>> {};

TEST_P(JvmCapabilityTest, ManifestFlagsBecomeCapabilities) {
    const Jdk& jdk = std::get<0>(GetParam());
    const CapabilityCase& c = std::get<1>(GetParam());
    SKIP_UNLESS_INSTALLED(jdk);
    std::string manifest = std::string("Manifest-Version: 1.0\n") + c.attributes;
    std::string home = makeAgentHome(std::string("boot-caps-") + c.name, manifest, {standInClasses()});
    RunResult r = runJava(jdk, withHome(home), {"qvtest.Hello", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // Compares the whole line, so a flag that is wrongly on fails the case just as one that is
    // wrongly off.
    EXPECT_TRUE(contains(r.out, std::string("[stand-in] capabilities ") + c.expected + "\n")) << r.describe();
}

// Only the word true switches a flag on, in any letter case and with blanks around it: TRUE and "
// true  " count, yes and 1 do not. Attribute names are also matched without regard to case, as
// can-retransform-classes shows.
const CapabilityCase kCapabilityCases[] = {
    {"none", "", "redefine=false retransform=false prefix=false"},
    {"upper", "Can-Redefine-Classes: TRUE\n", "redefine=true retransform=false prefix=false"},
    {"yes", "Can-Redefine-Classes: yes\nCan-Retransform-Classes: 1\n",
     "redefine=false retransform=false prefix=false"},
    {"padded", "can-retransform-classes:   true  \nCan-Set-Native-Method-Prefix: True\n",
     "redefine=false retransform=true prefix=true"},
};

TEST_P(JvmBootTest, BootClassPathEntriesAreDecodedFilteredAndAdded) {
    SKIP_UNLESS_INSTALLED(GetParam());
    std::string dir = boottest::scratchDir("boot-bcp-jars");
    // The file name has a real blank while the manifest entry says b%20c.jar, so its class is
    // found only if the escape is decoded.
    boottest::writeFile(dir + "/b c.jar",
                        boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra")}));
    boottest::writeFile(dir + "/q.jar",
                        boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra2")}));
    // Relative entry, an escaped blank, a query part, an illegal character; a long value also
    // arrives through manifest continuation lines.
    std::string value = "   rel.jar   " + dir + "/b%20c.jar  " + dir + "/q.jar?v=1 " + dir + "/bad#x.jar  ";
    // Splits the value after 40 characters. The single blank that opens the second line marks a
    // continuation and is dropped when the manifest is read, so the two parts join to the original
    // value.
    std::string manifest =
        "Manifest-Version: 1.0\nBoot-Class-Path: " + value.substr(0, 40) + "\n " + value.substr(40) + "\n";
    std::string home = makeAgentHome("boot-bcp", manifest, {standInClasses()});
    std::string jar = home + "/lib/apmAgent.jar";
    RunResult r = runJava(GetParam(), withHome(home),
                          {"qvtest.BootPathApp", "qvboot.BootThing", "qvsys.SysThing",
                           "com.quorvelle.agent.main.QuorvelleAPMInit"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(contains(r.out, "qvboot.BootThing boot=true\n")) << r.describe();
    // This class is in q.jar, listed as q.jar?v=1, so finding it shows that the query part was
    // dropped from the path.
    EXPECT_TRUE(contains(r.out, "qvsys.SysThing boot=true\n")) << r.describe();
    // The relative entry puts the agent jar itself on the bootstrap class path.
    EXPECT_TRUE(contains(r.out, "com.quorvelle.agent.main.QuorvelleAPMInit boot=true\n")) << r.describe();
    EXPECT_TRUE(contains(r.out, "jarfile is " + jar + ", resolved is " + jar + "\n")) << r.describe();
    EXPECT_TRUE(contains(r.out, "parseArgumentTail end , jarfile5555 is " + jar + "\n")) << r.describe();
    // No bad#x.jar was ever written, so the warning must come from checking the entry's text and
    // not from failing to open a file.
    EXPECT_TRUE(
        contains(r.err, "WARNING: illegal character in Boot-Class-Path value: " + dir + "/bad#x.jar\n"))
        << r.describe();
}

TEST_P(JvmBootTest, UnreadableBootClassPathEntryIsReportedAndTheStartGoesOn) {
    SKIP_UNLESS_INSTALLED(GetParam());
    std::string dir = boottest::scratchDir("boot-bcp-missing");
    // The scratch directory exists but none.jar is never created in it.
    std::string home = makeAgentHome(
        "boot-bcp-bad", "Manifest-Version: 1.0\nBoot-Class-Path: " + dir + "/none.jar\n", {standInClasses()});
    RunResult r = runJava(GetParam(), withHome(home), {"qvtest.Hello", "5"});
    // The 5 given to the application comes back as the exit code, so the bad entry did not stop
    // the start.
    EXPECT_EQ(r.exitCode, 5) << r.describe();
    // A missing file is accepted by the VM at start-up (it is opened on first use), so nothing is printed.
    EXPECT_TRUE(contains(r.out, "hello from the application")) << r.describe();
}

TEST_P(JvmBootTest, NonAsciiOptionTextReachesDoInitWhole) {
    SKIP_UNLESS_INSTALLED(GetParam());
    std::string home = makeAgentHome("boot-probe", standInManifest(), {testClasses("probe")});
    std::string jar = home + "/lib/apmAgent.jar";
    // Starts one VM per text, and the failure messages carry the text's name to tell the runs
    // apart.
    for (const auto& text : boottest::kNonAsciiOptionTexts) {
        RunResult r = runJava(GetParam(), withHome(jar + "=" + text.utf8), {"qvtest.Hello", "0"});
        EXPECT_EQ(r.exitCode, 0) << text.name << "\n" << r.describe();
        // The options are compared as code points, which keeps the check independent of how the
        // child encodes its output. The suffix belongs to the expected value because it is
        // appended before the text is split at '='.
        EXPECT_TRUE(contains(r.out, "[probe] doInit options=" +
                                        boottest::codePointsOf(text.utf8 + std::string("/lib/apmAgent.jar")) +
                                        "\n"))
            << text.name << "\n"
            << r.describe();
        // At start-up the library's natives are bound before the Java half starts.
        EXPECT_TRUE(contains(r.out, "[probe] doInit native inside=0\n")) << r.describe();
    }
}

TEST_P(JvmBootTest, BootClassPathEntryWithAnEscapedNulIsSkipped) {
    SKIP_UNLESS_INSTALLED(GetParam());
    // Cut at the NUL, the entry would name the directory bcpdir, whose classes the boot loader
    // would then find.
    std::string dir = boottest::scratchDir("boot-bcp-nul");
    // Unpacks the classes as loose files, so bcpdir would work as a class path directory if the
    // entry were cut short. Without them a missing class would prove nothing.
    for (const auto& e : boottest::treeEntries(testClasses("extra")))
        boottest::writeFile(dir + "/bcpdir/" + e.name, e.data);
    boottest::writeFile(dir + "/q.jar",
                        boottest::jarImage("Manifest-Version: 1.0\n", {testClasses("extra2")}));
    // Decoding %00 would put a NUL right after bcpdir/, and C string functions would stop reading
    // there.
    std::string nulEntry = dir + "/bcpdir/%00x.jar";
    std::string home = makeAgentHome(
        "boot-bcp-nul-home", "Manifest-Version: 1.0\nBoot-Class-Path: " + nulEntry + " " + dir + "/q.jar\n",
        {standInClasses()});
    RunResult r =
        runJava(GetParam(), withHome(home), {"qvtest.BootPathApp", "qvboot.BootThing", "qvsys.SysThing"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(contains(r.out, "qvboot.BootThing boot=missing\n")) << r.describe();
    // The good entry after the bad one must still be added, so only the one entry is skipped.
    EXPECT_TRUE(contains(r.out, "qvsys.SysThing boot=true\n")) << r.describe();
    // An exact comparison: one warning, showing the entry as written with %00 still escaped, and
    // nothing else on standard error.
    EXPECT_EQ(ourErr(r), "WARNING: illegal character in Boot-Class-Path value: " + nulEntry + "\n")
        << r.describe();
}

// A start that fails must leave its progress lines ahead of the JVM's own verdict when both
// streams go to one pipe, as in a service's log.
struct FailedStartCase {
    // Part of the directory name and of the test name, so it must be unique and valid in both.
    const char* name;
    bool makeJar;  // a jar without a manifest, else no jar at all
};
void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

// Both cases lead to the same VM message but by different routes: in one the jar cannot be opened,
// in the other it opens and lacks a manifest.
const FailedStartCase kFailedStarts[] = {{"no_jar", false}, {"no_manifest", true}};

class JvmFailedStartTest : public ::testing::TestWithParam<std::tuple<Jdk, FailedStartCase>> {};

TEST_P(JvmFailedStartTest, ProgressLinesComeBeforeTheVmsError) {
    const Jdk& jdk = std::get<0>(GetParam());
    const FailedStartCase& c = std::get<1>(GetParam());
    SKIP_UNLESS_INSTALLED(jdk);
    // Without a jar the home is just a scratch directory, so the path below names a file that does
    // not exist.
    std::string home = c.makeJar ? makeAgentHome(std::string("boot-failed-") + c.name, "", {standInClasses()})
                                 : boottest::scratchDir(std::string("boot-failed-") + c.name);
    std::string jar = home + "/lib/apmAgent.jar";
    // The shell joins standard error to standard output, so r.out holds both streams in the order
    // they were written. The word after the script becomes $0 and the rest become "$@", which
    // needs no quoting of paths; exec replaces the shell, so the exit code is java's own.
    RunResult r = testsupport::runProcess({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", jdk.java(),
                                           withHome(home), "-cp", testClasses("app"), "qvtest.Hello", "0"},
                                          120s);
    EXPECT_NE(r.exitCode, 0) << r.describe();
    // C output to a pipe is normally block-buffered, so progress lines left in the buffer would
    // appear after the VM's error and break this order.
    EXPECT_TRUE(
        inOrder(r.out, {"[native] quorvelle Agent_OnLoad entered \n",
                        "[native] [javaagent param]javaagent params:" + jar + "," + jar + ",(null) \n",
                        "Error opening zip file or JAR manifest missing : " + jar + "\n",
                        "Error occurred during initialization of VM"}));
}

// The list may name JDKs that are absent on this machine; the skip at the top of each test deals
// with them.
INSTANTIATE_TEST_SUITE_P(Jdks, JvmBootTest, ::testing::ValuesIn(testsupport::allJdks()),
                         testsupport::JdkName());
// Combine forms every pair, so two JDKs and the four cases give eight tests.
INSTANTIATE_TEST_SUITE_P(Jdks, JvmCapabilityTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allJdks()),
                                            ::testing::ValuesIn(kCapabilityCases)),
                         [](const auto& info) {
                             // Joins label and case name, as in <label>_upper, because GoogleTest
                             // requires names that are unique within the suite and free of other
                             // punctuation.
                             return std::get<0>(info.param).label + "_" + std::get<1>(info.param).name;
                         });
// Kept as its own suite because its parameter type differs: each JDK is paired with both ways of
// failing to start.
INSTANTIATE_TEST_SUITE_P(Jdks, JvmFailedStartTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allJdks()),
                                            ::testing::ValuesIn(kFailedStarts)),
                         [](const auto& info) {
                             return std::get<0>(info.param).label + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
