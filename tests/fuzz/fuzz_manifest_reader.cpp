// Hostile jars for the library's own manifest reader. The first byte picks what the rest is:
//   0: a whole jar image (zip end record, central directory, local header, stored or deflated entry);
//   1: manifest text, stored in a well-formed jar and read through the zip layer;
//   2: manifest text for the main-section parser alone.
// Every attribute handed out must be a proper C string without line breaks (continuations joined);
// a reader answer of 0 for mode 1 must agree with parsing the text directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ManifestReader.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

void check(bool ok) {
    if (!ok) std::abort();
}

void collect(const char* name, const char* value, void* user) {
    check(name != nullptr && value != nullptr);
    std::string n = name, v = value;
    check(n.find_first_of("\r\n") == std::string::npos && v.find_first_of("\r\n") == std::string::npos);
    static_cast<Attributes*>(user)->emplace_back(std::move(n), std::move(v));
}

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// One stored entry named META-INF/MANIFEST.MF (the CRC is not checked by the reader).
std::string storedJar(const std::string& text) {
    const std::string name = "META-INF/MANIFEST.MF";
    std::string jar = "PK\3\4";
    put16(jar, 10);
    put16(jar, 0);
    put16(jar, 0);
    put16(jar, 0);
    put16(jar, 0);
    put32(jar, 0);
    put32(jar, static_cast<uint32_t>(text.size()));
    put32(jar, static_cast<uint32_t>(text.size()));
    put16(jar, static_cast<unsigned>(name.size()));
    put16(jar, 0);
    jar += name + text;
    std::string cd = "PK\1\2";
    put16(cd, 10);
    put16(cd, 10);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, static_cast<uint32_t>(text.size()));
    put32(cd, static_cast<uint32_t>(text.size()));
    put16(cd, static_cast<unsigned>(name.size()));
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, 0);
    cd += name;
    uint32_t cdOffset = static_cast<uint32_t>(jar.size());
    jar += cd;
    jar += "PK\5\6";
    put16(jar, 0);
    put16(jar, 0);
    put16(jar, 1);
    put16(jar, 1);
    put32(jar, static_cast<uint32_t>(cd.size()));
    put32(jar, cdOffset);
    put16(jar, 0);
    return jar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        Attributes none;
        check(manifestIterateBuffer(nullptr, 0, collect, &none) != 0);
        return 0;
    }
    const uint8_t mode = data[0] % 3;
    // An exact-size copy of the payload, so that any read past it is seen.
    std::vector<unsigned char> payload(data + 1, data + size);
    const unsigned char* p = payload.empty() ? nullptr : payload.data();
    Attributes viaZip, direct;
    switch (mode) {
        case 0: manifestIterateBuffer(p, payload.size(), collect, &viaZip); break;
        case 1: {
            std::string text(payload.begin(), payload.end());
            std::string jar = storedJar(text);
            std::vector<unsigned char> image(jar.begin(), jar.end());
            int rcZip = manifestIterateBuffer(image.data(), image.size(), collect, &viaZip);
            int rcText = manifestParseMainSection(text.data(), text.size(), collect, &direct);
            check((rcZip == 0) == (rcText == 0));
            if (rcZip == 0) check(viaZip == direct);
            break;
        }
        default:
            manifestParseMainSection(reinterpret_cast<const char*>(p), payload.size(), collect, &direct);
            break;
    }
    return 0;
}
