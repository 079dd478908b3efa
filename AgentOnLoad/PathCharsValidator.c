/*
 * Decides whether a string is made solely of characters that a URI path may hold, taking a percent
 * escape as one unit. validatePathChars has initialize build the shared masks, loads them into
 * locals and then walks the string, asking match for one bit per character. The masks must not be
 * read before initialize has returned, as they are zero until then.
 */
#include <stdint.h>
#include <string.h>

#include "PathCharsValidator.h"

/*
 * The characters RFC 2396 allows in a URI path, as two 64-bit masks per class (codes 0-63 and
 * 64-127). The masks are built on first use; threads that race build the same values.
 */
static uint64_t sPathLow, sPathHigh, sHexLow, sHexHigh;
static int sMasksReady;

/* Codes from 64 up are skipped here and picked up by highMask, so both can be given the same
   string. '0' is code 48 and sets bit 48 here; 'A' is 65 and sets bit 1 in the high mask. */
static uint64_t
lowMask(const char *chars)
{
    uint64_t mask = 0;
    for (; *chars != '\0'; chars++) {
        unsigned int c = (unsigned char)*chars;
        if (c < 64) {
            mask |= (uint64_t)1 << c;
        }
    }
    return mask;
}

static uint64_t
highMask(const char *chars)
{
    uint64_t mask = 0;
    for (; *chars != '\0'; chars++) {
        unsigned int c = (unsigned char)*chars;
        if (c >= 64 && c < 128) {
            mask |= (uint64_t)1 << (c - 64);
        }
    }
    return mask;
}

static void
initialize(void)
{
    static const char digit[] = "0123456789";
    static const char alpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const char hexLetters[] = "ABCDEFabcdef";
    /* unreserved = alphanum | mark; pchar = unreserved | ":@&=+$,"; path = pchar | ";/" */
    static const char others[] = "-_.!~*'()"
                                 ":@&=+$,"
                                 ";/";
    uint64_t pathLow, pathHigh, hexLow, hexHigh;

    if (__atomic_load_n(&sMasksReady, __ATOMIC_ACQUIRE)) {
        return;
    }
    hexLow = lowMask(digit) | lowMask(hexLetters);
    hexHigh = highMask(digit) | highMask(hexLetters);
    pathLow = lowMask(digit) | lowMask(alpha) | lowMask(others);
    pathHigh = highMask(digit) | highMask(alpha) | highMask(others);
    __atomic_store_n(&sHexLow, hexLow, __ATOMIC_RELAXED);
    __atomic_store_n(&sHexHigh, hexHigh, __ATOMIC_RELAXED);
    __atomic_store_n(&sPathLow, pathLow, __ATOMIC_RELAXED);
    __atomic_store_n(&sPathHigh, pathHigh, __ATOMIC_RELAXED);
    /* Release order, paired with the acquire load above, means that a thread that sees 1 also sees
       the four masks. Setting the flag earlier could let it validate against zeros. */
    __atomic_store_n(&sMasksReady, 1, __ATOMIC_RELEASE);
}

static int
match(unsigned int c, uint64_t low, uint64_t high)
{
    if (c < 64) {
        return (int)((low >> c) & 1);
    }
    if (c < 128) {
        return (int)((high >> (c - 64)) & 1);
    }
    return 0;
}

JNIEXPORT int JNICALL
validatePathChars(const char *path)
{
    uint64_t pathLow, pathHigh, hexLow, hexHigh;
    size_t len, i = 0;

    initialize();
    pathLow = __atomic_load_n(&sPathLow, __ATOMIC_RELAXED);
    pathHigh = __atomic_load_n(&sPathHigh, __ATOMIC_RELAXED);
    hexLow = __atomic_load_n(&sHexLow, __ATOMIC_RELAXED);
    hexHigh = __atomic_load_n(&sHexHigh, __ATOMIC_RELAXED);

    len = strlen(path);
    while (i < len) {
        unsigned int c = (unsigned char)path[i];
        if (c >= 128) {
            return -1;
        }
        /* The percent sign is not in the path masks, so it is handled before match. It needs two
           hex digits: "a%20b" moves from index 1 to 4, while "%4" and "%2G" are refused. */
        if (c == '%') {
            if (len - i >= 3 && match((unsigned char)path[i + 1], hexLow, hexHigh) &&
                match((unsigned char)path[i + 2], hexLow, hexHigh)) {
                i += 3;
                continue;
            }
            return -1;
        }
        if (!match(c, pathLow, pathHigh)) {
            return -1;
        }
        i++;
    }
    /* An empty path also ends here, as valid. */
    return 0;
}
