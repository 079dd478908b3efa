#include "JsonText.h"

#include <cstdint>
#include <cstring>

namespace jvmprobe {
namespace collector {
namespace {

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0 when there is none.
size_t sequenceLength(const unsigned char* p, size_t left) {
    unsigned char b = p[0];
    if (b < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    }
    return n;
}

// An encoded surrogate (ED A0..BF 80..BF): its code unit, else 0.
unsigned encodedSurrogate(const unsigned char* p, size_t left) {
    if (left < 3 || p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF || p[2] < 0x80 || p[2] > 0xBF) return 0;
    return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

// Modified UTF-8's own sequences: an encoded surrogate or C0 80 (U+0000); 0 for anything else.
size_t modifiedLength(const unsigned char* p, size_t left) {
    if (left >= 2 && p[0] == 0xC0 && p[1] == 0x80) return 2;
    return encodedSurrogate(p, left) != 0 ? 3 : 0;
}

void appendEscaped(std::string& out, unsigned code) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
}

}  // namespace

void LineWriter::plainKey(const char* name, size_t n) {
    Prefix(rapidjson::kStringType);
    char* out = os_->Push(n + 2);
    out[0] = '"';
    std::memcpy(out + 1, name, n);
    out[n + 1] = '"';
}

void LineWriter::json(const char* text, size_t size, rapidjson::Type type) {
    Prefix(type);
    std::memcpy(os_->Push(size), text, size);
}

namespace {

// Bytes RapidJSON's writer copies as they are and writeText passes to it unchanged.
bool isPlainAscii(const char* data, size_t size) {
    for (size_t at = 0; at < size; ++at) {
        const auto b = static_cast<unsigned char>(data[at]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') return false;
    }
    return true;
}

}  // namespace

void LineWriter::text(const std::string& s) {
    if (!isPlainAscii(s.data(), s.size())) {
        writeText(*this, s);
        return;
    }
    Prefix(rapidjson::kStringType);
    char* out = os_->Push(s.size() + 2);
    out[0] = '"';
    std::memcpy(out + 1, s.data(), s.size());
    out[s.size() + 1] = '"';
}

bool isUtf8(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t at = 0; at < size;) {
        if (p[at] < 0x80) {  // most texts are ASCII
            ++at;
            continue;
        }
        size_t n = sequenceLength(p + at, size - at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

bool isModifiedUtf8(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t at = 0; at < size;) {
        size_t n = sequenceLength(p + at, size - at);
        if (n == 0) n = modifiedLength(p + at, size - at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

void writeText(JsonWriter& w, const char* data, size_t size) {
    if (isUtf8(data, size)) {
        w.String(data, static_cast<rapidjson::SizeType>(size));
        return;
    }
    // The writer copies bytes as they are; the escaped form is built here and written raw.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size + size / 2 + 2);
    out += '"';
    for (size_t at = 0; at < size;) {
        unsigned char b = p[at];
        size_t n = sequenceLength(p + at, size - at);
        const unsigned high = n == 0 ? encodedSurrogate(p + at, size - at) : 0;
        const unsigned low =
            high >= 0xD800 && high <= 0xDBFF ? encodedSurrogate(p + at + 3, size - at - 3) : 0;
        if (n == 0 && size - at >= 2 && b == 0xC0 && p[at + 1] == 0x80) {
            appendEscaped(out, 0);
            at += 2;
        } else if (low >= 0xDC00) {
            // A character beyond U+FFFF; an unpaired surrogate is written byte by byte below.
            appendEscaped(out, high);
            appendEscaped(out, low);
            at += 6;
        } else if (n == 0) {
            appendEscaped(out, 0xDC00u | b);
            ++at;
        } else if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++at;
        } else if (b < 0x20) {
            appendEscaped(out, b);
            ++at;
        } else {
            out.append(data + at, n);
            at += n;
        }
    }
    out += '"';
    w.RawValue(out.data(), out.size(), rapidjson::kStringType);
}

}  // namespace collector
}  // namespace jvmprobe
