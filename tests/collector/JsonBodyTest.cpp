// How the collector reads HTTP bodies (nesting bound, encoding check, batch shape) and how it
// writes received bytes into its JSON lines (modified UTF-8 and stray bytes escaped).
#include <rapidjson/document.h>

#include <string>

#include <gtest/gtest.h>

#include "JsonBody.h"
#include "JsonText.h"

using namespace jvmprobe::collector;

namespace {

// nested(2) is [[]], so the depth equals the number of opening brackets.
std::string nested(unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// nestedObjects(2) is {"a":{"a":1}}. The innermost value is a number and adds no level.
std::string nestedObjects(unsigned depth) {
    std::string s;
    for (unsigned k = 0; k < depth; ++k) s += "{\"a\":";
    return s + "1" + std::string(depth, '}');
}

TEST(CollectorJsonBody, ParseBoundsAndBatchShape) {
    // Arrays and objects share one count of levels. An array around 63 nested objects makes 64 and
    // passes, while one around 64 makes 65 and is refused. That second body also lacks its closing
    // bracket, yet the nesting is what gets reported, because the bound is met before the end of
    // the text.
    struct Case {
        const char* what;
        // The body is a std::string with an explicit length where needed, so that a zero byte and
        // what follows it reach the parser.
        std::string body;
        const char* parseError;  // expected beginning; "" for accepted
        const char* batchError;  // for accepted bodies
    } cases[] = {
        {"a batch of one object", "[{\"a\":1}]", "", ""},
        {"nesting at the bound", nested(kMaxJsonDepth), "", "element 0 is not a JSON object"},
        {"nesting one deeper", nested(kMaxJsonDepth + 1), "nesting deeper than 64", ""},
        {"100,000 deep", nested(100000), "nesting deeper than 64", ""},
        {"objects count as levels", "[" + nestedObjects(kMaxJsonDepth), "nesting deeper", ""},
        {"objects at the bound", "[" + nestedObjects(kMaxJsonDepth - 1) + "]", "", ""},
        {"bytes ff fe", "[{\"a\":\"\xff\xfe\"}]", "not UTF-8", ""},
        {"overlong slash", "[{\"a\":\"\xc0\xaf\"}]", "not UTF-8", ""},
        {"truncated sequence", "[{\"a\":\"\xe2\x82\"}]", "not UTF-8", ""},
        {"modified UTF-8: a surrogate pair and C0 80", "[{\"a\":\"\xed\xa0\xbd\xed\xbb\x92\xc0\x80\"}]", "",
         ""},
        {"not JSON", "[{\"a\":1}", "not JSON", ""},
        {"trailing bytes", "[{}] x", "not JSON", ""},
        {"trailing bytes after a zero byte", std::string("[{}]\0x", 6), "not JSON", ""},
        {"a zero byte at the end", std::string("[{}]\0", 5), "not JSON", ""},
        // Found by fuzzing: RapidJSON read this as an infinity, which no line can carry.
        {"a number beyond a double, in 150 digits", std::string(150, '4') + "E222",
         "not JSON (Number too big", ""},
        {"a number beyond a double", "[1e400]", "not JSON (Number too big", ""},
        {"empty body", "", "not JSON", ""},
        {"an object", "{\"a\":1}", "", "not a JSON array"},
        {"an empty array", "[]", "", "an empty array"},
        {"zeros", "[0,0,0]", "", "element 0 is not a JSON object"},
        {"a later element", "[{},{},\"x\"]", "", "element 2 is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rapidjson::Document doc;
        std::string error = parseJsonBody(c.body.data(), c.body.size(), doc);
        // Only the beginning is compared, as the parser's message may go on with details. An empty
        // expectation matches any text, which is why accepted bodies are compared with "" once
        // more below.
        EXPECT_EQ(error.rfind(c.parseError, 0), 0u) << error;
        if (*c.parseError != '\0') {
            // A refused body must leave nothing half parsed behind in the document.
            EXPECT_TRUE(doc.IsNull());
            continue;
        }
        EXPECT_EQ(error, "");
        // The element named is the first that is not an object, counted from 0: in [{},{},"x"] it
        // is element 2.
        EXPECT_EQ(batchError(doc), c.batchError);
    }
}

TEST(CollectorJsonText, EveryStringIsWrittenAsValidUtf8Json) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* written;  // the JSON string as written
        std::string reads;    // what a JSON reader makes of it
    } cases[] = {
        {"plain text", "ab", "\"ab\"", "ab"},
        {"empty", "", "\"\"", ""},
        {"every printable byte but quote and backslash, and DEL", " !#/09:@AZ[]`az{~\x7f",
         "\" !#/09:@AZ[]`az{~\x7f\"", " !#/09:@AZ[]`az{~\x7f"},
        {"quote and backslash in plain text", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"quote, backslash, control and zero", std::string("\"\\\n\0", 4), "\"\\\"\\\\\\n\\u0000\"",
         std::string("\"\\\n\0", 4)},
        {"UTF-8 stays as it is", "\xe2\x82\xac", "\"\xe2\x82\xac\"", "\xe2\x82\xac"},
        {"modified UTF-8 pair becomes the character", "\xed\xa0\xbd\xed\xbb\x92", "\"\\ud83d\\uded2\"",
         "\xf0\x9f\x9b\x92"},
        {"modified UTF-8 zero", "a\xc0\x80", "\"a\\u0000\"", std::string("a\0", 2)},
        {"stray bytes, escaped one by one", "\xff\xfe\"", "\"\\udcff\\udcfe\\\"\"",
         "\xed\xb3\xbf\xed\xb3\xbe\""},
        {"an unpaired surrogate goes byte by byte", "\xed\xa0\xbd!", "\"\\udced\\udca0\\udcbd!\"",
         "\xed\xb3\xad\xed\xb2\xa0\xed\xb2\xbd!"},
        {"a sequence cut at the end", "x\xe2\x82", "\"x\\udce2\\udc82\"", "x\xed\xb3\xa2\xed\xb2\x82"},
    };
    // Frame lines take the line writer's own text(), which copies plain text whole; both ways
    // must write the same, separators included.
    const std::pair<const char*, void (*)(LineWriter&, const std::string&)> ways[] = {
        {"writeText", [](LineWriter& w, const std::string& s) { writeText(w, s); }},
        {"LineWriter::text", [](LineWriter& w, const std::string& s) { w.text(s); }},
    };
    for (const auto& way : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.first) + ": " + c.what);
            rapidjson::StringBuffer sb;
            LineWriter w(sb);
            w.StartArray();
            // The string is written twice into one array, so a way that bypassed the writer's own
            // bookkeeping would lose the comma: "ab" must give ["ab","ab"].
            way.second(w, c.bytes);
            way.second(w, c.bytes);
            w.EndArray();
            std::string line(sb.GetString(), sb.GetSize());
            EXPECT_EQ(line, std::string("[") + c.written + "," + c.written + "]");
            EXPECT_TRUE(isUtf8(line.data(), line.size())) << line;
            rapidjson::Document doc;
            doc.Parse(line.data(), line.size());
            // The check below indexes the array, which needs a parsed document, so a parse error
            // ends the test here instead of being noted and passed over.
            ASSERT_FALSE(doc.HasParseError()) << line;
            // The second copy is read with its length, because a decoded string may contain a
            // zero.
            EXPECT_EQ(std::string(doc[1].GetString(), doc[1].GetStringLength()), c.reads);
        }
    }
}

}  // namespace
