// The collector's services in process (TCP frames, registration, trace batches, fault options),
// the document checks, and the jvmprobe-collector program's start-up line and summary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Collector.h"
#include "DocumentCheck.h"
#include "FrameBuilder.h"
#include "LoopbackClient.h"

using namespace collector_test;
using jvmprobe::collector::Collector;
using jvmprobe::collector::CollectorOptions;

namespace {

// Collects the collector's JSON lines in a temporary file.
class Lines {
public:
    // tmpfile gives an unnamed file that disappears when closed. Tests declare this object before
    // the collector, so it is destroyed after it and the stream outlives its writer.
    Lines() : file_(std::tmpfile()) {}
    ~Lines() { std::fclose(file_); }
    // Lends the stream without giving up ownership; the destructor closes it.
    FILE* file() { return file_; }
    // Reads the file from its start, one document per line. It moves the position that the
    // collector also writes through, so tests stop the collector before calling it.
    std::vector<rapidjson::Document> parsed() {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<rapidjson::Document> out;
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        // getline reuses and grows one buffer, which is freed once after the loop. Parse copies
        // strings into the document, so overwriting the buffer does not disturb earlier results.
        while ((n = getline(&line, &cap, file_)) > 0) {
            out.emplace_back();
            out.back().Parse(line, static_cast<size_t>(n));
            EXPECT_FALSE(out.back().HasParseError()) << line;
        }
        free(line);
        // A stream used for both directions needs a positioning call between reading and writing;
        // moving to the end also keeps later lines from overwriting earlier ones.
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

private:
    FILE* file_;
};

// True when the collector closed the connection (no data, end of stream) within the timeout.
bool closedByPeer(int fd) {
    char c;
    // Zero means an orderly end of stream. Data gives 1, and an error such as a reset or an
    // expired receive timeout gives -1, so both count as not closed.
    return recv(fd, &c, 1, 0) == 0;
}

// Polls up to 500 times with 10 ms pauses, about five seconds in all, because the collector's
// counters change independently of the test. It returns false on timeout, so callers must assert
// the result.
template <class Pred>
bool waitFor(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sent with every well-formed request here; the batch posted without them is accepted but reported
// as a problem.
httplib::Headers agentHeaders() { return {{"routingKey", "javaTopic"}, {"Version", "v2"}, {"ApiEnum", "1"}}; }

// agentId is the largest unsigned 64-bit value and accountId is negative, so a reader that treats
// all ids as one integer type would spoil one of them.
const char kRegistration[] =
    "{\"appId\":5000305517812960,\"accountId\":-1,\"agentId\":18446744073709551615,\"hostId\":3,\"sn\":"
    "\"srv\","
    "\"sport\":8080,\"codeType\":1002,\"appName\":\"abc\",\"serviceType\":\"JAVA\",\"app_type\":1}";

// A conforming trace document with two nodes (one with an SQL extension without "ps").
std::string document(const std::string& traceId) {
    // Key order and spelling matter, because the checker compares key positions and the tests edit
    // this text by exact match. The second node has exception 1 and therefore carries the two
    // exception texts; the first has neither. The trace id is inserted without escaping, so it
    // must not contain quotes or backslashes.
    return "{\"agent_id\":1,\"coll_time\":2,\"account_id\":3,\"host_id\":4,\"app_name\":\"a\",\"agent_"
           "version\":"
           "\"1.1.0\",\"type_from\":\"\",\"service_type\":\"APPLICATION\",\"service_name\":\"TOMCAT\",\"oper_"
           "type\":"
           "\"CONSUMER\",\"app_id\":5,\"trace_id\":\"" +
           traceId +
           "\",\"span_id_from\":\"\",\"app_id_from\":0,\"called_id\":18446744073709551615,\"instance_id\":6,"
           "\"instance_id_from\":0,\"vip_ids\":[],\"client_ip\":\"\",\"cpu\":0,\"mem_u\":0,\"mem_u_p\":0,"
           "\"host_name\":"
           "\"h\",\"http_header\":[],\"http_code\":200,\"local_port\":-1,\"parameters\":[{\"values\":[\"1\"],"
           "\"name\":"
           "\"b\"}],\"http_method\":\"GET\",\"sampling\":1,\"sip\":\"\",\"sn\":\"\",\"sport\":0,\"trans_"
           "ids\":[],"
           "\"t_id\":5,\"t_name\":\"t\",\"uri\":\"/"
           "\",\"resp_time\":7,\"custom\":\"\",\"parent_task_name\":\"\","
           "\"period\":60,\"user_dir\":\"/\",\"pattern_uri\":\"/"
           "\",\"physical_sip\":\"\",\"process_jvm_id\":8,"
           "\"process_path\":\"/"
           "j\",\"class_trans_ids\":[],\"busi_trace_id\":\"\",\"server_uri\":\"\",\"save_policy\":"
           "\"\",\"method_span_id_from\":\"\",\"pt_id\":0,\"pt_name\":\"\",\"server_span_id\":\"\","
           "\"method_desc_parse\":\"false\",\"user_agent\":\"\",\"maps\":[{\"exception\":0,\"method_name\":"
           "\"com.x.A.run(42)\",\"start_time\":1,\"call_num\":1,\"nid\":1,\"pid\":0,\"level\":1,\"method_"
           "desc\":\"\","
           "\"wall_time\":3,\"class_method_trans\":0,\"method_span_id\":\"-1\"},{\"exception\":1,\"exception_"
           "msg\":"
           "\"m\",\"exception_stack\":\"s\",\"method_name\":\"B.q(1)\",\"start_time\":2,\"call_num\":1,"
           "\"nid\":2,"
           "\"pid\":1,\"level\":2,\"method_desc\":\"\",\"wall_time\":1,\"class_method_trans\":0,\"method_"
           "span_id\":"
           "\"-1\",\"service_name\":\"MYSQL\",\"service_type\":\"DB\",\"oper_type\":\"\",\"schema\":\"s\","
           "\"ip\":"
           "\"i\",\"port\":3306,\"dbn\":\"d\",\"pattern_ps\":[\"select ?\"]}]}";
}

TEST(CollectorDocumentCheck, ConformingAndFaultyDocuments) {
    // The text must parse first, so what is returned concerns the document's structure and values
    // and not broken JSON syntax.
    auto problemsOf = [](const std::string& text) {
        rapidjson::Document d;
        d.Parse(text.c_str());
        EXPECT_FALSE(d.HasParseError()) << text;
        return jvmprobe::collector::documentProblems(d);
    };
    // Works on its own copy and changes the first occurrence only. A pattern that is not found
    // fails the test, so no row can pass by checking the unedited document.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Checked to be free of problems before it serves as the base for the faulty variants; each
    // problem found later then comes from the edit.
    const std::string good = document("t1");
    EXPECT_TRUE(problemsOf(good).empty());

    // Order faults name the key found and the key expected at that position. Moving process_path
    // behind user_agent makes class_trans_ids appear in its place, so that is the pair reported.
    // Faults inside a node are prefixed with its zero-based index, as in maps[1].
    struct Case {
        const char* what;
        std::string text;
        const char* problem;
    } cases[] = {
        {"process_path after class_trans_ids (the frame's order)",
         replaced(replaced(good, "\"process_path\":\"/j\",", ""), "\"user_agent\":\"\",",
                  "\"user_agent\":\"\",\"process_path\":\"/j\","),
         "key \"class_trans_ids\" where \"process_path\" belongs"},
        {"u64 written signed", replaced(good, "18446744073709551615", "-1"),
         "\"called_id\" is not an unsigned"},
        {"node keeps class_name",
         replaced(good, "{\"exception\":0,", "{\"exception\":0,\"class_name\":\"A\","),
         "maps[0]: key \"class_name\" where \"method_name\" belongs"},
        {"extension texts in frame order",
         replaced(good, "\"service_name\":\"MYSQL\",\"service_type\":\"DB\"",
                  "\"service_type\":\"DB\",\"service_name\":\"MYSQL\""),
         "maps[1]: key \"service_type\" where \"service_name\" belongs"},
        {"exception texts without exception", replaced(good, "{\"exception\":1,", "{\"exception\":0,"),
         "maps[1]: key \"exception_msg\" where \"method_name\" belongs"},
        {"extra root key", replaced(good, "\"maps\":[", "\"extra\":1,\"maps\":["),
         "key \"extra\" where \"maps\" belongs"},
        {"agent version", replaced(good, "\"1.1.0\"", "\"1.2\""), "\"agent_version\" is \"1.2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto problems = problemsOf(c.text);
        ASSERT_FALSE(problems.empty());
        // Only the first problem is compared, since one misplaced key can cause more. A substring
        // is enough because some expected texts are just the beginning of the message.
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }

    rapidjson::Document reg;
    reg.Parse(kRegistration);
    EXPECT_TRUE(jvmprobe::collector::registrationProblems(reg).empty());
    // Parsing again replaces the previous content of the document. Only codeType is wrong here;
    // the single problem expected below also shows that empty texts are accepted.
    reg.Parse(
        "{\"appId\":1,\"accountId\":1,\"agentId\":1,\"hostId\":1,\"sn\":\"\",\"sport\":1,\"codeType\":1001,"
        "\"appName\":\"\",\"serviceType\":\"JAVA\",\"app_type\":1}");
    auto problems = jvmprobe::collector::registrationProblems(reg);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "\"codeType\" is not 1002");
}

TEST(CollectorService, FramesOverTcp) {
    Lines lines;
    Collector collector(CollectorOptions{}, lines.file());
    ASSERT_TRUE(collector.start());
    ASSERT_GT(collector.tcpPort(), 0);

    RootValues v1, v2;
    v1.trace_id = "first";
    v2.trace_id = "second";
    // Two frames go into one stream, so the receiver must find the boundary itself. The first
    // carries a node and the second none, which is checked later through the size of "maps".
    Bytes stream = frame(v1, 1, {nodeBlock(NodeValues{}).i8(0)});
    stream.append(frame(v2, 0, {}));
    int fd = connectTo(collector.tcpPort());
    ASSERT_GE(fd, 0);
    // Dribbled in small pieces: frames span reads.
    for (size_t at = 0; at < stream.size(); at += 7) {
        // The last piece is shortened to the bytes left over, so the send never reads past the end
        // of the stream.
        ASSERT_TRUE(sendAll(fd, stream.data.data() + at, std::min<size_t>(7, stream.size() - at)));
    }
    // Waiting for both frames fixes the order of the output lines and makes the bad frame the
    // third on this connection, the number its report is checked for.
    ASSERT_TRUE(waitFor([&] { return collector.counters().frames == 2; }));

    // A malformed frame: reported, and the connection is closed.
    Bytes bad = frame(RootValues{}, 0, {});
    // Overwrites the first byte of a valid frame, so the start byte is the only thing wrong; the
    // error text quotes the 9.
    bad.data[0] = 9;
    ASSERT_TRUE(sendAll(fd, bad.data.data(), bad.size()));
    EXPECT_TRUE(closedByPeer(fd));
    close(fd);
    // Seeing the connection close does not by itself show that the counter has been updated, so it
    // is polled separately.
    ASSERT_TRUE(waitFor([&] { return collector.counters().malformedFrames == 1; }));

    // A new connection is served again; closing inside a frame is noted.
    fd = connectTo(collector.tcpPort());
    ASSERT_GE(fd, 0);
    Bytes third = frame(RootValues{}, 0, {});
    ASSERT_TRUE(sendAll(fd, third.data.data(), third.size()));
    // Repeats the first ten bytes of the same frame. They form an unfinished frame when the
    // connection closes, and the report gives exactly that count.
    ASSERT_TRUE(sendAll(fd, third.data.data(), 10));
    // The complete frame is counted before the socket closes, so the close can only concern the
    // ten trailing bytes.
    ASSERT_TRUE(waitFor([&] { return collector.counters().frames == 3; }));
    close(fd);
    ASSERT_TRUE(waitFor([&] { return collector.counters().incompleteFrames == 1; }));
    // Stopped before the lines are read, so nothing is being written to the shared stream
    // meanwhile.
    collector.stop();

    auto out = lines.parsed();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_STREQ(out[0]["kind"].GetString(), "frame");
    EXPECT_STREQ(out[0]["topic"].GetString(), "javaTopic");
    EXPECT_STREQ(out[0]["trace"]["trace_id"].GetString(), "first");
    EXPECT_EQ(out[0]["trace"]["maps"].Size(), 1u);
    EXPECT_FALSE(out[0].HasMember("problems"));
    EXPECT_STREQ(out[1]["trace"]["trace_id"].GetString(), "second");
    EXPECT_STREQ(out[2]["kind"].GetString(), "malformed_frame");
    EXPECT_EQ(out[2]["frame"].GetInt(), 3);
    EXPECT_NE(std::string(out[2]["error"].GetString()).find("frame start byte is 9"), std::string::npos);
    EXPECT_STREQ(out[3]["kind"].GetString(), "frame");
    EXPECT_STREQ(out[4]["kind"].GetString(), "incomplete_frame");
    EXPECT_EQ(out[4]["bytes"].GetInt(), 10);
    auto c = collector.counters();
    EXPECT_EQ(c.tcpConnections, 2u);
    // Only complete, accepted frames count towards the bytes: neither the malformed frame nor the
    // ten leftover bytes are included.
    EXPECT_EQ(c.frameBytes, stream.size() + third.size());
}

TEST(CollectorService, TcpFaultOptions) {
    CollectorOptions options;
    // The collector is to close the connection after one good frame, which lets a test see how a
    // sender copes with losing it.
    options.closeAfterFrames = 1;
    Lines lines;
    Collector collector(options, lines.file());
    ASSERT_TRUE(collector.start());
    Bytes one = frame(RootValues{}, 0, {});
    int fd = connectTo(collector.tcpPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, one.data.data(), one.size()));
    EXPECT_TRUE(closedByPeer(fd));
    close(fd);
    // Read without polling: this relies on the frame being counted before the connection is
    // closed.
    EXPECT_EQ(collector.counters().frames, 1u);
    collector.stop();

    // Not reading: the sender's bytes pile up in the socket buffers, nothing is decoded.
    options = CollectorOptions{};
    options.tcpNoRead = true;
    // Shares the output file with the first collector, which has already been stopped.
    Collector stalled(options, lines.file());
    ASSERT_TRUE(stalled.start());
    fd = connectTo(stalled.tcpPort());
    ASSERT_GE(fd, 0);
    int flags = 1;
    (void)flags;
    std::vector<uint8_t> junk(256 * 1024, 0x11);
    size_t sent = 0;
    for (int k = 0; k < 200; ++k) {
        // MSG_DONTWAIT makes send fail once the buffers are full; a blocking send would hang, as
        // nobody reads. MSG_NOSIGNAL turns a broken connection into an error instead of a signal
        // that ends the test process.
        ssize_t n = send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // The loop offers 200 blocks of 256 KiB, 50 MiB in total. Fewer bytes accepted means the
    // kernel buffers filled up, so the collector was not draining them.
    EXPECT_LT(sent, 200u * junk.size());
    EXPECT_EQ(stalled.counters().malformedFrames, 0u);
    close(fd);
    stalled.stop();
}

TEST(CollectorService, RegistrationAndBatchesOverHttp) {
    CollectorOptions options;
    // Just the first registration is refused. The HTTP status is 200 both times, so the refusal
    // shows only as code 1001 in the body, against 1000 for success.
    options.failRegistrations = 1;
    Lines lines;
    Collector collector(options, lines.file());
    ASSERT_TRUE(collector.start());
    httplib::Client client("127.0.0.1", collector.httpPort());

    auto r1 = client.Post("/v2/app/create", agentHeaders(), kRegistration, "application/json");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 200);
    EXPECT_EQ(r1->body, "{\"code\":1001}");
    auto r2 = client.Post("/v2/app/create", agentHeaders(), kRegistration, "application/json");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "{\"code\":1000}");

    std::string batch = "[" + document("d1") + "," + document("d2") + "," + document("d3") + "]";
    auto r3 = client.Post("/api/v2/data/receive", agentHeaders(), batch, "application/json");
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->status, 200);
    // Missing headers and a body that is no batch.
    auto r4 = client.Post("/api/v2/data/receive", "[" + document("d4") + "]", "application/json");
    // Missing headers do not cause a rejection: the document is stored and the fault is noted in
    // its output line. A body that is not an array is refused with 400.
    ASSERT_TRUE(r4);
    EXPECT_EQ(r4->status, 200);
    auto r5 =
        client.Post("/api/v2/data/receive", agentHeaders(), "{\"not\":\"an array\"}", "application/json");
    ASSERT_TRUE(r5);
    EXPECT_EQ(r5->status, 400);

    auto summary = client.Get("/summary");
    ASSERT_TRUE(summary);
    rapidjson::Document s;
    s.Parse(summary->body.c_str());
    // Refused registrations count too, hence two. The batches of three and one make four documents
    // in two batches; the non-array body is counted apart. The single problem belongs to d4, sent
    // without headers.
    EXPECT_EQ(s["registrations"].GetInt(), 2);
    EXPECT_EQ(s["documents"].GetInt(), 4);
    EXPECT_EQ(s["batches"].GetInt(), 2);
    EXPECT_EQ(s["malformed_batches"].GetInt(), 1);
    EXPECT_EQ(s["problems"].GetInt(), 1);
    collector.stop();

    auto out = lines.parsed();
    // Two registrations, three documents of the first batch, d4 and the malformed batch, in the
    // order sent.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_STREQ(out[0]["kind"].GetString(), "registration");
    EXPECT_EQ(out[0]["reply"]["code"].GetInt(), 1001);
    EXPECT_STREQ(out[0]["headers"]["routingKey"].GetString(), "javaTopic");
    EXPECT_STREQ(out[0]["headers"]["Content-Type"].GetString(), "application/json");
    // Checks that the largest unsigned 64-bit value comes through the collector's parsing and
    // writing without turning negative or losing digits.
    EXPECT_EQ(out[0]["document"]["agentId"].GetUint64(), 18446744073709551615ull);
    EXPECT_FALSE(out[0].HasMember("problems"));
    EXPECT_EQ(out[1]["reply"]["code"].GetInt(), 1000);
    for (int k = 0; k < 3; ++k) {
        const auto& d = out[2 + k];
        EXPECT_STREQ(d["kind"].GetString(), "document");
        // Batches are numbered from 1 and positions inside them from 0, so index 0 of batch 1 is
        // trace "d1".
        EXPECT_EQ(d["batch"].GetInt(), 1);
        EXPECT_EQ(d["index"].GetInt(), k);
        EXPECT_EQ(d["batch_size"].GetInt(), 3);
        EXPECT_EQ(std::string(d["trace"]["trace_id"].GetString()), "d" + std::to_string(k + 1));
        EXPECT_FALSE(d.HasMember("problems"));
    }
    // The request headers are written with the first document of a batch and left out of the next,
    // since both came in the same request.
    EXPECT_TRUE(out[2].HasMember("headers"));
    EXPECT_FALSE(out[3].HasMember("headers"));
    ASSERT_TRUE(out[5].HasMember("problems"));
    EXPECT_STREQ(out[5]["problems"][0].GetString(), "header routingKey missing");
    EXPECT_STREQ(out[6]["kind"].GetString(), "malformed_batch");
}

TEST(CollectorService, DataStatusOption) {
    CollectorOptions options;
    // The chosen status is returned with an empty body, yet the document is still taken in, as the
    // count below shows. A client that resends after such an answer would therefore produce
    // duplicates.
    options.dataStatus = 500;
    // Applies to registrations only and is independent of the data status, so both kinds of
    // refusal can be set up together.
    options.registerCode = 1001;
    Lines lines;
    Collector collector(options, lines.file());
    ASSERT_TRUE(collector.start());
    httplib::Client client("127.0.0.1", collector.httpPort());
    auto r =
        client.Post("/api/v2/data/receive", agentHeaders(), "[" + document("x") + "]", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
    auto reg = client.Post("/v2/app/create", agentHeaders(), kRegistration, "application/json");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->body, "{\"code\":1001}");
    EXPECT_EQ(collector.counters().documents, 1u);
    collector.stop();
}

TEST(CollectorProgram, PortsLineFramesAndSummaryOnSigterm) {
    // Port 0 lets the system choose free ports, so parallel runs do not collide; the real numbers
    // are read from the start-up line.
    testsupport::ChildProcess child({JVMPROBE_COLLECTOR_BIN, "--tcp-port", "0", "--http-port", "0"});
    ASSERT_TRUE(child.start());
    ASSERT_TRUE(child.waitForOutput("http-port=", std::chrono::seconds(10))) << child.errSoFar();
    int tcpPort = 0, httpPort = 0;
    // Requires both numbers, in this order, at the very beginning of the output, so nothing may be
    // printed before the start-up line.
    ASSERT_EQ(std::sscanf(child.outSoFar().c_str(), "tcp-port=%d http-port=%d", &tcpPort, &httpPort), 2)
        << child.outSoFar();

    Bytes f = frame(RootValues{}, 0, {});
    int fd = connectTo(tcpPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, f.data.data(), f.size()));
    close(fd);
    httplib::Client client("127.0.0.1", httpPort);
    auto r = client.Post("/v2/app/create", agentHeaders(), kRegistration, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"code\":1000}");
    // Both output lines are awaited before the signal is sent. The frame travels on a separate
    // connection, so without this the program could shut down before counting it.
    ASSERT_TRUE(child.waitForOutput("\"kind\":\"registration\"", std::chrono::seconds(10)));
    ASSERT_TRUE(child.waitForOutput("\"kind\":\"frame\"", std::chrono::seconds(10)));

    child.kill(SIGTERM);
    testsupport::RunResult result = child.wait(std::chrono::seconds(10));
    // Exit code 0 shows that the program handles SIGTERM and finishes by itself; a process ended
    // by the signal would not exit normally.
    EXPECT_EQ(result.exitCode, 0) << result.describe();
    // The leading newline requires the summary to start a line, and the trailing space keeps a
    // count such as 10 from matching.
    EXPECT_NE(result.out.find("\nsummary frames=1 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" registrations=1 "), std::string::npos) << result.out;

    // Bad options are refused with a message.
    testsupport::RunResult bad =
        testsupport::runProcess({JVMPROBE_COLLECTOR_BIN, "--tcp-port", "x"}, std::chrono::seconds(10));
    // The bad value is rejected with exit code 2, which scripts can tell apart from the normal
    // shutdown's 0.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--tcp-port: not a number: x"), std::string::npos) << bad.describe();
}

}  // namespace

namespace {

TEST(CollectorService, BodyOverTheLimitIsAnsweredWith413) {
    CollectorOptions options;
    // Lowered so that a 2000-byte body exceeds it, while the registration sent afterwards still
    // fits.
    options.maxBodyBytes = 1000;
    Lines lines;
    Collector collector(options, lines.file());
    ASSERT_TRUE(collector.start());
    httplib::Client client("127.0.0.1", collector.httpPort());
    auto big =
        client.Post("/api/v2/data/receive", agentHeaders(), std::string(2000, ' '), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    // The oversized request must not disturb later ones: the same client can still register.
    auto reg = client.Post("/v2/app/create", agentHeaders(), kRegistration, "application/json");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->body, "{\"code\":1000}");
    auto c = collector.counters();
    // The refused body has its own counter and is not counted as a batch, although its output line
    // is of kind "malformed_batch".
    EXPECT_EQ(c.malformedBodies, 1u);
    EXPECT_EQ(c.batches, 0u);
    EXPECT_EQ(c.registrations, 1u);
    collector.stop();
    auto out = lines.parsed();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[0]["kind"].GetString(), "malformed_batch");
    EXPECT_STREQ(out[0]["error"].GetString(), "body over 1000 bytes");
    // Reports the size of the body that was sent, not the limit at which it was refused.
    EXPECT_EQ(out[0]["bytes"].GetInt(), 2000);
}

}  // namespace
