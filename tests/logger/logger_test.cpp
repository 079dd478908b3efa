/*
 * Checks the logger through what it leaves behind: line layout, level filter, queue bound,
 * directory creation, rotation by size and number, and resistance to links or a FIFO planted under
 * its file names. Most tests append records, call FlushPending on the test thread to make the
 * writer's pass happen at a known point, and then compare directory contents or captured stderr.
 * The rotation tests call logback directly on prepared directories. Tests that go through
 * QVLogger::Instance() share one logger, so each of them points it at its own scratch path with
 * InitLogger first; tests of defaults and limits build private QVLogger objects instead.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "core/quorvellelogger.h"
#include "util/comm.h"

using QUORVELLE::LOGTYPE;
using QUORVELLE::QVLogger;
using namespace QUORVELLE;

namespace {

// A file that cannot be opened reads as an empty string, so callers that must tell missing from
// empty use directory() or access().
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces existing content. The temporary stream is closed at the end of the statement, so the
// data is in the file before the logger looks at its size.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A final newline adds no empty element: "a\nb\n" gives two lines and an empty text gives none, so
// the size equals the number of records written.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every regular file of a directory with its content.
std::map<std::string, std::string> directory(const std::string& dir) {
    std::map<std::string, std::string> files;
    DIR* d = opendir(dir.c_str());
    // A missing directory gives the same empty map as an empty one.
    if (d == nullptr) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        // Subdirectories, FIFOs and dangling links are left out here. stat follows links, so a
        // link to a regular file would be listed with its target's content.
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[name] = readFile(dir + "/" + name);
    }
    closedir(d);
    return files;
}

// "19/12/2026 05:58:31.042"
bool isStamp(const std::string& s) {
    // In the shape a 'd' accepts any digit and every other character must match itself; the whole
    // stamp is 23 characters long, the offset used to cut lines below.
    const std::string shape = "dd/dd/dddd dd:dd:dd.ddd";
    if (s.size() != shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    }
    return true;
}

// "[a] [b] [c] rest" -> {"a", "b", "c", "rest"}
std::vector<std::string> bracketed(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size() && text[at] == '[') {
        size_t close = text.find("] ", at);
        // A group ends at "] ", not at a bare bracket. A group without that end stays in the last
        // element, which is always the unsplit rest and may be empty.
        if (close == std::string::npos) break;
        out.push_back(text.substr(at + 1, close - at - 1));
        at = close + 2;
    }
    out.push_back(text.substr(at));
    return out;
}

// The process-wide logger pointed at a fresh directory; no writer thread runs in this binary,
// so the tests drive the writer's passes themselves.
class LoggerTest : public ::testing::Test {
protected:
    // The logger outlives each test, so its queue is flushed before InitLogger moves it to the new
    // directory; otherwise records left by an earlier test would turn up in this one's file. The
    // level is set again for the same reason, since tests change it.
    void SetUp() override {
        dir = testsupport::makeScratchDir(std::string("logger_") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        log = QVLogger::Instance();
        log->FlushPending();
        log->InitLogger(dir, "agent", 50, 4);
        log->SetLogType(LOG_ERROR);
    }
    std::string current() const { return dir + "/agent.log"; }
    std::vector<std::string> written() const { return lines(readFile(current())); }

    std::string dir;
    QVLogger* log = nullptr;
};

TEST_F(LoggerTest, LineLayoutOfEachLevel) {
    log->SetLogType(LOG_DEBUG);
    log->AppendLogData(LOG_DEBUG, "debug text [1]");
    log->AppendLogData(LOG_INFO, "info text");
    log->AppendLogData(LOG_WARN, "warn text");
    log->AppendLogData(LOG_ERROR, "error text");
    log->AppendLogData(LOG_MONITOR, "monitor text");
    // The explicit length 10 keeps the embedded NUL (3 + 1 + 6 characters). The line is expected
    // to stop at "cut", so text behind a NUL does not reach the file.
    log->AppendLogData(LOG_INFO, std::string("cut\0hidden", 10));
    ASSERT_TRUE(log->FlushPending());
    const std::string text = readFile(current());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> got = lines(text);
    // Everything after the time stamp, byte for byte; the DEBUG line's host-dependent fields apart.
    const std::vector<std::string> rests = {
        " DEBUG [trivial] [",          " INFO  [trivial] info text",       " WARN  [trivial] warn text",
        " ERROR [trivial] error text", " MONITOR  [trivial] monitor text", " INFO  [trivial] cut",
    };
    ASSERT_EQ(got.size(), rests.size()) << text;
    for (size_t i = 0; i < rests.size(); ++i) {
        // Guarantees that there is text behind the 23-character stamp, so the substr calls below
        // stay in range and do not compare an empty rest.
        ASSERT_GT(got[i].size(), 23u) << got[i];
        EXPECT_TRUE(isStamp(got[i].substr(0, 23))) << got[i];
        if (i == 0) {
            EXPECT_EQ(got[i].compare(23, rests[i].size(), rests[i]), 0) << got[i];
        } else {
            EXPECT_EQ(got[i].substr(23), rests[i]);
        }
    }
    // [user@host] [function] [file:line] of the writing statement, then the text.
    std::vector<std::string> fields = bracketed(got[0].substr(23 + rests[0].size() - 1));
    // The prefix of 18 characters ends with the opening bracket of the first group, so the cut
    // starts at 23 + 18 - 1 = 40, on that bracket. Three bracketed groups and the text make four
    // fields; the "[1]" in the text is not split off because the text does not begin with a
    // bracket.
    ASSERT_EQ(fields.size(), 4u) << got[0];
    const std::string& who = fields[0];
    ASSERT_NE(who.find('@'), std::string::npos) << got[0];
    const char* user = getenv("USER");
    // The user name is compared only when the environment supplies one, so the test also runs
    // where USER is unset.
    if (user != nullptr && *user != '\0') {
        EXPECT_EQ(who.substr(0, who.find('@')), user);
    }
    const char* host = getenv("HOSTNAME");
    char name[256] = {};
    // Without HOSTNAME the expected name is the system's. The zeroed buffer and the size less one
    // keep it terminated even if gethostname truncates.
    if (host == nullptr || *host == '\0') {
        gethostname(name, sizeof(name) - 1);
        host = name;
    }
    EXPECT_EQ(who.substr(who.find('@') + 1), host);
    // Function and file are those of the logger's own writing code, not of the test that appended
    // the record.
    EXPECT_NE(fields[1].find("writeRecord"), std::string::npos) << fields[1];
    EXPECT_NE(fields[2].find("quorvellelogger.cpp:"), std::string::npos) << fields[2];
    EXPECT_EQ(fields[3], "debug text [1]");
}

TEST_F(LoggerTest, LevelFilter) {
    // At the initial ERROR level only ERROR and MONITOR records pass.
    for (int type : {LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_MONITOR}) {
        log->AppendLogData(type, "at " + std::to_string(type));
    }
    log->FlushPending();
    std::vector<std::string> got = written();
    // The levels 0, 1 and 2 are dropped; the text of the two survivors shows their numbers, 3 for
    // ERROR and 5 for MONITOR.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find(" ERROR [trivial] at 3"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" MONITOR  [trivial] at 5"), std::string::npos) << got[1];

    // Level 4 lets only itself and MONITOR through, and itself never as a line.
    log->SetLogType(LOG_LEVEL4);
    for (int type : {LOG_ERROR, LOG_LEVEL4, LOG_MONITOR}) log->AppendLogData(type, "l4");
    // Three records were offered and two wait, so the filter acts when a record is appended and
    // not when it is written.
    EXPECT_EQ(log->GetPendingCount(), 2);
    log->FlushPending();
    // Two lines were there already and the MONITOR record adds the third; the level 4 record is
    // consumed without a line.
    EXPECT_EQ(written().size(), 3u);
}

TEST(LoggerSettings, SetLogTypeKeepsKnownLevelsOnly) {
    QVLogger logger;
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 4},
                                         {5, 5}, {6, 3}, {7, 3}, {-1, 3}, {1 << 30, 3}};
    for (auto [given, stored] : cases) {
        // Starting from DEBUG makes the fallback visible: for 7 the level must go from 0 to 3, so
        // an unknown value resets the level to ERROR and does not merely leave the old one in
        // place.
        logger.SetLogType(LOG_DEBUG);
        logger.SetLogType(given);
        EXPECT_EQ(logger.GetLogType(), stored) << given;
    }
    EXPECT_EQ(QVLogger().GetLogType(), LOG_ERROR);
    EXPECT_EQ(logger.GetLogSize(), 50);
    EXPECT_EQ(logger.GetLogCount(), 4);
    logger.SetLogSize(7);
    logger.SetLogCount(9);
    EXPECT_EQ(logger.GetLogSize(), 7);
    EXPECT_EQ(logger.GetLogCount(), 9);
}

TEST(LoggerSettings, AtMost5001RecordsWaitForTheWriter) {
    QVLogger logger;  // never initialised: its records wait, as before the writer starts
    // The level of a new logger is ERROR, so these records pass the filter and all count towards
    // the bound.
    for (int i = 0; i < 5001; ++i) logger.AppendLogData(LOG_ERROR, "r");
    EXPECT_EQ(logger.GetPendingCount(), 5001);
    // Once the queue is full new records are discarded and the old ones kept, with no exception
    // for MONITOR.
    logger.AppendLogData(LOG_ERROR, "5002nd");
    logger.AppendLogData(LOG_MONITOR, "monitor too");
    EXPECT_EQ(logger.GetPendingCount(), 5001);
    // A flush without a log file fails and must leave the queue intact, so early records are still
    // there when the logger is set up later.
    EXPECT_FALSE(logger.FlushPending());
    EXPECT_EQ(logger.GetPendingCount(), 5001);
}

TEST_F(LoggerTest, Level4RecordTriggersTheSizeCheckWithoutALine) {
    log->InitLogger(dir, "agent", 0, 4);  // any non-empty file is past a 0 MiB limit
    log->AppendLogData(LOG_ERROR, "before");
    log->FlushPending();
    // The first record does not rotate, because the file was still empty and 0 bytes is not more
    // than a 0 MiB limit.
    ASSERT_EQ(written().size(), 1u);

    // At DEBUG the level 4 record passes the filter; at ERROR it would be dropped on append and no
    // size check would follow.
    log->SetLogType(LOG_DEBUG);
    log->AppendLogData(LOG_LEVEL4, "enter the DestroyAgent");
    log->FlushPending();
    auto files = directory(dir);
    // The check moved the "before" line to agent_1.log and left a new, empty current file.
    EXPECT_EQ(files["agent.log"], "");
    EXPECT_NE(files["agent_1.log"].find("before"), std::string::npos);
    EXPECT_EQ(files["agent_1.log"].find("DestroyAgent"), std::string::npos);

    // After the rotation the lines go to the new current file, not the moved one.
    log->AppendLogData(LOG_ERROR, "after");
    // The current file is empty after the rotation, so this record is written without a second
    // one, and each file ends up with one line.
    log->FlushPending();
    files = directory(dir);
    EXPECT_EQ(lines(files["agent.log"]).size(), 1u);
    EXPECT_NE(files["agent.log"].find("after"), std::string::npos);
    EXPECT_EQ(lines(files["agent_1.log"]).size(), 1u);
}

TEST_F(LoggerTest, WriterRotatesBeforeTheRecordPastTheLimit) {
    log->SetLogSize(1);
    // Exactly 1 MiB. The size is checked before a record is written and must exceed the limit, so
    // the next line still goes into this file and takes it past the limit for the record after it.
    writeFile(current(), std::string(1048576, 'x'));
    log->AppendLogData(LOG_ERROR, "at the limit");
    log->FlushPending();
    auto files = directory(dir);
    EXPECT_EQ(files.count("agent_1.log"), 0u);  // exactly 1 MiB: no rotation yet
    log->AppendLogData(LOG_ERROR, "past the limit");
    log->FlushPending();
    files = directory(dir);
    ASSERT_EQ(files.count("agent_1.log"), 1u);
    EXPECT_NE(files["agent_1.log"].find("at the limit"), std::string::npos);
    EXPECT_EQ(lines(files["agent.log"]).size(), 1u);
    EXPECT_NE(files["agent.log"].find("past the limit"), std::string::npos);
}

TEST(LoggerInit, CreatesMissingDirectoriesOutermostFirst) {
    const std::string root = testsupport::makeScratchDir("logger_init_dirs");
    const std::string path = root + "/a/b/c";
    // The mask can be read only by setting it, so it is set to 0 and restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    QVLogger::Instance()->InitLogger(path, "init", 50, 4);
    for (const std::string& d : {root + "/a", root + "/a/b", path}) {
        struct stat st;
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The requested mode is 0773 less the process mask; with a mask of 022, for example, each
        // new directory gets 0751.
        EXPECT_EQ(st.st_mode & 0777, 0773 & ~mask) << d;
    }
    // The file is created when the log is set up.
    EXPECT_EQ(access((path + "/init.log").c_str(), F_OK), 0);
}

TEST(LoggerInit, UnopenableFileIsReportedOnStandardError) {
    const std::string root = testsupport::makeScratchDir("logger_init_bad");
    // A regular file where the directory should be makes the open fail for every user, root
    // included, which removing permissions would not do.
    writeFile(root + "/notadir", "");
    testing::internal::CaptureStderr();
    QVLogger::Instance()->InitLogger(root + "/notadir", "bad", 50, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bad file [" + root + "/notadir/bad.log]\n"), std::string::npos) << err;
}

TEST(LoggerInit, EmptyDirectoryMeansTheRoot) {
    EXPECT_EQ(QVLogger::LogFilePath("", "jvmprobe"), "/jvmprobe.log");
    EXPECT_EQ(QVLogger::LogFilePath("/opt/logs", "agent"), "/opt/logs/agent.log");
}

// logback on a prepared directory: which file ends up under which name.
TEST(Logback, RotationMovesFilesByNumber) {
    // Builds the files from..to with their number in the content, so numbered(1, 3, "r") maps
    // agent_1.log to "r1" and so on; after a rotation the content tells where a file came from.
    auto numbered = [](int from, int to, const std::string& prefix) {
        std::map<std::string, std::string> files;
        for (int n = from; n <= to; ++n)
            files["agent_" + std::to_string(n) + ".log"] = prefix + std::to_string(n);
        return files;
    };
    auto with = [](std::map<std::string, std::string> files, std::map<std::string, std::string> more) {
        // insert keeps an entry that already exists, so on a shared name the first map wins.
        files.insert(more.begin(), more.end());
        return files;
    };
    struct Case {
        const char* what;
        // The count includes the current file: 4 keeps agent.log and _1 to _3, so the old r3 is
        // dropped. Counts of 1 and 0 still keep the file just rotated as agent_1.log.
        int count;
        std::map<std::string, std::string> before, after;
    };
    const std::map<std::string, std::string> cur = {{"agent.log", "cur"}};
    // The common result of a rotation: the old current file becomes agent_1.log and an empty one
    // takes its place.
    const std::map<std::string, std::string> fresh = {{"agent.log", ""}, {"agent_1.log", "cur"}};
    std::vector<Case> cases = {
        {"count 4, three rotated", 4, with(cur, numbered(1, 3, "r")),
         with(fresh, {{"agent_2.log", "r1"}, {"agent_3.log", "r2"}})},
        {"count 4, none rotated yet", 4, cur, fresh},
        {"count 1", 1, with(cur, numbered(1, 3, "r")), fresh},
        {"count 0", 0, with(cur, numbered(1, 2, "r")), fresh},
        {"count 12, eleven rotated", 12, with(cur, numbered(1, 11, "r")),
         [&] {
             auto after = fresh;
             // Each file moves up by one and r11 falls out. Two-digit numbers must be ordered as
             // numbers; ordered as text, _10 and _11 would come before _2 and be taken for newer
             // files.
             for (int n = 2; n <= 11; ++n)
                 after["agent_" + std::to_string(n) + ".log"] = "r" + std::to_string(n - 1);
             return after;
         }()},
        // A gap in the numbers: moving _7 to _3 must not overwrite the newer _3 still waiting to move.
        {"count 12, numbers with a gap", 12, with(cur, {{"agent_3.log", "r3"}, {"agent_7.log", "r7"}}),
         with(fresh, {{"agent_2.log", "r3"}, {"agent_3.log", "r7"}})},
        // Names without a rotation number count as older than every numbered file.
        {"unnumbered name sorts last", 4, with(cur, {{"agent_1.log", "r1"}, {"agent_notes.txt", "notes"}}),
         with(fresh, {{"agent_2.log", "r1"}, {"agent_3.log", "notes"}})},
        {"other files are left alone", 2,
         with(cur, {{"agent_1.log", "r1"}, {"other.log", "o"}, {"agent.log.bak", "b"}}),
         with(fresh, {{"other.log", "o"}, {"agent.log.bak", "b"}})},
    };
    for (const Case& c : cases) {
        const std::string dir = testsupport::makeScratchDir("logback_case");
        for (const auto& [name, content] : c.before) writeFile(dir + "/" + name, content);
        mkdir((dir + "/agent_9.log.d").c_str(), 0755);  // not a regular file: never touched
        // With a limit of 0 the three bytes of "cur" are enough to force a rotation in every case.
        logback(dir, "agent", 0, c.count);
        // Whole maps are compared, so a leftover file fails the case just as a missing or wrongly
        // filled one does.
        EXPECT_EQ(directory(dir), c.after) << c.what;
        struct stat st;
        EXPECT_EQ(stat((dir + "/agent_9.log.d").c_str(), &st), 0) << c.what;
    }
}

TEST(Logback, SizeLimitAndMissingFile) {
    const std::string dir = testsupport::makeScratchDir("logback_size");
    logback(dir, "agent", 1, 4);  // no current file: nothing happens
    EXPECT_TRUE(directory(dir).empty());

    const std::string file = dir + "/agent.log";
    writeFile(file, "");
    // truncate sets the size without writing data, which lets the limit be tested to the byte.
    ASSERT_EQ(truncate(file.c_str(), 2 * 1048576), 0);
    logback(dir, "agent", 2, 4);
    EXPECT_EQ(directory(dir).size(), 1u) << "exactly the limit rotates nothing";
    ASSERT_EQ(truncate(file.c_str(), 2 * 1048576 + 1), 0);
    logback(dir, "agent", 2, 4);
    auto files = directory(dir);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["agent.log"], "");
    struct stat st;
    ASSERT_EQ(stat((dir + "/agent_1.log").c_str(), &st), 0);
    // The oversized file keeps its full length under the new name.
    EXPECT_EQ(st.st_size, 2 * 1048576 + 1);

    // The limit is computed in 64 bits: 4096 MiB does not wrap to 0.
    ASSERT_EQ(truncate(file.c_str(), 10), 0);
    logback(dir, "agent", 4096, 4);
    // 4096 * 1048576 is 2^32, which is 0 in 32 bits. With such a limit the 10-byte file would
    // rotate and push the existing agent_1.log to agent_2.log.
    EXPECT_EQ(directory(dir).count("agent_2.log"), 0u);
}

// Symbolic links (and other names of foreign files) planted in the log directory, which others
// may write to: the log never writes through them, whichever of its names they take.
bool anyLinkIn(const std::string& dir, std::string* found) {
    bool any = false;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st;
            // lstat looks at the entry itself; stat would follow a link and miss both working and
            // dangling ones.
            if (lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                *found = e->d_name;
                any = true;
            }
        }
        closedir(d);
    }
    return any;
}

TEST(LogLinks, LinkInPlaceOfALogFileIsNeverFollowed) {
    // Dangling links show whether an open would create the target; a hard link cannot be told from
    // a regular file by its type.
    enum Kind { Symbolic, Dangling, Hard };
    struct Case {
        const char* what;
        const char* name;  // the log's name the link takes
        Kind kind;
        bool whileRunning;  // planted after the first line was written, else before InitLogger
        bool rotating;      // a 0 MiB limit: each record after the first rotates
    };
    const Case cases[] = {
        {"current file, before start", "agent.log", Symbolic, false, false},
        {"current file to a missing file, before start", "agent.log", Dangling, false, false},
        {"current file, second name of a file, before start", "agent.log", Hard, false, false},
        {"current file, before start, rotating", "agent.log", Symbolic, false, true},
        {"current file, before a rotation", "agent.log", Symbolic, true, true},
        {"rotated file, before a rotation", "agent_1.log", Symbolic, true, true},
        {"rotated file beyond the count, before a rotation", "agent_5.log", Symbolic, true, true},
        {"rotated file to a missing file, before start", "agent_2.log", Dangling, false, true},
    };
    QVLogger* log = QVLogger::Instance();
    log->SetLogType(LOG_ERROR);
    for (const Case& c : cases) {
        const std::string dir = testsupport::makeScratchDir("loglinks_dir");
        // The target lives in a separate directory, so rotation cannot touch it by name and a
        // change to it must have gone through the link.
        const std::string target = testsupport::makeScratchDir("loglinks_target") + "/precious";
        if (c.kind != Dangling) writeFile(target, "precious");
        const std::string link = dir + "/" + c.name;
        auto plant = [&] {
            // link and symlink fail if the name is taken, so whatever the log has put there is
            // removed first. A failed assertion leaves this lambda only, not the test.
            unlink(link.c_str());
            ASSERT_EQ(
                c.kind == Hard ? ::link(target.c_str(), link.c_str()) : symlink(target.c_str(), link.c_str()),
                0)
                << c.what;
        };
        if (!c.whileRunning) plant();
        testing::internal::CaptureStderr();
        log->InitLogger(dir, "agent", c.rotating ? 0 : 50, 4);
        log->AppendLogData(LOG_ERROR, "first");
        log->FlushPending();
        if (c.whileRunning) plant();
        // The second record meets the planted link; the third shows that logging goes on
        // afterwards.
        for (const char* text : {"second", "third"}) {
            log->AppendLogData(LOG_ERROR, text);
            log->FlushPending();
        }
        const std::string err = testing::internal::GetCapturedStderr();

        if (c.kind == Dangling) {
            EXPECT_NE(access(target.c_str(), F_OK), 0) << c.what << ": the link's target was created";
        } else {
            EXPECT_EQ(readFile(target), "precious") << c.what;
        }
        std::string left;
        // Checked separately because reading agent.log below would follow a link and could find
        // the text in a foreign file.
        EXPECT_FALSE(anyLinkIn(dir, &left)) << c.what << ": " << left << " is still a link";
        EXPECT_NE(readFile(dir + "/agent.log").find("third"), std::string::npos)
            << c.what << ": logging stopped";
        // The replaced name must be reported in brackets with its full path, also when it is a
        // rotated file and not the current one.
        EXPECT_NE(err.find("[" + link + "]"), std::string::npos) << c.what << ": stderr was\n" << err;
    }
}

// A FIFO in place of the log would block an open for writing until someone reads it, and the
// log is set up on the embedding's (an application's) thread: it is refused at once instead.
TEST(LogLinks, FifoInPlaceOfTheLogIsRefusedWithoutWaiting) {
    const std::string dir = testsupport::makeScratchDir("loglinks_fifo");
    const std::string fifo = dir + "/agent.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    testing::internal::CaptureStderr();
    // Shared ownership keeps the flag alive for the detached thread, which may still be blocked
    // after a failed test has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, dir] {
        QVLogger::Instance()->InitLogger(dir, "agent", 50, 4);
        done->store(true);
    }).detach();  // if it blocks, it stays blocked; the process ends with the test program
    // Waits up to 500 * 10 ms = 5 s, and stops as soon as the setup has returned.
    for (int i = 0; i < 500 && !done->load(); ++i) usleep(10000);
    ASSERT_TRUE(done->load()) << "setting up the log waited on the FIFO";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bad file [" + fifo + "]"), std::string::npos) << err;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is not a link or a file is left in place";
}

// A local user racing the rotation: links keep appearing in place of the current file and of the
// newest rotated one while the writer rotates before every record.
TEST(LogLinks, LinksPlantedWhileTheWriterRotates) {
    const std::string dir = testsupport::makeScratchDir("loglinks_race");
    const std::string targets = testsupport::makeScratchDir("loglinks_race_target");
    const std::string precious = targets + "/precious", missing = targets + "/missing";
    writeFile(precious, "precious");
    QVLogger* log = QVLogger::Instance();
    log->SetLogType(LOG_ERROR);
    testing::internal::CaptureStderr();
    log->InitLogger(dir, "agent", 0, 3);

    std::atomic<bool> stop{false};
    std::thread racer([&] {
        const std::string names[] = {dir + "/agent.log", dir + "/agent_1.log"};
        // Bit 0 of i picks the name and bit 1 the target, so four rounds cover both names with the
        // existing and the missing target.
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            // The call fails while the name is taken, which is expected here: a link lands only in
            // the short gap in which a rotation has freed the name.
            symlink((i & 2) ? missing.c_str() : precious.c_str(), names[i & 1].c_str());
        }
    });
    // With a 0 MiB limit a non-empty current file rotates before the next record, which opens that
    // gap again and again.
    for (int i = 0; i < 400; ++i) {
        log->AppendLogData(LOG_ERROR, "record " + std::to_string(i));
        log->FlushPending();
    }
    // The racer is stopped and joined before the targets are examined, so nothing changes under
    // the checks.
    stop = true;
    racer.join();
    // Ends the capture and discards the text, since the number of reports depends on timing.
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(readFile(precious), "precious");
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a link's missing target was created";
}

}  // namespace
