// jvmprobe-collector under hostile and heavy input, one row of the table a fresh collector
// process. After each input the collector must still answer a registration within a second, its
// peak RSS must stay under 4x the largest body it accepted plus 64 MiB, its counters must say what
// arrived, and every line it wrote must be read by Python's json.loads.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FrameBuilder.h"
#include "LoopbackClient.h"

using namespace collector_test;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // memory and CPU figures of an instrumented build mean nothing
#else
constexpr bool kSanitized = false;
#endif

std::string collectorBinary() {
    // Lets the same table run against another build of the collector (an older one, say).
    const char* other = std::getenv("JVMPROBE_COLLECTOR_UNDER_TEST");
    // A variable that is set but empty counts as unset, so the compiled-in path is used for it.
    return other && *other ? other : JVMPROBE_COLLECTOR_BIN;
}

// The programs the rows run are started without a search path.
std::string onPath(const std::string& name) {
    // The directories are tried in order and the first one holding a file this user may execute
    // wins. When none does, the answer is a guess under /usr/bin that was never checked, so a
    // missing program shows up only when the row tries to start it.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "/usr/bin/" + name;
}

// True when the peer ends the connection (end of stream or reset) within the receive timeout.
bool closedByPeer(int fd) {
    // Bytes that arrive before the end are read and thrown away, so an answer sent just before
    // closing does not count as "still open". A receive timeout fails with another errno than
    // ECONNRESET and gives false. connectTo sets that timeout to 10 s, and it applies to each
    // recv.
    char c[4096];
    for (;;) {
        ssize_t n = recv(fd, c, sizeof c, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

// The request asks for no closing of the connection, so HTTP/1.1 leaves it open and a row can send
// a second request on the same socket. Content-Length counts bytes, which matters for bodies that
// hold ff fe.
std::string post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nroutingKey: javaTopic\r\n"
           "Version: v2\r\nApiEnum: 1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The status line's code of the answer read from fd, 0 when none came.
int answerStatus(int fd) {
    std::string got;
    char c[4096];
    // An answer can come in several reads, so reading goes on until the status line is complete.
    // If the peer closes or the timeout strikes first, sscanf finds no number and the status stays
    // 0.
    while (got.find("\r\n") == std::string::npos) {
        ssize_t n = recv(fd, c, sizeof c, 0);
        if (n <= 0) break;
        got.append(c, static_cast<size_t>(n));
    }
    int status = 0;
    std::sscanf(got.c_str(), "HTTP/1.1 %d", &status);
    return status;
}

// A JSON array of `count` copies of `element`.
std::string arrayOf(const std::string& element, size_t count) {
    // The first element is written before the loop, so a count of 0 still gives one element. With
    // "0" and 1,048,576 copies the body is 2 x 1,048,576 + 1 = 2,097,153 bytes.
    std::string body = "[" + element;
    for (size_t k = 1; k < count; ++k) body += "," + element;
    return body + "]";
}

// Posts body on a connection of its own; the answer's status, 0 for none.
int postStatus(int port, const std::string& path, const std::string& body) {
    // A failed connect needs no branch here: with fd -1 the send and the receive fail too, and the
    // result is 0, which equals none of the expected statuses.
    int fd = connectTo(port);
    sendAll(fd, post(path, body));
    int status = answerStatus(fd);
    close(fd);
    return status;
}

// One row replaces the first "s" with its quotes, which is the value of sn. A new field placed
// before it must not contain that exact text, or the row would damage another value.
const char kRegistration[] =
    "{\"appId\":1,\"accountId\":1,\"agentId\":1,\"hostId\":1,\"sn\":\"s\",\"sport\":1,\"codeType\":1002,"
    "\"appName\":\"a\",\"serviceType\":\"JAVA\",\"app_type\":1}";

// One collector process on free ports, writing its lines to a file.
class CollectorProcess {
public:
    // A non-empty wrapper also opens the scratch directory to every user, because the wrapper may
    // switch the collector to another account.
    explicit CollectorProcess(const std::string& name, std::vector<std::string> extra = {},
                              std::vector<std::string> wrapper = {})
        : out_(scratchFor(name, !wrapper.empty()) + "/lines.jsonl"), child_(argv(extra, wrapper)) {}

    bool start() {
        if (!child_.start() || !child_.waitForOutput("http-port=", 10s)) return false;
        // sscanf matches from the start of the output, so the two ports must be the first thing
        // the collector prints, in this order. Both must be read, or start() fails and the row is
        // not run.
        return std::sscanf(child_.outSoFar().c_str(), "tcp-port=%d http-port=%d", &tcpPort_, &httpPort_) == 2;
    }
    int tcpPort() const { return tcpPort_; }
    int httpPort() const { return httpPort_; }
    pid_t pid() const { return child_.pid(); }
    // Signal 0 only asks whether the process exists, and one that has ended but was not yet waited
    // for still does. exited() tells those apart by the state in /proc.
    bool alive() { return kill(child_.pid(), 0) == 0 && !exited(); }

    // Milliseconds a registration took to be answered with code 1000; -1 when it was not.
    long registrationMs() {
        // The connection is new for each call, so the time includes being accepted. The 2 s limits
        // lie above the 1,000 ms the callers allow, so a slow answer is reported with its time and
        // only a much later one as -1. Each answered call also raises the collector's
        // registrations counter, which the expected counts must allow for.
        httplib::Client client("127.0.0.1", httpPort_);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(2, 0);
        auto t0 = std::chrono::steady_clock::now();
        auto r =
            client.Post("/v2/app/create", {{"routingKey", "javaTopic"}, {"Version", "v2"}, {"ApiEnum", "1"}},
                        kRegistration, "application/json");
        long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count());
        return r && r->status == 200 && r->body == "{\"code\":1000}" ? ms : -1;
    }
    // The map is empty when the request fails or the answer is not a JSON object. Values are read
    // as unsigned 64-bit integers, so every member of the answer has to be one.
    std::map<std::string, uint64_t> summary() {
        std::map<std::string, uint64_t> counts;
        httplib::Client client("127.0.0.1", httpPort_);
        client.set_read_timeout(5, 0);
        auto r = client.Get("/summary");
        if (!r) return counts;
        rapidjson::Document d;
        d.Parse(r->body.c_str());
        if (!d.IsObject()) return counts;
        for (auto& m : d.GetObject()) counts[m.name.GetString()] = m.value.GetUint64();
        return counts;
    }
    // Waits until counter `name` reaches `value` (generous bound, for slow builds).
    bool waitForCount(const std::string& name, uint64_t value) {
        for (int i = 0; i < 600; ++i) {
            // A summary that could not be fetched reads as 0 here, so polling simply goes on. 600
            // rounds of 50 ms make at least 30 s before giving up.
            if (summary()[name] >= value) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // VmHWM is the kernel's high-water mark of resident memory, in kB. It goes away with the
    // process's memory, so it must be read before stop().
    long peakRssKb() const { return statusField("VmHWM:"); }
    double cpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The program name in the second field stands in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last one, at field 3. Skipping fields 3 to 13
        // leaves 14 and 15, user and system time of all threads in clock ticks. With 100 ticks a
        // second, 20 + 10 ticks give 0.3 s.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        for (int k = 3; k < 14; ++k) fields >> skip;  // state .. cmajflt
        long user = 0, system = 0;
        fields >> user >> system;
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    }
    const std::string& outputPath() const { return out_; }
    testsupport::RunResult stop() {
        // The output file should be read only after this returns, when the collector has had its
        // chance to finish its last lines on SIGTERM.
        child_.kill(SIGTERM);
        return child_.wait(10s);
    }

private:
    // A collector run as another user must be able to write its lines.
    static std::string scratchFor(const std::string& name, bool shared) {
        std::string dir = testsupport::makeScratchDir("hostile-" + name);
        if (shared) chmod(dir.c_str(), 0777);
        return dir;
    }
    std::vector<std::string> argv(const std::vector<std::string>& extra,
                                  const std::vector<std::string>& wrapper) {
        // The wrapper comes first and takes the rest as the command to run. prlimit and setpriv
        // replace themselves with that command, so child_.pid() is the collector itself and the
        // /proc figures are its own.
        std::vector<std::string> a = wrapper;
        a.insert(a.end(), {collectorBinary(), "--output", out_});
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    bool exited() {
        std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = text.rfind(')');
        // No stat text means the process is gone. Otherwise the state letter stands two characters
        // after the closing parenthesis, and Z marks a process that has ended and waits to be
        // collected.
        return at == std::string::npos || text[at + 2] == 'Z';
    }
    long statusField(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/status");
        for (std::string line; std::getline(in, line);) {
            // The key must stand at the start of the line. stol skips the blanks before the number
            // and stops at the unit behind it.
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
        }
        return 0;
    }

    // out_ has to be declared before child_: members are initialized in declaration order, and
    // argv() already reads out_ while child_ is being constructed.
    std::string out_;
    testsupport::ChildProcess child_;
    int tcpPort_ = 0, httpPort_ = 0;
};

// Python's reading of the lines: strict UTF-8 and json.loads, one line after another.
testsupport::RunResult pythonReadsEveryLine(const std::string& path) {
    // A byte that is not UTF-8, or a line json.loads refuses, raises an exception and gives a
    // non-zero exit code. An empty file passes, and the printed count shows how many lines were
    // read.
    return testsupport::runProcess({onPath("python3"), "-c",
                                    "import json,sys\n"
                                    "n=0\n"
                                    "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
                                    "    json.loads(line); n+=1\n"
                                    "print('lines', n)\n",
                                    path},
                                   60s);
}

// A frame of `nodes` node entries, about 107 bytes each.
Bytes frameWithNodes(int nodes) {
    std::vector<Bytes> entries;
    for (int k = 1; k <= nodes; ++k) {
        NodeValues n;
        n.nid = k;
        // Node 1 is the root with parent 0 at level 1, and all others are its direct children at
        // level 2. The tree therefore grows in width only, and 9,000 nodes of about 107 bytes make
        // the 963 KB frame.
        n.pid = k == 1 ? 0 : 1;
        n.level = k == 1 ? 1 : 2;
        entries.push_back(nodeBlock(n).i8(0));
    }
    return frame(RootValues{}, nodes, entries);
}

// The test starts a collector with wrapper and options, runs input once and then compares the
// counters. Only counters named in counts are compared. largestAcceptedBody feeds the memory
// bound, and 0 leaves just the fixed 64 MiB.
struct Row {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> wrapper;  // runs the collector under limits
    std::function<void(CollectorProcess&)> input;
    std::map<std::string, uint64_t> counts;  // expected counters (the check's registration not included)
    size_t largestAcceptedBody;
    // Sanitizer runtimes need descriptors of their own; without any they report what is not there.
    bool plainBuildOnly = false;
};

// The kernel counts threads against this limit, for the whole user and not for one process. A
// limit of 40 therefore rules out one thread for each of 312 connections.
std::vector<std::string> asUnprivilegedWithProcessLimit(int processes) {
    // Root is exempt from the process limit, so the collector runs as nobody under it.
    std::vector<std::string> limit = {onPath("prlimit"), "--nproc=" + std::to_string(processes), "--"};
    if (geteuid() != 0) return limit;
    std::vector<std::string> wrapper = {onPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups",
                                        "--"};
    // setpriv stands outside and prlimit inside, so the user is switched first and the limit is
    // then set by the process that becomes the collector.
    wrapper.insert(wrapper.end(), limit.begin(), limit.end());
    return wrapper;
}

std::vector<Row> rows() {
    std::vector<Row> r;
    // The text is 200,000 bytes, which puts the row's memory bound at 781 + 65,536 KiB. The lambda
    // captures a copy, because it runs after rows() has returned.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    r.push_back({"100,000 nested arrays to both HTTP paths",
                 {},
                 {},
                 [nested](CollectorProcess& c) {
                     EXPECT_EQ(postStatus(c.httpPort(), "/api/v2/data/receive", nested), 400);
                     // The two paths answer differently: the batch is refused with 400, while the
                     // registration gets 200 and still counts, with one problem noted beside it.
                     EXPECT_EQ(postStatus(c.httpPort(), "/v2/app/create", nested), 200);
                 },
                 {{"malformed_batches", 1}, {"registrations", 1}, {"documents", 0}, {"problems", 1}},
                 nested.size()});

    r.push_back({"312 TCP connections where few threads may start",
                 {},
                 asUnprivilegedWithProcessLimit(40),
                 [](CollectorProcess& c) {
                     std::vector<int> fds;
                     // All connections are open before the first frame is sent, and none is closed
                     // until all 312 frames are counted. The collector has to hold and serve them
                     // together and cannot work through them in turn.
                     for (int k = 0; k < 312; ++k) fds.push_back(connectTo(c.tcpPort()));
                     Bytes f = frame(RootValues{}, 0, {});
                     for (int fd : fds) sendAll(fd, f.data.data(), f.size());
                     EXPECT_TRUE(c.waitForCount("frames", 312));
                     for (int fd : fds) close(fd);
                 },
                 {{"tcp_connections", 312}, {"frames", 312}, {"refused_connections", 0}},
                 0});

    r.push_back({"20 clients sending one header line every half second",
                 {"--head-timeout", "2"},
                 {},
                 [](CollectorProcess& c) {
                     std::vector<int> fds;
                     for (int k = 0; k < 20; ++k) {
                         fds.push_back(connectTo(c.httpPort()));
                         sendAll(fds.back(), "POST /v2/app/create HTTP/1.1\r\n");
                     }
                     // The blank line that would end the head is never sent. The three rounds take
                     // about 1.5 s, which is inside the 2 s head timeout, so the slow clients are
                     // still open at each registration. A registration that waited for them in the
                     // first round would need about 2 s and miss the limit. These three calls are
                     // the row's expected registrations.
                     for (int line = 0; line < 3; ++line) {
                         for (int fd : fds) sendAll(fd, "X-Slow-" + std::to_string(line) + ": 1\r\n");
                         long ms = c.registrationMs();
                         EXPECT_GE(ms, 0) << "registration not answered while slow clients are open";
                         EXPECT_LT(ms, 1000) << "registration waited for the slow clients";
                         std::this_thread::sleep_for(500ms);
                     }
                     // The head deadline ends every one of them.
                     for (int fd : fds) {
                         EXPECT_TRUE(closedByPeer(fd));
                         close(fd);
                     }
                 },
                 {{"registrations", 3}},
                 sizeof kRegistration});

    r.push_back({"one 60 MB JSON array body",
                 {},
                 {},
                 [](CollectorProcess& c) {
                     int fd = connectTo(c.httpPort());
                     // The head comes from post() with its length replaced. 62,914,560 is 60 x
                     // 1,048,576, and the opening bracket is part of it, so the declared body ends
                     // on a 0 with the array still open.
                     std::string head = post("/api/v2/data/receive", "");
                     head =
                         head.substr(0, head.find("Content-Length:")) + "Content-Length: 62914560\r\n\r\n[";
                     sendAll(fd, head);
                     std::string chunk;
                     while (chunk.size() < (1u << 20)) chunk += "0,";
                     // The loop ends early when the collector stops taking bytes, which it may do
                     // before the whole body is sent. That is why no status is read, and the
                     // outcome is taken from the counter.
                     for (int k = 0; k < 60 && sendAll(fd, chunk); ++k) {
                     }
                     close(fd);
                     EXPECT_TRUE(c.waitForCount("malformed_batches", 1));
                 },
                 {{"malformed_batches", 1}, {"documents", 0}, {"batches", 0}},
                 0});

    r.push_back({"a 2 MB body of zeros in an array",
                 {},
                 {},
                 [](CollectorProcess& c) {
                     // This body is correct JSON and is refused only because its elements are not
                     // objects. It may be parsed in full first, when each two-byte element becomes
                     // a larger value in memory. The bound of 8,192 + 65,536 KiB leaves room for
                     // that.
                     EXPECT_EQ(postStatus(c.httpPort(), "/api/v2/data/receive", arrayOf("0", 1u << 20)), 400);
                 },
                 {{"malformed_batches", 1}, {"documents", 0}, {"batches", 0}},
                 2u << 20});

    r.push_back({"a 4 MB batch of 2,000 documents",
                 {},
                 {},
                 [](CollectorProcess& c) {
                     std::string doc =
                         "{\"trace_id\":\"t\",\"uri\":\"" + std::string(2000, 'u') + "\",\"maps\":[{},{}]}";
                     // One document is 2,040 bytes, so the batch has 2,000 x 2,040 bytes plus
                     // 1,999 commas and two brackets, 4,082,001 in all. The row's 4 MiB is that
                     // figure rounded up.
                     EXPECT_EQ(postStatus(c.httpPort(), "/api/v2/data/receive", arrayOf(doc, 2000)), 200);
                 },
                 {{"documents", 2000}, {"batches", 1}, {"malformed_batches", 0}},
                 4u << 20});

    r.push_back({"a 963 KB frame in 100-byte pieces",
                 {},
                 {},
                 [](CollectorProcess& c) {
                     Bytes f = frameWithNodes(9000);
                     double cpu0 = c.cpuSeconds();
                     int fd = connectTo(c.tcpPort());
                     // Paced, so that the pieces arrive in many reads rather than a few large ones.
                     for (size_t at = 0, piece = 0; at < f.size(); at += 100, ++piece) {
                         // The last piece is whatever remains. About 9,630 pieces with a pause
                         // after every tenth take at least 0.96 s to send.
                         sendAll(fd, f.data.data() + at, std::min<size_t>(100, f.size() - at));
                         if (piece % 10 == 9) std::this_thread::sleep_for(1ms);
                     }
                     EXPECT_TRUE(c.waitForCount("frames", 1));
                     // The difference also contains the /summary requests of waitForCount.
                     // Decoding from the first byte again at each of some 960 pauses would go over
                     // roughly 460 MB instead of 963 KB, and the 0.5 s limit is there to show
                     // that.
                     double cpu = c.cpuSeconds() - cpu0;
                     std::printf("    collector CPU for the dribbled frame: %.3f s\n", cpu);
                     if (!kSanitized) {
                         EXPECT_LT(cpu, 0.5) << "the partial frame is decoded again and again";
                     }
                     close(fd);
                 },
                 {{"frames", 1}, {"malformed_frames", 0}},
                 0});

    r.push_back({"bytes ff fe in a registration, a document and a frame",
                 {},
                 {},
                 [](CollectorProcess& c) {
                     int fd = connectTo(c.httpPort());
                     std::string reg = kRegistration;
                     reg.replace(reg.find("\"s\""), 3, "\"\xff\xfe\"");
                     // Both requests use one connection, so the first answer is read before the
                     // second request is sent. The registration is taken in spite of its bytes,
                     // while the batch with the same bytes is refused. If ff fe reached a line
                     // unescaped, Python's strict decoding would fail the row at the end.
                     sendAll(fd, post("/v2/app/create", reg));
                     EXPECT_EQ(answerStatus(fd), 200);
                     sendAll(fd, post("/api/v2/data/receive", "[{\"agent_id\":\"\xff\xfe\"}]"));
                     EXPECT_EQ(answerStatus(fd), 400);
                     close(fd);
                     RootValues v;
                     v.uri = "/\xff\xfe";
                     Bytes f = frame(v, 0, {});
                     fd = connectTo(c.tcpPort());
                     sendAll(fd, f.data.data(), f.size());
                     EXPECT_TRUE(c.waitForCount("frames", 1));
                     close(fd);
                 },
                 {{"registrations", 1}, {"malformed_batches", 1}, {"frames", 1}, {"documents", 0}},
                 sizeof kRegistration});

    r.push_back({"lying length field and a truncated frame",
                 {},
                 {},
                 [](CollectorProcess& c) {
                     Bytes lying = header("10.0.0.1");
                     // The length field announces 2,147,483,647 bytes and nothing follows it. The
                     // collector has to refuse on the number alone, since waiting for the bytes
                     // would let closedByPeer run into its timeout.
                     lying.i64(1).i64(2).i32(3).i64(4).i32(0x7fffffff);  // app_name "2 GB long"
                     int fd = connectTo(c.tcpPort());
                     sendAll(fd, lying.data.data(), lying.size());
                     EXPECT_TRUE(closedByPeer(fd));
                     close(fd);
                     Bytes f = frame(RootValues{}, 0, {});
                     fd = connectTo(c.tcpPort());
                     // The last three bytes are held back and the connection is closed, so the
                     // frame can never be completed. It counts as incomplete and not as malformed.
                     sendAll(fd, f.data.data(), f.size() - 3);
                     close(fd);
                     EXPECT_TRUE(c.waitForCount("incomplete_frames", 1));
                 },
                 {{"malformed_frames", 1}, {"incomplete_frames", 1}, {"frames", 0}},
                 0});

    r.push_back({"300 idle connections over a cap of 100",
                 {"--max-connections", "100"},
                 {},
                 [](CollectorProcess& c) {
                     std::vector<int> fds;
                     for (int k = 0; k < 300; ++k) fds.push_back(connectTo(c.tcpPort()));
                     // Connects succeed even over the cap, because the kernel finishes the
                     // handshake before the collector sees the connection. They are made one after
                     // another, so the first 100 fill the cap and indexes 100 to 299 are the
                     // refused ones. Refused connections are left out of tcp_connections.
                     EXPECT_TRUE(c.waitForCount("refused_connections", 200));
                     int closed = 0;
                     for (size_t k = 100; k < fds.size(); ++k) closed += closedByPeer(fds[k]) ? 1 : 0;
                     EXPECT_EQ(closed, 200) << "connections over the cap are closed at once";
                     for (int fd : fds) close(fd);
                 },
                 {{"tcp_connections", 100}, {"refused_connections", 200}},
                 0});

    r.push_back({"descriptors run out",
                 {},
                 {onPath("prlimit"), "--nofile=64", "--"},
                 [](CollectorProcess& c) {
                     std::vector<int> fds;
                     for (int k = 0; k < 100; ++k) fds.push_back(connectTo(c.tcpPort()));
                     // Accepting pauses while none are left; it must not spin.
                     std::this_thread::sleep_for(300ms);
                     // The clock starts after the 300 ms in which the collector uses up its
                     // descriptors. A loop that kept retrying would burn close to a full second in
                     // the next one, far above 0.3 s.
                     double cpu0 = c.cpuSeconds();
                     std::this_thread::sleep_for(1s);
                     if (!kSanitized) {
                         EXPECT_LT(c.cpuSeconds() - cpu0, 0.3) << "accepting spins";
                     }
                     for (int fd : fds) close(fd);
                     // Closing the clients gives descriptors back, and the connections still
                     // queued in the kernel are then accepted until all 100 are counted. The
                     // counters are asked for only now, because an HTTP connection needs a
                     // descriptor as well.
                     EXPECT_TRUE(c.waitForCount("tcp_connections", 100));
                 },
                 {{"tcp_connections", 100}, {"refused_connections", 0}},
                 0,
                 true});
    return r;
}

TEST(CollectorHostileInput, EachInputLeavesTheCollectorServingWithinBounds) {
    // The rows open a few hundred sockets at once.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Child processes inherit this limit, so the collectors run with it too, except where a row's
    // prlimit sets a lower one.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const std::vector<Row> table = rows();
    for (size_t k = 0; k < table.size(); ++k) {
        const Row& row = table[k];
        if (kSanitized && row.plainBuildOnly) {
            std::printf("row skipped in a sanitizer build: %s\n", row.what);
            continue;
        }
        SCOPED_TRACE(row.what);
        std::printf("row: %s\n", row.what);
        CollectorProcess c(std::to_string(k), row.options, row.wrapper);
        if (!c.start()) {
            ADD_FAILURE() << "the collector did not start";
            continue;
        }
        row.input(c);
        if (!c.alive()) {
            // stop() is called here only to collect how the process ended. The later checks are
            // skipped, since they need a running collector.
            ADD_FAILURE() << "the collector ended: " << c.stop().describe();
            continue;
        }

        long ms = c.registrationMs();
        EXPECT_GE(ms, 0) << "no registration answer";
        EXPECT_LT(ms, 1000);
        auto counts = c.summary();
        for (const auto& want : row.counts) {
            // The registration made just above is counted as well, so that counter is one higher
            // than the row says: a row with 3 expects 4.
            uint64_t expected = want.second + (want.first == "registrations" ? 1 : 0);
            EXPECT_EQ(counts[want.first], expected) << want.first;
        }
        long rssKb = c.peakRssKb();
        // A largest body of 2 MiB gives 8,192 + 65,536 = 73,728 KiB.
        long boundKb = static_cast<long>(4 * row.largestAcceptedBody / 1024) + 64 * 1024;
        std::printf("    peak RSS %ld KiB (bound %ld KiB), registration answered in %ld ms\n", rssKb, boundKb,
                    ms);
        if (!kSanitized) {
            EXPECT_LT(rssKb, boundKb) << "peak RSS";
        }

        // The collector must end by itself with code 0 on SIGTERM, and only then is its file read,
        // so that no line is caught half written.
        testsupport::RunResult end = c.stop();
        EXPECT_EQ(end.exitCode, 0) << end.describe();
        testsupport::RunResult read = pythonReadsEveryLine(c.outputPath());
        EXPECT_EQ(read.exitCode, 0) << "json.loads refused a line: " << read.describe();
    }
}

}  // namespace
