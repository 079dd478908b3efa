#pragma once
// Writing received bytes into the collector's JSON lines so that every line stays valid UTF-8
// JSON. The agent's texts are the JVM's modified UTF-8: a character beyond U+FFFF arrives as two
// separately encoded surrogates, U+0000 as C0 80. Those are written as JSON escapes (\ud83d\uded2,
// \u0000), which every JSON reader turns into the character. Any other byte that is not UTF-8 (an
// unpaired surrogate's bytes included) is written as one of \udc80 ... \udcff (the convention
// Python calls "surrogateescape"), so json.loads reads every line and
// text.encode("utf-8", "surrogateescape") gives such bytes back.
// Pure functions; any thread.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <string>

namespace jvmprobe {
namespace collector {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The writer with bulk copies for the hot paths: a key that needs no escaping (the layouts' own
// names), a text that needs none, and a value that is JSON already. RapidJSON's own writer copies
// each byte by byte, which at several hundred keys and texts a frame is most of the collector's
// cost.
class LineWriter : public JsonWriter {
public:
    explicit LineWriter(rapidjson::StringBuffer& sb) : JsonWriter(sb) {}
    // The layouts' names are literals, so their length is known where they are written.
    template <size_t N>
    void plainKey(const char (&name)[N]) {
        plainKey(name, N - 1);
    }
    void plainKey(const char* name, size_t size);
    void json(const char* text, size_t size, rapidjson::Type type);
    // A string value as writeText writes it; printable ASCII, which nearly every text is, is
    // copied whole instead of byte by byte.
    void text(const std::string& s);
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const char* data, size_t size);
// UTF-8 as the agent writes it: strict UTF-8 plus encoded surrogates and C0 80.
bool isModifiedUtf8(const char* data, size_t size);

// A string value (or a key, where the writer expects one).
void writeText(JsonWriter& w, const char* data, size_t size);
inline void writeText(JsonWriter& w, const std::string& s) { writeText(w, s.data(), s.size()); }

// A parsed value written back out; its strings go through writeText. The value's nesting must be
// bounded (the walk recurses once per level): values parsed by parseJsonBody are.
template <class Value>
void writeValue(JsonWriter& w, const Value& v);

// The SAX handler behind writeValue.
class TextSafeHandler {
public:
    explicit TextSafeHandler(JsonWriter& w) : w_(w) {}
    bool Null() { return w_.Null(); }
    bool Bool(bool b) { return w_.Bool(b); }
    bool Int(int i) { return w_.Int(i); }
    bool Uint(unsigned u) { return w_.Uint(u); }
    bool Int64(int64_t i) { return w_.Int64(i); }
    bool Uint64(uint64_t u) { return w_.Uint64(u); }
    bool Double(double d) { return w_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return w_.RawValue(s, n, rapidjson::kNumberType);
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        writeText(w_, s, n);
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        writeText(w_, s, n);
        return true;
    }
    bool StartObject() { return w_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { return w_.EndObject(n); }
    bool StartArray() { return w_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return w_.EndArray(n); }

private:
    JsonWriter& w_;
};

template <class Value>
void writeValue(JsonWriter& w, const Value& v) {
    TextSafeHandler h(w);
    v.Accept(h);
}

}  // namespace collector
}  // namespace jvmprobe
