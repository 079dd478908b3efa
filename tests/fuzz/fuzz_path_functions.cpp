// Hostile paths for the bootstrap's path functions: validatePathChars, fromURIPath, normalize,
// basePath, resolve, isAbsolute and the dot-name collapse of canonicalize. Each answer is checked
// against the property it promises; any violation aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileSystemSupport_md.h"
#include "PathCharsValidator.h"
#include "canonicalize_md.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// An exact-size heap copy, so that ASan sees any read past the terminator.
char* copyOf(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

void release(char* answer, const char* arg) {
    if (answer != arg) std::free(answer);
}

bool isNormal(const char* p) {
    size_t n = std::strlen(p);
    if (std::strstr(p, "//") != nullptr) return false;
    return n <= 1 || p[n - 1] != '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Paths are C strings: the input up to its first NUL; a second part after it is the child of
    // resolve.
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t nul = all.find('\0');
    std::string first = all.substr(0, nul);
    std::string second = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    second = second.substr(0, second.find('\0'));

    char* path = copyOf(first);

    int valid = validatePathChars(path);
    check(valid == 0 || valid == -1);
    if (valid == 0) {
        for (unsigned char c : first) check(c < 0x80 && c != ' ' && c != '?' && c != '#' && c != '\\');
    }

    char* normal = normalize(path);
    check(normal != nullptr);
    check(isNormal(normal) || (normal == path && first.empty()));
    if (normal == path) check(isNormal(path) || first.empty());
    check(std::strlen(normal) <= first.size());

    char* uri = fromURIPath(path);
    check(uri != nullptr);
    if (uri != path) check(std::strlen(uri) + 1 == first.size() && first.back() == '/');

    char* base = basePath(path);
    check(base != nullptr);
    if (base != path) check(std::strlen(base) == first.rfind('/'));

    check((isAbsolute(path) != 0) == (!first.empty() && first[0] == '/'));

    char* child = copyOf(second);
    char* resolved = resolve(normal, child);
    check(resolved != nullptr);
    check(std::strlen(resolved) <= std::strlen(normal) + second.size() + 1);
    std::free(resolved);
    std::free(child);

    char* collapsed = copyOf(first);
    canonicalizeCollapse(collapsed);
    check(std::strlen(collapsed) <= first.size());
    std::free(collapsed);

    release(normal, path);
    release(uri, path);
    release(base, path);
    std::free(path);
    return 0;
}
