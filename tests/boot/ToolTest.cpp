// bin/jvmprobe, the operator's command: attach by pid and by name into running JVMs (JDK 17, and
// JDK 25 when installed), list, check on good and broken agent homes, status from agent logs, help;
// and the result-code list it prints agrees with the README and with the codes the entry returns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BootTestSupport.h"
#include "ChildProcess.h"
#include "InvocationAdapter.h"
#include "Jdks.h"

using namespace std::chrono_literals;
using boottest::AttachTarget;
using boottest::standInClasses;
using boottest::standInManifest;
using testsupport::Jdk;
using testsupport::RunResult;
namespace fs = std::filesystem;

namespace {

// Set by the build and kept as a std::string because kTool is built from it. Namespace-scope
// objects in one source file are initialised from top to bottom, so this one has to stay above
// kTool.
const std::string kHome = JVMPROBE_AGENT_HOME;
const std::string kTool = kHome + "/bin/jvmprobe";

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// The program is a parameter because the tests run the command from several places: the build's
// own home, an installed prefix and scratch homes. It becomes argv[0] and the arguments follow
// unchanged, so an argument needs no quoting here.
RunResult tool(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, 120s);
}

// Newlines are dropped, empty lines inside the text are kept, and a final newline adds no extra
// entry: "a\n\nb\n" gives "a", "", "b". Empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An agent home as the install lays it out (without jattach), with its own copy of the command.
std::string makeHome(const std::string& name, const std::string& manifest, bool deflate = true) {
    std::string home = boottest::scratchDir(name);
    // Pass deflate as false for a jar whose entries are stored uncompressed, which the check
    // command must read as well.
    boottest::writeFile(home + "/lib/apmAgent.jar",
                        boottest::jarImage(manifest, {standInClasses()}, deflate));
    // copy_file makes no parent directories and throws when the target exists, so lib has to be
    // there by now and must not hold a library from an earlier run.
    fs::copy_file(JVMPROBE_AGENT_LIB, home + "/lib/libjvmprobe.so");
    fs::create_directories(home + "/bin");
    fs::create_directories(home + "/logs");
    // The copy matters: the check tests run it without naming a home and expect a report on the
    // home it lies in.
    fs::copy_file(kTool, home + "/bin/jvmprobe");
    return home;
}

// ------------------------------------------------------------------ result codes

// (code, meaning) rows of the attach help's code table.
std::vector<std::pair<std::string, std::string>> helpCodes() {
    std::vector<std::pair<std::string, std::string>> rows;
    // A row is leading space, a code, exactly two spaces and the meaning, so "  100  the jar"
    // gives ("100", "the jar"). A third space would end up in the meaning and break the comparison
    // with the README, and a meaning wrapped onto a second line would lose its tail.
    static const std::regex row(R"(^\s+(-?[0-9]+)  (.*)$)");
    bool inTable = false;
    for (const auto& line : linesOf(tool(kTool, {"attach", "--help"}).out)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The two prefixes are the table's borders: if the first one is reworded in the help text,
        // no row is collected.
        if (line.rfind("Result codes", 0) == 0)
            inTable = true;
        else if (line.rfind("When the JVM", 0) == 0)
            inTable = false;
        std::smatch m;
        // The sub-matches point into line, so they are copied into strings here, before the loop
        // moves on.
        if (inTable && std::regex_match(line, m, row)) rows.emplace_back(m[1], m[2]);
    }
    return rows;
}

// Two separate comparisons: help against README row by row, including order and wording, then the
// codes alone against the constants of the entry. Changing a code or its meaning therefore means
// changing the help, the README and possibly the list below together.
TEST(ToolResultCodes, AttachHelpListsTheReadmeTableAndEveryCodeTheEntryReturns) {
    std::vector<std::pair<std::string, std::string>> readme;
    // Matches a markdown row such as "| -1 | text |" and yields "-1" and "text". The heading and
    // the dashed separator fail because their first cell is not a number.
    static const std::regex row(R"(^\| (-?[0-9]+) \| (.*) \|$)");
    bool inSection = false;
    // The line is taken by value because the backticks are cut out of it below.
    for (auto line : linesOf(boottest::readFile(std::string(JVMPROBE_SOURCE_DIR) + "/README.md"))) {
        if (line.rfind("The result code", 0) == 0)
            inSection = true;
        else if (inSection && line.rfind("After a failed attach", 0) == 0)
            break;
        std::smatch m;
        // The help prints plain text, so the README's code marks must go before the meanings can
        // be equal. This has to come before the match, since the match results point into the line
        // and erasing would spoil them.
        line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
        if (inSection && std::regex_match(line, m, row)) readme.emplace_back(m[1], m[2]);
    }
    std::vector<std::pair<std::string, std::string>> help = helpCodes();
    // Without this, a renamed README heading together with an empty help table would compare as
    // equal and the test would pass on nothing.
    ASSERT_FALSE(readme.empty()) << "README's result code table not found";
    EXPECT_EQ(help, readme);

    // Sets drop order and duplicates, so this half asks just which codes exist. It works both
    // ways: a code that is listed but not returned fails as much as one returned but not listed.
    std::set<std::string> listed;
    for (const auto& r : help) listed.insert(r.first);
    std::set<std::string> returned;
    // The list is kept by hand, so a new result code of the entry has to be added here. The JNI
    // constants turn into "0", "-4" and "-1", which is why the row patterns accept a minus sign.
    for (jint code :
         {JNI_OK, AGENT_ERROR_BADJAR, AGENT_ERROR_NOTONCP, AGENT_ERROR_STARTFAIL, JNI_ENOMEM, JNI_ERR})
        returned.insert(std::to_string(code));
    EXPECT_EQ(listed, returned);
}

// ------------------------------------------------------------------ help

TEST(ToolHelp, EveryCommandDescribesItselfAndUnknownOnesFail) {
    for (const char* command : {"attach", "list", "check", "status"}) {
        RunResult r = tool(kTool, {command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.describe();
        // The usage line must be the very first output, hence the prefix test at position 0.
        EXPECT_EQ(r.out.rfind(std::string("usage: jvmprobe ") + command, 0), 0u) << r.describe();
        // "help attach" and "attach --help" have to print the same text, byte for byte.
        EXPECT_EQ(tool(kTool, {"help", command}).out, r.out) << command;
    }
    RunResult overview = tool(kTool, {"--help"});
    EXPECT_EQ(overview.exitCode, 0) << overview.describe();
    // The two leading spaces tie the match to an indented entry of the command list and not to a
    // mention inside a sentence.
    for (const char* command : {"attach <pid|main-class>", "list", "check [home]", "status <log-dir>"})
        EXPECT_TRUE(contains(overview.out, std::string("  ") + command)) << overview.describe();
    RunResult unknown = tool(kTool, {"detach"});
    // A usage error exits with 2, which keeps it apart from the 1 that a failed check or a missing
    // status page gives.
    EXPECT_EQ(unknown.exitCode, 2) << unknown.describe();
    EXPECT_TRUE(contains(unknown.err, "unknown command 'detach'")) << unknown.describe();
}

// ------------------------------------------------------------------ check

TEST(ToolCheck, InstalledHomePassesEveryCheck) {
    std::string prefix = boottest::scratchDir("tool-installed");
    // Runs the real install step from the build tree into the scratch prefix, so a file left out
    // of the install rules shows up as a FAIL line or a missing line below.
    RunResult install = testsupport::runProcess(
        {JVMPROBE_CMAKE_COMMAND, "--install", JVMPROBE_BINARY_DIR, "--prefix", prefix}, 120s);
    ASSERT_EQ(install.exitCode, 0) << install.describe();
    RunResult r = tool(prefix + "/bin/jvmprobe", {"check"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // The command reports resolved paths. If the scratch directory is reached through a symbolic
    // link, the raw prefix would not match what is printed.
    std::string home = fs::canonical(prefix).string();
    // Each entry is searched for as a part of the output, not as a whole line. The last one stops
    // after "by " because what follows depends on who runs the test.
    for (const std::string& line : std::vector<std::string>{
             "agent home " + home, "ok    " + home + "/lib/apmAgent.jar is readable",
             "ok    Agent-Class com.quorvelle.agent.main.QuorvelleAPMInit is in the jar",
             "ok    start-up class com.quorvelle.agent.main.QuorvelleAPMInit is in the jar",
             "ok    no Boot-Class-Path", "ok    Can-Redefine-Classes: true",
             "ok    Can-Maintain-Original-Method-Order: false",
             "ok    " + home + "/lib/libjvmprobe.so: every library it needs resolves",
             "ok    " + home + "/logs is writable by "}) {
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.describe();
    }
    EXPECT_FALSE(contains(r.out, "FAIL")) << r.describe();
    // The jattach line is expected just on hosts that have the program, so the test also passes
    // where it is not installed.
    if (access("/usr/bin/jattach", X_OK) == 0) {
        EXPECT_TRUE(contains(r.out, "ok    " + home + "/bin/jattach is there for attaching")) << r.describe();
    }
}

// One agent home and the verdict expected for it. A non-null manifestExtra wins, and ownManifest
// is read when it is null, so at least one of the two must be set: building a std::string from a
// null pointer is undefined.
struct CheckCase {
    const char* name;
    const char* manifestExtra;  // appended to the stand-in's manifest; null: a manifest of its own below
    const char* ownManifest;    // used when manifestExtra is null ("" = no manifest at all)
    bool deflate;
    std::function<void(const std::string& home)> breakHome;  // may be empty
    const char* failLine;  // the one FAIL line, %h = the home; null: every check passes
};
// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// A path that does not exist is no error here, because fs::remove then just returns false.
void removeFile(const std::string& path) { fs::remove(path); }

const CheckCase kCheckCases[] = {
    {"stored_entries", "", nullptr, false, {}, nullptr},
    {"relative_boot_entry", "Boot-Class-Path: rel.jar\n", nullptr, true, {}, nullptr},
    {"no_jar", "", nullptr, true, [](const std::string& h) { removeFile(h + "/lib/apmAgent.jar"); },
     "FAIL  %h/lib/apmAgent.jar is missing or unreadable"},
    {"not_a_zip", "", nullptr, true,
     [](const std::string& h) { boottest::writeFile(h + "/lib/apmAgent.jar", "not a zip, only text"); },
     "FAIL  %h/lib/apmAgent.jar is not a zip archive"},
    {"no_manifest", nullptr, "", true, {}, "FAIL  %h/lib/apmAgent.jar has no readable META-INF/MANIFEST.MF"},
    {"no_agent_class",
     nullptr,
     "Manifest-Version: 1.0\nCan-Redefine-Classes: true\n",
     true,
     {},
     "FAIL  manifest has no Agent-Class: an attach answers 100"},
    {"agent_class_not_in_jar",
     nullptr,
     "Manifest-Version: 1.0\nAgent-Class: qv.Nope\n",
     true,
     {},
     "FAIL  Agent-Class qv.Nope: no qv/Nope.class in the jar"},
    {"boot_entry_missing",
     "Boot-Class-Path: /nonexistent/b%20c.jar\n",
     nullptr,
     true,
     {},
     "FAIL  Boot-Class-Path entry /nonexistent/b c.jar: no such readable file"},
    {"boot_entry_illegal",
     "Boot-Class-Path: /a#b.jar\n",
     nullptr,
     true,
     {},
     "FAIL  Boot-Class-Path entry /a#b.jar: illegal character; the agent skips it"},
    {"boot_entry_nul",
     "Boot-Class-Path: /x/%00y.jar\n",
     nullptr,
     true,
     {},
     "FAIL  Boot-Class-Path entry /x/%00y.jar: illegal character (an escaped NUL); the agent skips it"},
    {"flag_neither_true_nor_false",
     nullptr,
     "Manifest-Version: 1.0\nAgent-Class: "
     "com.quorvelle.agent.main.QuorvelleAPMInit\nCan-Set-Native-Method-Prefix: yes\n",
     true,
     {},
     "FAIL  Can-Set-Native-Method-Prefix: 'yes' is neither true nor false; the agent takes it as false"},
    {"library_missing", "", nullptr, true,
     [](const std::string& h) { removeFile(h + "/lib/libjvmprobe.so"); },
     "FAIL  %h/lib/libjvmprobe.so is missing or unreadable"},
    {"library_needs_what_is_not_there", "", nullptr, true,
     [](const std::string& h) {
         // The library from makeHome has to go first, because copy_file throws when its target
         // exists. The replacement is there and readable, so the file check passes and the
         // dependency check is the one that fails.
         removeFile(h + "/lib/libjvmprobe.so");
         fs::copy_file(BOOT_NEEDS_MISSING_LIB, h + "/lib/libjvmprobe.so");
     },
     "FAIL  %h/lib/libjvmprobe.so needs libraries this host does not have: libboot_missing_dependency.so"},
    {"no_log_directory", "", nullptr, true, [](const std::string& h) { fs::remove_all(h + "/logs"); },
     "FAIL  %h/logs is missing or not writable by "},
};

class ToolCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ToolCheckTest, ReportsExactlyTheBrokenPart) {
    const CheckCase& c = GetParam();
    std::string manifest = c.manifestExtra ? standInManifest() + c.manifestExtra : c.ownManifest;
    // Resolved before anything is broken, so that the paths in the expected line equal those the
    // command prints.
    std::string home =
        fs::canonical(makeHome(std::string("tool-check-") + c.name, manifest, c.deflate)).string();
    // Rows whose manifest is already the fault have no function here, and calling an empty
    // std::function would throw.
    if (c.breakHome) c.breakHome(home);
    RunResult r = tool(home + "/bin/jvmprobe", {"check"});
    // All FAIL lines are gathered, not just the first, so a fault that spills over into a second
    // check is noticed.
    std::vector<std::string> failures;
    for (const auto& line : linesOf(r.out))
        if (line.rfind("FAIL", 0) == 0) failures.push_back(line);
    if (c.failLine == nullptr) {
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_TRUE(failures.empty()) << r.describe();
        return;
    }
    std::string expected = c.failLine;
    // Replaces the two characters of the first "%h": with home /t/x, "FAIL  %h/logs is" becomes
    // "FAIL  /t/x/logs is". Rows without the marker stay as they are, and a second marker in one
    // row would not be replaced.
    if (size_t at = expected.find("%h"); at != std::string::npos) expected.replace(at, 2, home);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // Has to be an ASSERT, because the next line reads failures[0].
    ASSERT_EQ(failures.size(), 1u) << r.describe();
    // A prefix is enough, so a row may stop where the rest depends on the host, as the log
    // directory row does after "by ".
    EXPECT_EQ(failures[0].rfind(expected, 0), 0u) << expected << "\n" << r.describe();
}

// The name becomes part of the test name, where GoogleTest allows letters, digits and underscores
// and wants no duplicates. New rows have to follow that.
INSTANTIATE_TEST_SUITE_P(Homes, ToolCheckTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ status

std::string statusPage(int count) {
    // The same number goes into all four counters, so it marks the page: statusPage(2) and
    // statusPage(3) differ nowhere else, and the output tells which one was picked.
    std::string c = std::to_string(count);
    std::string p =
        "20/12/2026 02:39:07.422 MONITOR  [trivial] -----------------------JvmProbe Status Page"
        "------------------------------------\n";
    for (const char* field :
         {"Collect data count", "process queue size", "process data count", "send data count"})
        p += "20/12/2026 02:39:07.422 MONITOR  [trivial] " + std::string(field) + " [" + c + "]\n";
    // The fuse line closes the page. Text that follows it in a log must not be shown, so a change
    // to this line affects where the expected output ends.
    p += "20/12/2026 02:39:07.422 MONITOR  [trivial] Current fuse state is [false]\n";
    return p;
}

// A log to be written for a case. ageSeconds is subtracted from the current time to give the
// modification time, so a larger number means an older file.
struct LogFile {
    const char* name;
    std::string text;
    int ageSeconds;
};

// The files of one log directory and the page expected from them; shownCount is not read when
// shownFile is null.
struct StatusCase {
    const char* name;
    std::vector<LogFile> files;
    const char* shownFile;  // null: no page anywhere
    int shownCount;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// An ordinary log line that must never reach the output. It is defined above kStatusCases because
// the table copies it while being initialised.
const std::string kOther =
    "20/12/2026 02:40:00.000 ERROR [trivial] RegisterApp http post failed, err is Connection\n";

// In the first case the current file holds pages 2 and 3 and the later one, 3, wins over the older
// file's 1. In the second the current file has no page, so the search goes on to the file 100
// seconds old and shows 4, not the 1 from the file 200 seconds old.
const StatusCase kStatusCases[] = {
    {"latest_page_of_the_current_file",
     {{"jvmprobe.log", statusPage(2) + kOther + statusPage(3) + kOther, 0},
      {"jvmprobe_1.log", statusPage(1), 100}},
     "jvmprobe.log",
     3},
    {"just_rotated_current_file_has_none",
     {{"jvmprobe.log", kOther, 0},
      {"jvmprobe_1.log", statusPage(4) + kOther, 100},
      {"jvmprobe_2.log", statusPage(1), 200}},
     "jvmprobe_1.log",
     4},
    {"no_page_at_all", {{"jvmprobe.log", kOther, 0}}, nullptr, 0},
};

class ToolStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ToolStatusTest, ShowsTheNewestStatusPage) {
    const StatusCase& c = GetParam();
    std::string dir = boottest::scratchDir(std::string("tool-status-") + c.name);
    // Read once, so the ages of all files in a case are measured from the same moment.
    std::time_t now = std::time(nullptr);
    for (const auto& f : c.files) {
        std::string path = dir + "/" + f.name;
        boottest::writeFile(path, f.text);
        // The files are written within moments of each other, so their natural times could not be
        // relied on to order them. The two values are the access and the modification time.
        struct utimbuf times = {now - f.ageSeconds, now - f.ageSeconds};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    RunResult r = tool(kTool, {"status", dir});
    if (c.shownFile == nullptr) {
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        // The message is expected on the error stream, with the directory as it was given.
        EXPECT_TRUE(contains(r.err, "no status page in the logs under " + dir)) << r.describe();
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // Equality, not a search: the path line and the one page are the whole output, so a second
    // page or a stray log line fails.
    EXPECT_EQ(r.out, dir + "/" + c.shownFile + "\n" + statusPage(c.shownCount)) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Logs, ToolStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ attach and list

class ToolAttachTest : public ::testing::TestWithParam<Jdk> {
protected:
    void SetUp() override {
        SKIP_UNLESS_INSTALLED(GetParam());
        // A skip during SetUp keeps the test body from running, so the body can take both the JDK
        // and jattach for granted.
        if (access("/usr/bin/jattach", X_OK) != 0) GTEST_SKIP() << "jattach is not installed";
    }
};

// One target JVM goes through a failed attach, a listing, a good attach and a second listing. The
// order is the point: the first listing shows what the failure left behind, and the good attach
// shows that the failure did not block a later one.
TEST_P(ToolAttachTest, AttachByPidGivesTheResultWithItsMeaningAndListShowsTheAgent) {
    const Jdk& jdk = GetParam();
    AttachTarget t(jdk, "tool-pid");
    ASSERT_TRUE(t.started()) << t.process().outSoFar();

    // A home whose jar has no Agent-Class: the entry's code comes back as the exit status.
    std::string broken = makeHome("tool-broken-home", "Manifest-Version: 1.0\n");
    // Runs the broken home's own copy of the command, so that home's jar and library are the ones
    // used.
    RunResult failed = tool(broken + "/bin/jvmprobe", {"attach", t.pid()});
    EXPECT_EQ(failed.exitCode, 100) << failed.describe();
    EXPECT_TRUE(contains(failed.out,
                         "jvmprobe: result 100: the jar cannot be opened, has no manifest, or the "
                         "manifest has no Agent-Class\n"))
        << failed.describe();

    RunResult before = tool(kTool, {"list"});
    // "a=b" is the option text for the agent; the target's output is checked for it after the
    // stop.
    RunResult attached = tool(kTool, {"attach", t.pid(), "a=b"});
    EXPECT_EQ(attached.exitCode, 0) << attached.describe();
    EXPECT_TRUE(
        contains(attached.out, "jvmprobe: attaching " + kHome + "/lib/libjvmprobe.so to " + t.pid() + "\n"))
        << attached.describe();
    EXPECT_TRUE(contains(attached.out, "jvmprobe: result 0: the Java agent's agentmain ran\n"))
        << attached.describe();
    RunResult after = tool(kTool, {"list"});

    // The failed attach left no library behind; the good one did.
    std::string version = jdk.label.substr(3) + ".";
    // Builds the pattern for the target's row. The pid must follow the start of the output or a
    // newline, otherwise pid 123 would also be found inside 4123.
    auto row = [&](const char* loaded) {
        return std::regex("(^|\n)" + t.pid() + " +" + version + "[^ ]* +" + loaded +
                          " +qvtest\\.AttachApp\n");
    };
    EXPECT_TRUE(std::regex_search(before.out, row("no"))) << before.describe();
    EXPECT_TRUE(std::regex_search(after.out, row("yes"))) << after.describe();
    EXPECT_EQ(after.out.rfind("PID      JDK          PROBE  MAIN\n", 0), 0u) << after.describe();

    // The target has to end before its complete output can be read. The expected status is 3, so a
    // JVM brought down by one of the attaches would be noticed here.
    RunResult app = t.stop();
    EXPECT_EQ(app.exitCode, 3) << app.describe();
    EXPECT_TRUE(contains(app.out, "[stand-in] agentmain options=a=b\n")) << app.describe();
    // The reason for the failure is written by the library inside the target JVM, so it is looked
    // for in the target's error stream and not in the command's.
    EXPECT_TRUE(contains(
        app.err, "Failed to find Agent-Class manifest attribute from " + broken + "/lib/apmAgent.jar\n"))
        << app.describe();
}

// A JDK that is not installed still gets its test, which SetUp then reports as skipped.
INSTANTIATE_TEST_SUITE_P(Jdks, ToolAttachTest, ::testing::ValuesIn(testsupport::allJdks()),
                         testsupport::JdkName());

TEST(ToolAttachByName, AUniqueNameAttachesAnAmbiguousOneListsTheCandidates) {
    // Name matching is tried on one JDK, the first of the list.
    const Jdk& jdk = testsupport::allJdks().front();
    SKIP_UNLESS_INSTALLED(jdk);
    if (access("/usr/bin/jattach", X_OK) != 0) GTEST_SKIP() << "jattach is not installed";
    // Uses a main class other than the qvtest.AttachApp of the pid test, so a target of that test
    // cannot match the name.
    AttachTarget first(jdk, "tool-name-1", {}, boottest::testClasses("app"), "qvtest.ToolTarget");
    ASSERT_TRUE(first.started()) << first.process().outSoFar();

    // The name is given without its package. It must be unique at this point, which is why the
    // second target is started further down.
    RunResult bySimpleName = tool(kTool, {"attach", "ToolTarget"});
    EXPECT_EQ(bySimpleName.exitCode, 0) << bySimpleName.describe();
    EXPECT_TRUE(contains(bySimpleName.out, "libjvmprobe.so to " + first.pid() + "\n"))
        << bySimpleName.describe();

    AttachTarget second(jdk, "tool-name-2", {}, boottest::testClasses("app"), "qvtest.ToolTarget");
    ASSERT_TRUE(second.started()) << second.process().outSoFar();
    RunResult ambiguous = tool(kTool, {"attach", "qvtest.ToolTarget"});
    EXPECT_NE(ambiguous.exitCode, 0) << ambiguous.describe();
    EXPECT_TRUE(contains(ambiguous.err, "'qvtest.ToolTarget' matches several JVMs; give the pid:"))
        << ambiguous.describe();
    // Both candidates must be listed, each on a line that starts with its pid, since the pid is
    // what the user has to give next.
    for (const auto* t : {&first, &second})
        EXPECT_TRUE(
            std::regex_search(ambiguous.err, std::regex("\n" + t->pid() + " .* qvtest\\.ToolTarget\n")))
            << ambiguous.describe();
    // The attaching line is printed for an attach that goes ahead, so its absence shows that the
    // command stopped before choosing a JVM.
    EXPECT_FALSE(contains(ambiguous.out, "attaching")) << ambiguous.describe();

    RunResult none = tool(kTool, {"attach", "qvtest.NoSuchMain"});
    EXPECT_NE(none.exitCode, 0) << none.describe();
    EXPECT_TRUE(contains(none.err, "no running JVM matches 'qvtest.NoSuchMain'")) << none.describe();

    // The attach by simple name passed no options, and the agent sees that as null, not as an
    // empty string.
    EXPECT_TRUE(contains(first.stop().out, "[stand-in] agentmain options=null\n"));
    // The second target ran the whole time without an agent, which confirms from inside the JVM
    // that the ambiguous attach did not pick it.
    EXPECT_FALSE(contains(second.stop().out, "[stand-in] agentmain"));
}

}  // namespace
