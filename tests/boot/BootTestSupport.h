#pragma once
// Helpers of the bootstrap tests: jar images written by hand (so that malformed ones are easy to
// make), agent homes laid out as <home>/lib/apmAgent.jar, and capture of the code's stdout/stderr.
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Jdks.h"

namespace boottest {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
};

// A zip archive holding the entries in order (local headers, central directory, end record).
std::string zipImage(const std::vector<ZipEntry>& entries);
// Raw deflate of data (what a zip's method 8 holds).
std::string deflateRaw(const std::string& data);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Every file under dir as an entry named by its path relative to dir.
std::vector<ZipEntry> treeEntries(const std::string& dir);
// A jar of the given class trees, with the manifest text as META-INF/MANIFEST.MF unless it is empty.
std::string jarImage(const std::string& manifest, const std::vector<std::string>& classDirs,
                     bool deflate = true);
// An empty scratch directory named after `name` and the running test (so that the cases of a
// parameterised test, which ctest may run at once, never share one).
std::string scratchDir(const std::string& name);
// <scratchDir(name)>/lib/apmAgent.jar with that jar; answers the home directory.
std::string makeAgentHome(const std::string& name, const std::string& manifest,
                          const std::vector<std::string>& classDirs);

// The stand-in's manifest (java/MANIFEST.MF) and the class trees the build compiled.
std::string standInManifest();
std::string standInClasses();
std::string testClasses(const std::string& tree);  // app, extra, extra2, v2, throwing, loader, probe

// Option texts that standard and modified UTF-8 write differently, for both roads into the JVM.
struct OptionText {
    const char* name;
    const char* utf8;
};
extern const OptionText kNonAsciiOptionTexts[2];
// The code points of a standard UTF-8 text in hexadecimal, blank-separated: what the probe agent
// prints for the option string it received.
std::string codePointsOf(const std::string& utf8);

// A running JVM waiting for an attach (qvtest.AttachApp, or another main class of the app tree with
// the same contract); stop() lets it finish: it prints the marker and exits with 3.
class AttachTarget {
public:
    AttachTarget(const testsupport::Jdk& jdk, const std::string& name,
                 const std::vector<std::string>& jvmOptions = {},
                 const std::string& classPath = testClasses("app"),
                 const std::string& mainClass = "qvtest.AttachApp");
    bool started() const { return started_; }
    std::string pid() const { return std::to_string(proc_->pid()); }
    testsupport::ChildProcess& process() { return *proc_; }
    testsupport::RunResult stop();

private:
    std::unique_ptr<testsupport::ChildProcess> proc_;
    std::string stopFile_;
    bool started_ = false;
};

// Redirects file descriptors 1 and 2 for its lifetime; text() returns what was written.
class CaptureOutput {
public:
    CaptureOutput();
    ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;
    // Ends the capture (idempotent) and answers stdout and stderr.
    const std::string& out();
    const std::string& err();

private:
    void finish();
    int savedOut_ = -1, savedErr_ = -1;
    int outFile_ = -1, errFile_ = -1;
    bool done_ = false;
    std::string out_, err_;
};

}  // namespace boottest
