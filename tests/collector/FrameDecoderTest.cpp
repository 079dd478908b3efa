// The collector's frame decoder on golden frames built from the wire format, on streams split at
// every byte, and on malformed frames.
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameBuilder.h"
#include "FrameDecoder.h"
#include "FrameScanner.h"

using namespace collector_test;
using jvmprobe::collector::decodeFrame;
using jvmprobe::collector::DecodeResult;
using jvmprobe::collector::DecodeStatus;
using jvmprobe::collector::Frame;
using jvmprobe::collector::frameProblems;
using jvmprobe::collector::FrameScanner;
using jvmprobe::collector::frameToJson;
using jvmprobe::collector::kMaxFrameBytes;

namespace {

DecodeResult decode(const Bytes& b, Frame& f) { return decodeFrame(b.data.data(), b.size(), f); }

// Sums the variable part of a root block, so that a test can split its size into fixed bytes and
// text. Parameters are not counted, so the sum fits only while that map is empty.
size_t textBytes(const RootValues& v) {
    const std::string* texts[] = {&v.app_name,     &v.agent_version,    &v.type_from,
                                  &v.service_type, &v.service_name,     &v.oper_type,
                                  &v.trace_id,     &v.span_id_from,     &v.client_ip,
                                  &v.host_name,    &v.http_method,      &v.sip,
                                  &v.sn,           &v.t_name,           &v.uri,
                                  &v.custom,       &v.parent_task_name, &v.user_dir,
                                  &v.pattern_uri,  &v.physical_sip,     &v.method_desc_parse,
                                  &v.user_agent,   &v.process_path};
    size_t n = 0;
    for (auto* t : texts) n += t->size();
    return n;  // the six further texts of the root block are always empty
}

// The frame scanner fed one more byte at a time, as a connection dribbling the frame would:
// whether it decided before the bytes ran out, how many bytes that took, and the end it found.
struct Scanned {
    bool decided = false;
    // Holds the length of the prefix at which the scanner decided. If it never decides, the loop
    // leaves this one above the buffer size.
    size_t bytesSeen = 0;
    // Stays 0 when the scanner decides that the bytes are not a valid frame, so 0 means that no
    // end was found.
    size_t end = 0;
};
Scanned scanByteByByte(const Bytes& b) {
    // One scanner sees all the prefixes in turn, so whatever it keeps between calls has to stay
    // right as the buffer grows.
    FrameScanner scanner;
    Scanned s;
    for (s.bytesSeen = 1; s.bytesSeen <= b.size(); ++s.bytesSeen) {
        if (scanner.scan(b.data.data(), s.bytesSeen) == FrameScanner::Status::Decide) {
            s.decided = true;
            s.end = scanner.end();
            return s;
        }
    }
    return s;
}

// Checks the builder by itself, before other tests rely on it: a wrong width or a forgotten field
// changes the fixed byte count even where the decoder might make the same mistake.
TEST(CollectorFrameDecoder, BuilderMatchesTheDocumentedSizes) {
    RootValues v;
    EXPECT_EQ(header("10.1.2.3").size(), 18u + 8u);
    // The 246 fixed bytes are the numbers, the list counts and the four-byte length of each
    // string, including those that are empty.
    EXPECT_EQ(rootBlock(v).size(), 246u + textBytes(v));
    NodeValues n;
    EXPECT_EQ(nodeBlock(n).size(), 83u + n.class_name.size() + n.method_name.size() + n.method_desc.size());
    n.exception = true;
    n.exception_msg = "boom";
    n.exception_stack = "at x";
    // An exception adds 16 bytes here: two lengths (8) and the texts "boom" and "at x" (4 each).
    EXPECT_EQ(nodeBlock(n).size(),
              83u + 8u + 4u + 4u + n.class_name.size() + n.method_name.size() + n.method_desc.size());
    // Five string lengths (20) and the port (2) make the fixed 22; the empty operation type adds
    // no text.
    EXPECT_EQ(basicBlock("MYSQL", "db", "", "1.2.3.4", 3306, "s").size(), 22u + 5 + 2 + 7 + 1);
    // Start byte 1, the length 9 with its highest byte first, then the nine letters of javaTopic:
    // 1 + 4 + 9 = 14 bytes.
    const std::vector<uint8_t> start = {0x01, 0x00, 0x00, 0x00, 0x09, 0x6A, 0x61,
                                        0x76, 0x61, 0x54, 0x6F, 0x70, 0x69, 0x63};
    Bytes h = header("x");
    EXPECT_EQ(std::vector<uint8_t>(h.data.begin(), h.data.begin() + 14), start);
}

TEST(CollectorFrameDecoder, RootFieldsAndNoNodes) {
    RootValues v;
    v.http_code = 4464;  // what 70000 becomes on the wire
    // Goes out as FF FF and must come back as -1, not 65535.
    v.local_port = -1;
    v.called_id = -1;
    v.t_id = 5;
    // Listed as b, a on purpose for the checks below: the sorted map sends a first, and the
    // decoder has to keep that wire order.
    v.parameters = {{"b", {"1"}}, {"a", {}}};
    Bytes b = frame(v, 0, {}, "192.168.7.7");
    // The parameters map as the wire has it: 00 02, "a" with no values, then "b" with one.
    const std::vector<uint8_t> params = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x61, 0x00, 0x01,
                                         0x00, 0x00, 0x00, 0x01, 0x31, 0x00, 0x00, 0x00, 0x01, 0x62};
    // Looks for the bytes in the frame itself, so the layout is pinned without the decoder; a
    // result of end() would mean they are absent.
    EXPECT_NE(std::search(b.data.begin(), b.data.end(), params.begin(), params.end()), b.data.end());

    Frame f;
    DecodeResult r = decode(b, f);
    // ASSERT leaves the test here on failure, since the fields checked below mean little in a
    // frame that was not fully decoded.
    ASSERT_EQ(r.status, DecodeStatus::Complete) << r.error;
    EXPECT_EQ(r.consumed, b.size());
    EXPECT_EQ(f.topic, "javaTopic");
    EXPECT_EQ(f.host_ip, "192.168.7.7");
    EXPECT_EQ(f.agent_id, 11);
    EXPECT_EQ(f.account_id, 22);
    EXPECT_EQ(f.app_name, "shop");
    EXPECT_EQ(f.trace_id, v.trace_id);
    EXPECT_EQ(f.called_id, -1);
    EXPECT_EQ(f.http_code, 4464);
    EXPECT_EQ(f.local_port, -1);
    ASSERT_EQ(f.parameters.size(), 2u);
    EXPECT_EQ(f.parameters[0].name, "a");
    EXPECT_TRUE(f.parameters[0].values.empty());
    EXPECT_EQ(f.parameters[1].name, "b");
    EXPECT_EQ(f.parameters[1].values, std::vector<std::string>{"1"});
    EXPECT_EQ(f.t_id, 5);
    EXPECT_EQ(f.period, 60);
    EXPECT_EQ(f.process_path, "/usr/bin/java");
    EXPECT_EQ(f.node_count, 0);
    EXPECT_TRUE(f.nodes.empty());
    EXPECT_TRUE(frameProblems(f).empty());

    // With no entries, the node count is followed directly by the trailer.
    EXPECT_EQ(std::string(b.data.end() - 8, b.data.end()), std::string("\0\0\0\0!@#!", 8));
}

// Sends one node for each extension tag from 0 to 5 through builder, scanner, decoder and JSON.
// The bodies differ in length, so a tag read with the wrong layout would throw off everything
// after it.
TEST(CollectorFrameDecoder, NodeEntriesAndExtensionTags) {
    // The defaults make a valid root: nid 1, pid 0, level 1. The other nodes hang below it with
    // pid 1 and level 2, which the empty problem list further down depends on.
    NodeValues root;
    NodeValues thrown;
    thrown.nid = 2;
    thrown.pid = 1;
    thrown.level = 2;
    thrown.exception = true;
    thrown.exception_msg = "java.lang.IllegalStateException: x";
    thrown.exception_stack = "at A.run(A.java:1)";
    std::vector<Bytes> entries;
    // Tag 0 has no body, so the next entry or the trailer follows at once.
    entries.push_back(nodeBlock(root).i8(0));
    // 1: SQL without ps, two patterns
    entries.push_back(
        nodeBlock(thrown).i8(1).append(basicBlock("DB", "MYSQL", "", "10.0.0.5", 3306, "shop")));
    // After the shared block come a string and two lists with 16-bit counts: ps with no elements,
    // then pattern_ps with two.
    entries.back().str("shop").i16(0).i16(2).str("select ?").str("update ?");
    NodeValues n3;
    n3.nid = 3;
    n3.pid = 1;
    n3.level = 2;
    entries.push_back(nodeBlock(n3).i8(2).append(basicBlock("MQ", "KAFKA", "PRODUCER", "k", 9092, "")));
    // The message body is uri, span identifier, assumed_app_id and flow; -1 and 7 differ, so
    // swapping the last two would show.
    entries.back().str("topic-a").str("span-1").i64(-1).i64(7);
    NodeValues n4 = n3;
    n4.nid = 4;
    entries.push_back(nodeBlock(n4).i8(3).append(basicBlock("HTTP", "HTTPCLIENT", "", "h", 80, "")));
    // Like the message body but without the final flow, so it is eight bytes of fixed fields
    // shorter.
    entries.back().str("/remote").str("span-2").i64(123);
    NodeValues n5 = n3;
    n5.nid = 5;
    // Tag 4 ends with the shared block and carries no uri, which the checks on nodes[4] and on its
    // JSON rely on.
    entries.push_back(nodeBlock(n5).i8(4).append(basicBlock("ENTRY", "TOMCAT", "", "", 0, "")));
    NodeValues n6 = n3;
    n6.nid = 6;
    entries.push_back(nodeBlock(n6).i8(5).append(basicBlock("TASK", "QUARTZ", "", "", 0, "")));
    // Tag 5 adds a single string, which the decoder returns as uri.
    entries.back().str("job-1");
    // node_count counts a null node that has no entry
    Bytes b = frame(RootValues{}, 7, entries);
    // The scanner finds the end at the last byte, through every extension layout.
    Scanned scanned = scanByteByByte(b);
    EXPECT_TRUE(scanned.decided);
    // Deciding at exactly the full size shows that the scanner neither stops early at bytes inside
    // an extension nor asks for more after the trailer.
    EXPECT_EQ(scanned.bytesSeen, b.size());
    EXPECT_EQ(scanned.end, b.size());

    Frame f;
    DecodeResult r = decode(b, f);
    ASSERT_EQ(r.status, DecodeStatus::Complete) << r.error << " at " << r.errorOffset;
    EXPECT_EQ(r.consumed, b.size());
    // The declared count is 7 although six entries were sent. The trailer ends the list: its first
    // byte is '!', while an entry starts with 0 or 1.
    EXPECT_EQ(f.node_count, 7);
    // Must stop the test on a mismatch, because the lines below index the vector without a bounds
    // check.
    ASSERT_EQ(f.nodes.size(), 6u);
    EXPECT_EQ(f.nodes[0].ext_tag, 0);
    EXPECT_EQ(f.nodes[0].class_name, "com.x.A");
    EXPECT_EQ(f.nodes[0].line_number, 42);
    EXPECT_EQ(f.nodes[0].call_num, 1);
    EXPECT_EQ(f.nodes[0].async_stack_id, -1);
    EXPECT_EQ(f.nodes[0].method_span_id, "-1");

    const auto& sql = f.nodes[1];
    EXPECT_TRUE(sql.exception);
    EXPECT_EQ(sql.exception_msg, thrown.exception_msg);
    EXPECT_EQ(sql.exception_stack, thrown.exception_stack);
    EXPECT_EQ(sql.ext_tag, 1);
    EXPECT_EQ(sql.service_name, "MYSQL");
    EXPECT_EQ(sql.port, 3306);
    EXPECT_EQ(sql.dbn, "shop");
    EXPECT_TRUE(sql.ps.empty());
    EXPECT_EQ(sql.pattern_ps, (std::vector<std::string>{"select ?", "update ?"}));

    EXPECT_EQ(f.nodes[2].ext_tag, 2);
    EXPECT_EQ(f.nodes[2].uri, "topic-a");
    EXPECT_EQ(f.nodes[2].assumed_app_id, -1);
    EXPECT_EQ(f.nodes[2].flow, 7);
    EXPECT_EQ(f.nodes[3].ext_tag, 3);
    EXPECT_EQ(f.nodes[3].span_id, "span-2");
    EXPECT_EQ(f.nodes[3].assumed_app_id, 123);
    EXPECT_EQ(f.nodes[4].ext_tag, 4);
    EXPECT_EQ(f.nodes[4].service_name, "TOMCAT");
    EXPECT_EQ(f.nodes[4].uri, "");
    EXPECT_EQ(f.nodes[5].ext_tag, 5);
    EXPECT_EQ(f.nodes[5].uri, "job-1");
    EXPECT_TRUE(frameProblems(f).empty());

    // The JSON rendering carries the same facts.
    rapidjson::Document doc;
    std::string json = frameToJson(f);
    doc.Parse(json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << json;
    EXPECT_EQ(doc["node_count"].GetInt(), 7);
    // node_count repeats what the frame declared, while node_entries counts the entries really
    // present, so the two may differ.
    EXPECT_EQ(doc["node_entries"].GetInt(), 6);
    // The flag is rendered as the number 1, not as a JSON true.
    EXPECT_EQ(doc["maps"][1]["exception"].GetInt(), 1);
    EXPECT_STREQ(doc["maps"][1]["exception_msg"].GetString(), thrown.exception_msg.c_str());
    // Node 0 did not throw, so the key is left out instead of being written with an empty text.
    EXPECT_FALSE(doc["maps"][0].HasMember("exception_msg"));
    EXPECT_EQ(doc["maps"][1]["pattern_ps"].Size(), 2u);
    EXPECT_EQ(doc["maps"][2]["flow"].GetInt64(), 7);
    EXPECT_FALSE(doc["maps"][4].HasMember("uri"));
}

TEST(CollectorFrameDecoder, JsonRenderingKeepsEveryByteAndTheWideValues) {
    RootValues v;
    v.called_id = -1;
    // The length 5 keeps the zero byte inside the name; built from the bare literal, the string
    // would stop after "a".
    v.app_name = std::string("a\0b\"c", 5);
    v.t_id = -2;
    Frame f;
    Bytes b = frame(v, 0, {});
    ASSERT_EQ(decode(b, f).status, DecodeStatus::Complete);
    std::string json = frameToJson(f);
    // called_id is rendered as unsigned 64-bit, so -1 becomes 2^64 - 1. t_id, checked below, stays
    // signed and keeps its minus sign.
    EXPECT_NE(json.find("\"called_id\":18446744073709551615"), std::string::npos) << json;
    EXPECT_NE(json.find("\"app_name\":\"a\\u0000b\\\"c\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"t_id\":-2"), std::string::npos) << json;
    // Keys in frame order: the first, a middle one, the last root key, then the node keys.
    size_t a = json.find("\"agent_id\""), p = json.find("\"parameters\""),
           last = json.find("\"process_path\""), maps = json.find("\"maps\"");
    EXPECT_TRUE(a < p && p < last && last < maps);
}

// Two frames back to back stand for a connection's stream. The second has another trace_id and no
// nodes, so mixing them up would show in both content and length.
TEST(CollectorFrameDecoder, StreamOfFramesSplitAtEveryByte) {
    NodeValues n;
    std::vector<Bytes> entries{nodeBlock(n).i8(0)};
    Bytes one = frame(RootValues{}, 1, entries);
    RootValues v2;
    v2.trace_id = "second";
    Bytes two = frame(v2, 0, {});
    Bytes stream = one;
    stream.append(two);

    // Every strict prefix of the first frame is a valid beginning.
    for (size_t cut = 0; cut < one.size(); ++cut) {
        Frame f;
        // A cut of 0 hands over no bytes at all, which also has to count as a beginning and not as
        // an error.
        DecodeResult r = decodeFrame(stream.data.data(), cut, f);
        ASSERT_EQ(r.status, DecodeStatus::NeedMore) << "cut " << cut << ": " << r.error;
    }
    Frame f1, f2;
    DecodeResult r1 = decodeFrame(stream.data.data(), stream.size(), f1);
    ASSERT_EQ(r1.status, DecodeStatus::Complete);
    // consumed must stop at the first frame's end although more bytes follow, because the next
    // call starts from there.
    EXPECT_EQ(r1.consumed, one.size());
    DecodeResult r2 = decodeFrame(stream.data.data() + r1.consumed, stream.size() - r1.consumed, f2);
    ASSERT_EQ(r2.status, DecodeStatus::Complete);
    EXPECT_EQ(r2.consumed, two.size());
    EXPECT_EQ(f2.trace_id, "second");
}

// Starts from one good frame, breaks a single field per case, and checks message and offset from
// the decoder as well as how soon the scanner gives up. The offsets are computed from builder
// blocks, so a change of default values moves them along.
TEST(CollectorFrameDecoder, MalformedFrames) {
    const RootValues v;
    const Bytes good = frame(v, 1, {nodeBlock(NodeValues{}).i8(0)});
    const size_t rootStart = header("10.0.0.1").size();
    const size_t nodeCountAt = rootStart + rootBlock(v).size();
    // The node count takes four bytes, so the first entry begins right after it.
    const size_t entryAt = nodeCountAt + 4;
    // Overwrites bytes in a copy and leaves the length alone, so offsets computed from the good
    // frame stay valid. The patch has to fit inside the frame, as the index is not checked.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = good;
        for (size_t k = 0; k < bytes.size(); ++k) b.data[at + k] = bytes[k];
        return b;
    };
    // Offsets into the root block: agent_id 8, coll_time 8, account_id 4, host_id 8, app_name.
    const size_t appNameAt = rootStart + 28;
    // vip_ids follows the 17th field; count its offset from the built block.
    Bytes upToVip;
    // Repeats the 17 fields with zeros for the numbers, since only their widths matter; the
    // strings must be the real ones because their lengths count.
    upToVip.i64(0)
        .i64(0)
        .i32(0)
        .i64(0)
        .str(v.app_name)
        .str(v.agent_version)
        .str(v.type_from)
        .str(v.service_type);
    upToVip.str(v.service_name)
        .str(v.oper_type)
        .i64(0)
        .str(v.trace_id)
        .str(v.span_id_from)
        .i64(0)
        .i64(0)
        .i64(0)
        .i64(0);
    const size_t vipAt = rootStart + upToVip.size();
    // The node block leaves out the tag, so its size is exactly the tag's distance from the start
    // of the entry.
    const size_t tagAt = entryAt + nodeBlock(NodeValues{}).size();

    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;  // expected part of the message
        // Expected errorOffset, which is usually the start of the field and not the patched byte:
        // the topic is patched at 5 but reported at 1, where its length begins. An oversized
        // string is reported after its length instead. Its length 0x00100001 is 1048577, one more
        // than the frame limit.
        size_t offset;
    } cases[] = {
        {"start byte", patched(0, {2}), "frame start byte is 2", 0},
        {"topic", patched(5, {'J'}), "topic is \"JavaTopic\"", 1},
        {"negative string length", patched(appNameAt, {0xFF, 0xFF, 0xFF, 0xFF}),
         "app_name: negative string length", appNameAt},
        {"string past the frame limit", patched(appNameAt, {0x00, 0x10, 0x00, 0x01}), "app_name runs past",
         appNameAt + 4},
        {"non-empty list the agent never fills", patched(vipAt, {0x00, 0x01}), "vip_ids: list of 1 elements",
         vipAt},
        {"negative node_count", patched(nodeCountAt, {0x80, 0, 0, 0}), "negative node_count", nodeCountAt},
        {"exception byte", patched(entryAt, {2}), "byte 2 where a node entry", entryAt},
        {"extension tag", patched(tagAt, {6}), "extension tag 6", tagAt},
        {"more entries than node_count", patched(nodeCountAt, {0, 0, 0, 0}),
         "more node entries than node_count 0", entryAt},
        {"trailer", patched(good.size() - 1, {'?'}), "trailer is not", good.size() - 4},
    };
    for (const auto& c : cases) {
        // Adds the case name to failure messages, which would otherwise all point to the same
        // lines of the loop.
        SCOPED_TRACE(c.what);
        Frame f;
        DecodeResult r = decode(c.bytes, f);
        ASSERT_EQ(r.status, DecodeStatus::Malformed);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(r.errorOffset, c.offset) << r.error;
        // The scanner stops within the field at fault (at most a length and the 9-byte topic), not
        // waiting for the rest of the frame, and reports no end.
        Scanned scanned = scanByteByByte(c.bytes);
        EXPECT_TRUE(scanned.decided);
        EXPECT_EQ(scanned.end, 0u);
        // 13 is the 4-byte length plus the 9 topic letters. The topic case needs all of it: the
        // field starts at offset 1, and the wrong name is complete after 14 bytes.
        EXPECT_LE(scanned.bytesSeen, c.offset + 13);
    }

    // A list count that is negative as int16 (parameters 0xFFFF).
    RootValues withParams;
    withParams.parameters = {{"k", {"v"}}};
    Bytes params = frame(withParams, 0, {});
    Bytes pattern;
    // The bytes of one parameter k with value v: parameter count, value count, value, name.
    // Finding them avoids computing the offset by hand.
    pattern.i16(1).i16(1).str("v").str("k");
    auto it = std::search(params.data.begin(), params.data.end(), pattern.data.begin(), pattern.data.end());
    ASSERT_NE(it, params.data.end());
    // The match begins with the parameter count, so these two bytes turn it from 1 into -1.
    it[0] = 0xFF;
    it[1] = 0xFF;
    Frame f;
    DecodeResult r = decode(params, f);
    ASSERT_EQ(r.status, DecodeStatus::Malformed);
    EXPECT_NE(r.error.find("parameters: negative list count -1"), std::string::npos) << r.error;
    EXPECT_EQ(scanByteByByte(params).end, 0u);
    // Unpatched, parameters and their values are walked to the frame's end.
    it[0] = 0;
    // Writing into the vector did not move its storage, so the iterator still points at the count
    // and can set it back to 1.
    it[1] = 1;
    EXPECT_EQ(scanByteByByte(params).end, params.size());
}

TEST(CollectorFrameDecoder, FrameLongerThanTheBufferIsRefused) {
    // Node entries without end: the decoder gives up at the frame limit instead of waiting forever.
    Bytes b = header("10.0.0.1");
    // 100000 is far more than can fit: an entry is 97 bytes, so about 10800 reach the limit. The
    // declared count therefore cannot end the decoding first.
    b.append(rootBlock(RootValues{})).i32(100000);
    // The loop below runs until the buffer is at least one whole entry over the limit, and no
    // trailer is ever added.
    Bytes entry = nodeBlock(NodeValues{}).i8(0);
    while (b.size() < kMaxFrameBytes + entry.size()) b.append(entry);
    Frame f;
    DecodeResult r = decode(b, f);
    ASSERT_EQ(r.status, DecodeStatus::Malformed);
    EXPECT_NE(r.error.find("1048576-byte frame limit"), std::string::npos) << r.error;
    // The same bytes cut below the limit are still a valid beginning.
    r = decodeFrame(b.data.data(), kMaxFrameBytes - 10, f);
    // Ten bytes under the limit the frame could still end properly, so the answer has to be
    // NeedMore and not an error.
    EXPECT_EQ(r.status, DecodeStatus::NeedMore);
    // The scanner gives up at the limit as well, rather than asking for more bytes.
    FrameScanner scanner;
    EXPECT_EQ(scanner.scan(b.data.data(), kMaxFrameBytes - 10), FrameScanner::Status::NeedMore);
    // The same scanner goes on from its NeedMore answer, as it would on a growing connection
    // buffer.
    EXPECT_EQ(scanner.scan(b.data.data(), b.size()), FrameScanner::Status::Decide);
    // Decide alone does not mean that a frame was found; the end of 0 tells the caller that there
    // is none.
    EXPECT_EQ(scanner.end(), 0u);
}

// Values that break the agent's rules still decode as Complete, because the layout is intact;
// frameProblems reports them separately. The test plants six faults, three in the root block and
// three in the nodes.
TEST(CollectorFrameDecoder, ProblemsOfFixedValues) {
    RootValues v;
    v.trace_id = "";
    v.agent_version = "1.0.9";
    v.cpu = 3;
    NodeValues bad;
    bad.nid = 1;
    // A root node belongs on level 1, so nid 1 with pid 0 on level 3 is the fault.
    bad.level = 3;
    NodeValues child;
    child.nid = 2;
    // Parent 5 is not below the node's own nid 2, which breaks the order of identifiers.
    child.pid = 5;
    Bytes b = frame(v, 2, {nodeBlock(bad).i8(0), nodeBlock(child).i8(0)});
    Frame f;
    ASSERT_EQ(decode(b, f).status, DecodeStatus::Complete);
    // Changed in the decoded frame because nodeBlock offers no way to send another call_num.
    f.nodes[1].call_num = 2;  // the encoder writes 1 always
    std::vector<std::string> problems = frameProblems(f);
    // Matches on part of a message, so the wording around the expected text may change without
    // breaking the test.
    auto has = [&](const std::string& text) {
        for (const auto& p : problems)
            if (p.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("trace_id is empty"));
    EXPECT_TRUE(has("agent_version is \"1.0.9\""));
    EXPECT_TRUE(has("cpu is 3"));
    EXPECT_TRUE(has("node entry 0 root node has pid 0 level 3"));
    EXPECT_TRUE(has("node entry 1 call_num is 2, expected 1"));
    EXPECT_TRUE(has("node entry 1 parent identifier not below the node's own"));
    // The exact count catches what the searches cannot: a fault reported twice, or a complaint
    // about a value that is fine.
    EXPECT_EQ(problems.size(), 6u);
}

}  // namespace
