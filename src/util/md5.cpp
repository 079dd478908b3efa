/*
 * Computes MD5 digests incrementally. Both update overloads end in the byte version, which
 * collects input in buffer and passes each full 64-byte block to transform, where it is mixed into
 * the four state words. finalize feeds the padding and the length through that same update, then
 * writes state into digest, which is what hexdigest prints. Calls run in the order construct,
 * update as often as needed, finalize, hexdigest; the text constructor does all but the last.
 * After finalize an object ignores further input, and no public method starts it afresh.
 */
#include "util/md5.h"

#include <cstring>
#include <ostream>

namespace {

// n must lie in 1..31, because n = 0 would shift a 32-bit value by 32, which is undefined. The
// steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembled byte by byte, so the block may start at any address and the host's byte order does not
// matter; update passes pointers straight into the caller's input.
inline uint32_t load32(const uint8_t* p) {
    // RFC 1321 reads words little-endian.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of load32: lowest byte first, so 0x00000018 is stored as 18 00 00 00.
inline void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The round functions in the forms with the shortest dependency chains: G as a sum of two
// disjoint terms, so the term without the previous result can be computed ahead.
#define QV_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two terms never have the same bit set (z selects one, ~z the other), so the sum produces no
// carries and equals an OR.
#define QV_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define QV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step: a = rotl(a + f(b, c, d) + x + ac, s) + b, modulo 2^32. It expands to two statements
// and uses a several times, so use it only as a full statement with plain variables, never as the
// body of an if without braces.
#define QV_MD5_STEP(f, a, b, c, d, x, s, ac)             \
    (a) += f(b, c, d) + (x) + static_cast<uint32_t>(ac); \
    (a) = rotl(a, s) + (b)

// One 0x80 byte, the rest zero. 64 bytes suffice: the longest padding, for index 56 in finalize,
// is 120 - 56 = 64.
const uint8_t kPadding[64] = {0x80};

}  // namespace

MD5::MD5() { init(); }

MD5::MD5(const std::string& text) {
    init();
    update(text.data(), static_cast<size_type>(text.length()));
    finalize();
}

void MD5::init() {
    finalized = false;
    std::memset(buffer, 0, sizeof(buffer));
    count[0] = 0;
    count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    std::memset(digest, 0, sizeof(digest));
}

// Mixes one 64-byte block into state. It touches neither buffer nor count, so update can call it
// on buffer and on the caller's input alike.
void MD5::transform(const uint8_t block[blocksize]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32(block + 4 * i);

    // Instead of moving values between variables, successive steps rotate the argument order (a,
    // d, c, b), so each step overwrites the oldest word. The order of the steps is therefore
    // fixed: each needs the result of the one before.
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    // From here on the words are taken in another order per round: index (5i + 1) mod 16 here, (3i
    // + 5) mod 16 in the third round and 7i mod 16 in the fourth, so each round still uses all
    // sixteen.
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Added to the old state rather than stored over it; this chains each block to the ones
    // before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::update(const unsigned char* input, size_type length) {
    if (finalized || length == 0) return;
    // The low word alone is enough: what overflows into count[1] is a multiple of 2^32 bits, hence
    // of whole blocks.
    size_type index = count[0] / 8 % blocksize;  // bytes already waiting in buffer
    // The 64-bit bit count, kept as two words.
    uint32_t lowBits = length << 3;
    // A sum smaller than its addend has wrapped, which is the carry. length >> 29 adds the bits
    // that length << 3 lost: 0x20000000 bytes give lowBits 0 and add 1 to the high word.
    if ((count[0] += lowBits) < lowBits) count[1]++;
    count[1] += length >> 29;

    size_type firstpart = blocksize - index;
    size_type i = 0;
    // With 60 bytes waiting and 10 arriving, firstpart is 4: they complete the block, transform
    // runs, and the other 6 go to the start of buffer.
    if (length >= firstpart) {
        std::memcpy(&buffer[index], input, firstpart);
        transform(buffer);
        // Written as length - i, which cannot wrap since i never exceeds length; i + blocksize
        // could wrap near 2^32.
        for (i = firstpart; length - i >= blocksize; i += blocksize) transform(&input[i]);
        index = 0;
    }
    // Fewer than 64 bytes are left here, so they fit behind index; after an exact fill none are
    // copied.
    std::memcpy(&buffer[index], &input[i], length - i);
}

void MD5::update(const char* input, size_type length) {
    update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
    if (finalized) return *this;
    uint8_t bits[8];
    // Saved first, because the update calls below add the padding to count as well.
    store32(bits, count[0]);
    store32(bits + 4, count[1]);
    // Pad to 56 mod 64 bytes, then the bit count taken before the padding.
    size_type index = count[0] / 8 % 64;
    // A 3-byte text gets 53 bytes of padding (3 + 53 + 8 = 64). With 60 bytes waiting the length
    // no longer fits in the block, so 60 bytes of padding run into a second one (60 + 60 + 8 =
    // 128).
    size_type padLen = (index < 56) ? (56 - index) : (120 - index);
    update(kPadding, padLen);
    update(bits, 8);
    for (int i = 0; i < 4; ++i) store32(digest + 4 * i, state[i]);
    std::memset(buffer, 0, sizeof(buffer));
    count[0] = 0;
    count[1] = 0;
    // Set only now: update returns at once when the flag is set, so setting it earlier would drop
    // the padding and the length.
    finalized = true;
    return *this;
}

std::string MD5::hexdigest() const {
    if (!finalized) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '\0');
    for (int i = 0; i < 16; ++i) {
        // High half first, with leading zeros kept: the byte 0x0a becomes "0a".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

// Prints nothing for an object that has not been finalized, as hexdigest is empty then.
std::ostream& operator<<(std::ostream& out, MD5 md5) { return out << md5.hexdigest(); }

std::string md5(const std::string text) { return MD5(text).hexdigest(); }
