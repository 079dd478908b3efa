// Hostile bytes for the UTF-8 conversions: the modified-UTF-8 length and conversion into a buffer
// of exactly the promised size, and the platform-encoding conversion into tight buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EncodingSupport.h"
#include "EncodingSupport_md.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const int len = static_cast<int>(size);
    // Exact-size copy of the input (ASan catches reads past it).
    char* in = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(in, data, size);

    int modifiedLen = modifiedUtf8LengthOfUtf8(in, len);
    check(modifiedLen >= 0);
    if (modifiedLen != len) {
        // Well-formed input that changes: the result fills the promised buffer exactly and holds
        // no NUL before its terminator.
        check(modifiedLen > len && modifiedLen <= 2 * len);
        char* out = static_cast<char*>(std::malloc(static_cast<size_t>(modifiedLen) + 1));
        convertUtf8ToModifiedUtf8(in, len, out, modifiedLen + 1);
        check(std::strlen(out) == static_cast<size_t>(modifiedLen));
        std::free(out);
    } else {
        // Unchanged or malformed: a converting caller still gets no more than len + 1 bytes.
        char* out = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
        convertUtf8ToModifiedUtf8(in, len, out, len + 1);
        check(std::strlen(out) <= static_cast<size_t>(len));
        std::free(out);
    }

    // Output capacity taken from the first byte, from 0 to a little more than the input needs.
    int capacity = size > 0 ? (data[0] % (len + 3)) : 1;
    char* platform = static_cast<char*>(std::malloc(capacity == 0 ? 1 : static_cast<size_t>(capacity)));
    int written = convertUft8ToPlatformString(in, len, platform, capacity);
    check(written == -1 || (written >= 0 && written < capacity && platform[written] == '\0'));
    if (len >= capacity) check(written == -1);
    std::free(platform);

    std::free(in);
    return 0;
}
