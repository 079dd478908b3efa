#include <limits.h>
#include <stddef.h>

#include "EncodingSupport.h"

/*
 * Standard UTF-8 differs from the JVM's modified UTF-8 in two ways only: NUL is written as the
 * two-byte form C0 80, and a supplementary character (four bytes) is written as its surrogate
 * pair, each half in three bytes.
 */

/* Bytes of the sequence that starts with lead, or 0 for a byte that cannot start one. */
static int
sequenceLength(unsigned int lead)
{
    if ((lead & 0x80) == 0) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

/* Whether bytes[at+1 .. at+count) exist within len and are all continuation bytes. */
static int
hasContinuations(const unsigned char *bytes, int len, int at, int count)
{
    int k;
    if (count - 1 > len - at - 1) {
        return 0;
    }
    for (k = 1; k < count; k++) {
        if ((bytes[at + k] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return 1;
}

/* Modified-UTF-8 size of one well-formed sequence of count bytes that starts with lead. */
static int
modifiedSize(unsigned int lead, int count)
{
    if (count == 1) {
        return lead == 0 ? 2 : 1;
    }
    return count == 4 ? 6 : count;
}

JNIEXPORT int JNICALL
modifiedUtf8LengthOfUtf8(const char *utf8_str, int utf8_len)
{
    const unsigned char *bytes = (const unsigned char *)utf8_str;
    int newLength = 0;
    int i = 0;

    if (bytes == NULL || utf8_len <= 0) {
        return utf8_len;
    }
    while (i < utf8_len) {
        int count = sequenceLength(bytes[i]);
        if (count == 0 || !hasContinuations(bytes, utf8_len, i, count)) {
            return utf8_len;
        }
        /* An answer that no int can hold is no length to allocate: treat it as unconvertible. */
        if (newLength > INT_MAX - 7) {
            return utf8_len;
        }
        newLength += modifiedSize(bytes[i], count);
        i += count;
    }
    return newLength;
}

JNIEXPORT void JNICALL
convertUtf8ToModifiedUtf8(const char *utf8_str, int utf8_len, char *new_str, int new_len)
{
    const unsigned char *bytes = (const unsigned char *)utf8_str;
    unsigned char *out = (unsigned char *)new_str;
    /*
     * The caller's buffer holds modifiedUtf8LengthOfUtf8() + 1 bytes. For well-formed input the
     * conversion writes exactly that many; a caller that converts malformed input anyway (whose
     * length answer is the input length) still never gets more than it allocated.
     */
    int room = modifiedUtf8LengthOfUtf8(utf8_str, utf8_len);
    int written = 0;
    int i = 0;

    (void)new_len;
    if (out == NULL) {
        return;
    }
    if (bytes == NULL || utf8_len <= 0) {
        out[0] = '\0';
        return;
    }
    while (i < utf8_len) {
        unsigned int lead = bytes[i];
        int count = sequenceLength(lead);
        int size;
        if (count == 0 || !hasContinuations(bytes, utf8_len, i, count)) {
            i++; /* not the start of a whole sequence: skipped */
            continue;
        }
        size = modifiedSize(lead, count);
        if (size > room - written) {
            break;
        }
        if (count == 1 && lead == 0) {
            out[written++] = 0xC0;
            out[written++] = 0x80;
        } else if (count == 4) {
            unsigned int b2 = bytes[i + 1], b3 = bytes[i + 2], b4 = bytes[i + 3];
            unsigned int u = ((lead & 0x07) << 18) | ((b2 & 0x3F) << 12) | ((b3 & 0x3F) << 6) | (b4 & 0x3F);
            out[written++] = 0xED;
            out[written++] = (unsigned char)(0xA0 + (((u >> 16) - 1) & 0x0F));
            out[written++] = (unsigned char)(0x80 + ((u >> 10) & 0x3F));
            out[written++] = 0xED;
            out[written++] = (unsigned char)(0xB0 + ((u >> 6) & 0x0F));
            out[written++] = (unsigned char)b4;
        } else {
            int k;
            for (k = 0; k < count; k++) {
                out[written++] = bytes[i + k];
            }
        }
        i += count;
    }
    out[written] = '\0';
}
