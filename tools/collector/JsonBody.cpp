#include "JsonBody.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>

#include "JsonText.h"

namespace jvmprobe {
namespace collector {
namespace {

// Passes SAX events on to the document being built, refusing to open a level beyond the bound.
class DepthLimit {
public:
    explicit DepthLimit(rapidjson::Document& doc) : doc_(doc) {}
    bool tooDeep() const { return tooDeep_; }

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(int64_t i) { return doc_.Int64(i); }
    bool Uint64(uint64_t u) { return doc_.Uint64(u); }
    // RapidJSON turns some overlong numbers (hundreds of digits and a large exponent) into an
    // infinity instead of refusing them, and no JSON writer can write that back.
    bool Double(double d) {
        if (!std::isfinite(d)) {
            notFinite_ = true;
            return false;
        }
        return doc_.Double(d);
    }
    bool notFinite() const { return notFinite_; }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    bool StartObject() { return open() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return doc_.EndObject(n);
    }
    bool StartArray() { return open() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return doc_.EndArray(n);
    }

private:
    bool open() {
        if (++depth_ > kMaxJsonDepth) tooDeep_ = true;
        return !tooDeep_;
    }
    rapidjson::Document& doc_;
    unsigned depth_ = 0;
    bool tooDeep_ = false;
    bool notFinite_ = false;
};

}  // namespace

std::string parseJsonBody(const char* body, size_t size, rapidjson::Document& doc) {
    // RapidJSON's own encoding check refuses the encoded surrogates of the agent's texts.
    doc.SetNull();
    if (!isModifiedUtf8(body, size)) return "not UTF-8";
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag;
    std::string error;
    auto generate = [&](rapidjson::Document& target) {
        DepthLimit limit(target);
        rapidjson::MemoryStream in(body, size);
        rapidjson::Reader reader;
        rapidjson::ParseResult r = reader.Parse<kFlags>(in, limit);
        // The reader takes a zero byte for the end of the text, so bytes after one would pass
        // unread.
        if (r && in.Tell() != size) r.Set(rapidjson::kParseErrorDocumentRootNotSingular, in.Tell());
        if (limit.notFinite()) r.Set(rapidjson::kParseErrorNumberTooBig, r.Offset());
        if (r) return true;
        if (limit.tooDeep()) {
            error = "nesting deeper than " + std::to_string(kMaxJsonDepth);
        } else {
            error = std::string("not JSON (") + rapidjson::GetParseError_En(r.Code()) + " at byte " +
                    std::to_string(r.Offset()) + ")";
        }
        return false;
    };
    doc.Populate(generate);
    if (!error.empty()) doc.SetNull();
    return error;
}

std::string batchError(const rapidjson::Value& body) {
    if (!body.IsArray()) return "not a JSON array";
    if (body.Empty()) return "an empty array";
    for (rapidjson::SizeType k = 0; k < body.Size(); ++k) {
        if (!body[k].IsObject()) return "element " + std::to_string(k) + " is not a JSON object";
    }
    return "";
}

}  // namespace collector
}  // namespace jvmprobe
