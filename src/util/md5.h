#pragma once
// RFC 1321 message digest; registration and instance identifiers are derived from it.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "util/qvexport.h"

class QV_EXPORT MD5 {
public:
    typedef unsigned int size_type;  // one update takes at most 4 GiB - 1 bytes

    MD5();
    // Digests the text's first (length mod 2^32) bytes and finalizes at once.
    explicit MD5(const std::string& text);
    void update(const unsigned char* input, size_type length);
    void update(const char* input, size_type length);
    // Pads, stores the digest and wipes the input state; a second call does nothing.
    MD5& finalize();
    // 32 lowercase hex digits, or the empty text before finalize().
    std::string hexdigest() const;
    friend QV_EXPORT std::ostream& operator<<(std::ostream& out, MD5 md5);

private:
    enum { blocksize = 64 };
    void init();
    void transform(const uint8_t block[blocksize]);

    bool finalized;
    uint8_t buffer[blocksize];  // bytes that did not fill a whole block yet
    uint32_t count[2];          // number of bits taken in, low word first
    uint32_t state[4];
    uint8_t digest[16];
};

// MD5(text).hexdigest(): the digest of exactly the bytes of the text.
QV_EXPORT std::string md5(const std::string text);
