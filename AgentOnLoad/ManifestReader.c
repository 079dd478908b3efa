/*
 * Finds the manifest inside a jar and passes the names and values of its main-section attributes
 * to a callback. Both entry points wrap their input, a file or a memory image, in a Source and
 * hand it to iterateSource. That locates the central directory, searches it for the manifest,
 * unpacks the entry into a heap buffer and parses the text, in this order because a step needs the
 * offsets or bytes found by the one before. Reads of the source go through readAt, which does the
 * bounds check. A failed step ends the read with -1, but callbacks made before a late parse error
 * are not undone.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "ManifestReader.h"

/*
 * A jar is a zip archive. Only what finding and reading one entry needs is parsed: the end record
 * (and its zip64 form), the central directory and one local header. Every offset and size read
 * from the file is checked against the file's size before use, so a malformed archive ends the
 * read with an error and never an access outside the data.
 */

#define SIG_LOCAL 0x04034b50u
#define SIG_CENTRAL 0x02014b50u
#define SIG_END 0x06054b50u
#define SIG_END64 0x06064b50u
#define SIG_END64_LOCATOR 0x07064b50u

#define LOCAL_HEADER_SIZE 30u
#define CENTRAL_HEADER_SIZE 46u
#define END_SIZE 22u
#define END64_SIZE 56u
#define END64_LOCATOR_SIZE 20u
#define MAX_COMMENT 0xFFFFu

#define MANIFEST_NAME "META-INF/MANIFEST.MF"
#define MANIFEST_NAME_LEN 20u

typedef struct {
    int fd; /* -1 for an image in memory */
    const unsigned char *mem;
    uint64_t size;
} Source;

static int
readAt(const Source *src, uint64_t offset, void *buffer, size_t length)
{
    /* Subtracting only after the first test keeps this free of wraparound: with size 100 and
       offset 90, a length of 11 is refused, and no sum is formed that a huge length could
       overflow. */
    if (offset > src->size || length > src->size - offset) {
        return -1;
    }
    if (src->fd < 0) {
        memcpy(buffer, src->mem + offset, length);
        return 0;
    }
    unsigned char *out = (unsigned char *)buffer;
    /* pread may deliver less than asked, so the loop goes on from where it stopped. A result of 0
       means the file ended before the size recorded for it, which counts as a failure. */
    while (length > 0) {
        ssize_t n = pread(src->fd, out, length, (off_t)offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        out += n;
        offset += (uint64_t)n;
        length -= (size_t)n;
    }
    return 0;
}

static uint32_t
le16(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}
static uint32_t
le32(const unsigned char *p)
{
    return le16(p) | (le16(p + 2) << 16);
}
static uint64_t
le64(const unsigned char *p)
{
    return (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32);
}

typedef struct {
    uint64_t cdOffset; /* where the central directory starts in the source */
    uint64_t cdSize;
    uint64_t entries;
    uint64_t baseDelta; /* bytes prepended to the archive (offsets in it are relative to its start) */
} Directory;

/* Finds the end record among the last 64 KiB + 22 bytes and reads the directory's place from it. */
static int
findDirectory(const Source *src, Directory *dir)
{
    if (src->size < END_SIZE) {
        return -1;
    }
    uint64_t window = src->size < (uint64_t)END_SIZE + MAX_COMMENT ? src->size : (uint64_t)END_SIZE + MAX_COMMENT;
    uint64_t windowStart = src->size - window;
    unsigned char *tail = (unsigned char *)malloc((size_t)window);
    if (tail == NULL || readAt(src, windowStart, tail, (size_t)window) != 0) {
        free(tail);
        return -1;
    }
    int64_t at = -1;
    /* Scans backwards so that the record nearest the end wins. The signature bytes can also occur
       by chance, so the comment length at offset 20 must fit into the rest of the window too. */
    for (int64_t i = (int64_t)(window - END_SIZE); i >= 0; i--) {
        const unsigned char *p = tail + i;
        if (le32(p) == SIG_END && (uint64_t)i + END_SIZE + le16(p + 20) <= window) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        free(tail);
        return -1;
    }
    const unsigned char *end = tail + at;
    uint64_t endPos = windowStart + (uint64_t)at;
    uint64_t entries = le16(end + 10);
    uint64_t cdSize = le32(end + 12);
    uint64_t cdOffset = le32(end + 16);
    uint64_t recordPos = endPos; /* the record the directory ends at */
    /* The pointer end leads into tail, so the fields have to be copied out before this. */
    free(tail);

    /* One field at its maximum is enough to mean that the real values are in the zip64 record,
       which is found through the locator directly before the end record. */
    if (entries == 0xFFFFu || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
        unsigned char locator[END64_LOCATOR_SIZE];
        unsigned char end64[END64_SIZE];
        if (endPos < END64_LOCATOR_SIZE ||
            readAt(src, endPos - END64_LOCATOR_SIZE, locator, sizeof(locator)) != 0 ||
            le32(locator) != SIG_END64_LOCATOR) {
            return -1;
        }
        uint64_t end64Pos = le64(locator + 8);
        if (readAt(src, end64Pos, end64, sizeof(end64)) != 0 || le32(end64) != SIG_END64) {
            return -1;
        }
        entries = le64(end64 + 32);
        cdSize = le64(end64 + 40);
        cdOffset = le64(end64 + 48);
        recordPos = end64Pos;
    }
    /* The directory sits right before its end record; anything before the archive shifts offsets. */
    if (cdSize > recordPos || cdOffset > recordPos - cdSize) {
        return -1;
    }
    /* With the record at 1000, a directory size of 200 and a stated offset of 700, the directory
       really starts at 800 and 100 bytes were prepended. The checks above keep both subtractions
       from going below zero. */
    dir->baseDelta = recordPos - cdSize - cdOffset;
    dir->cdOffset = recordPos - cdSize;
    dir->cdSize = cdSize;
    dir->entries = entries;
    return 0;
}

typedef struct {
    uint32_t method;
    uint32_t flags;
    uint64_t compressedSize;
    uint64_t size;
    uint64_t localOffset;
} Entry;

/* Sizes and offset that the central header marks as 0xFFFFFFFF are in its zip64 extra field. */
static int
applyZip64Extra(const unsigned char *extra, uint32_t extraLen, Entry *entry)
{
    uint32_t pos = 0;
    while (pos + 4 <= extraLen) {
        uint32_t id = le16(extra + pos);
        uint32_t len = le16(extra + pos + 2);
        if (pos + 4 + len > extraLen) {
            return -1;
        }
        if (id == 0x0001) {
            const unsigned char *field = extra + pos + 4;
            uint32_t used = 0;
            /* The order is fixed, and values are present just for marked fields. If size and local
               offset are marked but the compressed size is not, the size comes from bytes 0 to 7
               and the offset from bytes 8 to 15. */
            uint64_t *targets[3] = {&entry->size, &entry->compressedSize, &entry->localOffset};
            for (int k = 0; k < 3; k++) {
                if (*targets[k] == 0xFFFFFFFFu) {
                    if (used + 8 > len) {
                        return -1;
                    }
                    *targets[k] = le64(field + used);
                    used += 8;
                }
            }
            return 0;
        }
        pos += 4 + len;
    }
    return 0;
}

static int
findManifestEntry(const Source *src, const Directory *dir, Entry *entry)
{
    uint64_t pos = dir->cdOffset;
    uint64_t limit = dir->cdOffset + dir->cdSize;
    unsigned char header[CENTRAL_HEADER_SIZE];
    char name[MANIFEST_NAME_LEN];

    /* The count comes from the file but cannot make the loop run away: each pass moves at least 46
       bytes on and must stay within limit. */
    for (uint64_t n = 0; n < dir->entries; n++) {
        if (pos > limit || limit - pos < CENTRAL_HEADER_SIZE || readAt(src, pos, header, sizeof(header)) != 0 ||
            le32(header) != SIG_CENTRAL) {
            return -1;
        }
        uint32_t nameLen = le16(header + 28);
        uint32_t extraLen = le16(header + 30);
        uint32_t commentLen = le16(header + 32);
        uint64_t recordLen = (uint64_t)CENTRAL_HEADER_SIZE + nameLen + extraLen + commentLen;
        if (limit - pos < recordLen) {
            return -1;
        }
        /* The length test comes first because name holds exactly 20 bytes, without a NUL. The
           first match wins, and case matters. */
        if (nameLen == MANIFEST_NAME_LEN && readAt(src, pos + CENTRAL_HEADER_SIZE, name, sizeof(name)) == 0 &&
            memcmp(name, MANIFEST_NAME, MANIFEST_NAME_LEN) == 0) {
            entry->flags = le16(header + 8);
            entry->method = le16(header + 10);
            entry->compressedSize = le32(header + 20);
            entry->size = le32(header + 24);
            entry->localOffset = le32(header + 42);
            if (extraLen > 0) {
                unsigned char *extra = (unsigned char *)malloc(extraLen);
                int bad = extra == NULL ||
                          readAt(src, pos + CENTRAL_HEADER_SIZE + nameLen, extra, extraLen) != 0 ||
                          applyZip64Extra(extra, extraLen, entry) != 0;
                free(extra);
                if (bad) {
                    return -1;
                }
            }
            return 0;
        }
        pos += recordLen;
    }
    return -1; /* no manifest */
}

/* The entry's bytes, NUL-terminated, in a new buffer; null when it cannot be read. */
static char *
readEntry(const Source *src, const Directory *dir, const Entry *entry, size_t *lengthOut)
{
    unsigned char local[LOCAL_HEADER_SIZE];
    if ((entry->flags & 1u) != 0) {
        return NULL; /* encrypted */
    }
    /* Bounding both sizes here keeps size + 1 from wrapping and lets the casts to uInt below keep
       their values. */
    if (entry->size > MANIFEST_MAX_BYTES || entry->compressedSize > MANIFEST_MAX_BYTES) {
        return NULL;
    }
    if (entry->localOffset > src->size - dir->baseDelta) {
        return NULL;
    }
    uint64_t localPos = entry->localOffset + dir->baseDelta;
    if (readAt(src, localPos, local, sizeof(local)) != 0 || le32(local) != SIG_LOCAL) {
        return NULL;
    }
    /* The local header's own name and extra lengths are used, since they may differ from the
       central ones. With a 20-byte name and 4 extra bytes the data starts 54 bytes after localPos. */
    uint64_t dataPos = localPos + LOCAL_HEADER_SIZE + le16(local + 26) + le16(local + 28);
    size_t size = (size_t)entry->size;
    size_t compressedSize = (size_t)entry->compressedSize;
    char *text = (char *)malloc(size + 1);
    if (text == NULL) {
        return NULL;
    }
    if (entry->method == 0) {
        if (compressedSize != size || readAt(src, dataPos, text, size) != 0) {
            free(text);
            return NULL;
        }
    } else if (entry->method == 8) {
        /* malloc(0) may return null, which would look like a failed allocation. */
        unsigned char *packed = (unsigned char *)malloc(compressedSize > 0 ? compressedSize : 1);
        if (packed == NULL || readAt(src, dataPos, packed, compressedSize) != 0) {
            free(packed);
            free(text);
            return NULL;
        }
        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        /* A negative window size tells zlib that the data is raw deflate, without zlib header or
           checksum, as zip stores it. */
        int ok = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        if (ok) {
            stream.next_in = packed;
            stream.avail_in = (uInt)compressedSize;
            /* One byte more than announced, so that an entry longer than its header says shows. */
            stream.next_out = (Bytef *)text;
            stream.avail_out = (uInt)(size + 1);
            int rc = inflate(&stream, Z_FINISH);
            /* Both conditions are needed. A short entry ends its stream with too few bytes, one
               that is a byte too long ends with size + 1, and a longer one runs out of room before
               its end. */
            ok = rc == Z_STREAM_END && stream.total_out == size;
            inflateEnd(&stream);
        }
        free(packed);
        if (!ok) {
            free(text);
            return NULL;
        }
    } else {
        free(text);
        return NULL;
    }
    text[size] = '\0';
    *lengthOut = size;
    return text;
}

/* ------------------------------------------------------------------ manifest text */

typedef struct {
    char *data;
    size_t length;
    size_t capacity;
} Buffer;

static int
bufferAppend(Buffer *b, const char *bytes, size_t n)
{
    /* The extra byte is for the NUL, which lets the text be used as a C string. Capacity starts at
       128 and doubles, so a need of 300 gives 512. */
    if (b->length + n + 1 > b->capacity) {
        size_t capacity = b->capacity ? b->capacity : 128;
        while (capacity < b->length + n + 1) {
            capacity *= 2;
        }
        /* Kept apart from b->data because a failed realloc leaves the old block allocated, and the
           caller still has to free it. */
        char *grown = (char *)realloc(b->data, capacity);
        if (grown == NULL) {
            return -1;
        }
        b->data = grown;
        b->capacity = capacity;
    }
    memcpy(b->data + b->length, bytes, n);
    b->length += n;
    b->data[b->length] = '\0';
    return 0;
}

/* Splits one logical header ("Name: value") in place and hands it on; the blank after the colon is required. */
static int
emitHeader(Buffer *header, ManifestAttributeCallback callback, void *user_data)
{
    char *colon = memchr(header->data, ':', header->length);
    if (colon == NULL || colon[1] != ' ') {
        return -1;
    }
    *colon = '\0';
    /* Both pointers lead into the header buffer, which the next header overwrites, so a callback
       must copy what it wants to keep. */
    callback(header->data, colon + 2, user_data);
    header->length = 0;
    return 0;
}

/* A header can go on over several lines, so it is gathered in a buffer and handed out once the
   next header, a blank line or the end of the text shows that it is complete. "Ab: x" followed by
   the line " y" arrives as Ab with the value xy. The result is -1 for a continuation without a
   header, a malformed header or lack of memory. */
int
manifestParseMainSection(const char *text, size_t size, ManifestAttributeCallback callback, void *user_data)
{
    Buffer header = {NULL, 0, 0};
    int haveHeader = 0;
    int rc = 0;
    size_t pos = 0;

    if (text == NULL || size == 0) {
        return 0; /* an empty manifest: no attributes */
    }
    /* Names and values travel as C strings, and the launcher's reader stops at a NUL: so do we. */
    const char *nul = memchr(text, '\0', size);
    if (nul != NULL) {
        size = (size_t)(nul - text);
    }
    while (pos < size && rc == 0) {
        size_t start = pos;
        while (pos < size && text[pos] != '\n' && text[pos] != '\r') {
            pos++;
        }
        size_t end = pos;
        if (pos < size) {
            /* CR LF is stepped over as one line end. Taking it as two would show a false blank
               line and end the section early. */
            pos += (text[pos] == '\r' && pos + 1 < size && text[pos + 1] == '\n') ? 2 : 1;
        }
        if (end == start) {
            break; /* a blank line ends the main section */
        }
        if (text[start] == ' ') {
            if (!haveHeader) {
                rc = -1;
            } else {
                rc = bufferAppend(&header, text + start + 1, end - start - 1);
            }
            continue;
        }
        if (haveHeader) {
            rc = emitHeader(&header, callback, user_data);
        }
        if (rc == 0) {
            rc = bufferAppend(&header, text + start, end - start);
            haveHeader = 1;
        }
    }
    /* The last header is still in the buffer when the loop ends, whether at a blank line or at the
       end of the text. */
    if (rc == 0 && haveHeader) {
        rc = emitHeader(&header, callback, user_data);
    }
    free(header.data);
    return rc;
}

static int
iterateSource(const Source *src, ManifestAttributeCallback callback, void *user_data)
{
    Directory dir;
    Entry entry;
    size_t length = 0;
    if (findDirectory(src, &dir) != 0 || findManifestEntry(src, &dir, &entry) != 0) {
        return -1;
    }
    char *text = readEntry(src, &dir, &entry, &length);
    if (text == NULL) {
        return -1;
    }
    int rc = manifestParseMainSection(text, length, callback, user_data);
    free(text);
    return rc;
}

int
manifestIterateBuffer(const unsigned char *data, size_t size, ManifestAttributeCallback callback, void *user_data)
{
    if (data == NULL && size > 0) {
        return -1;
    }
    Source src = {-1, data, size};
    return iterateSource(&src, callback, user_data);
}

int
manifestIterate(const char *jarfile, ManifestAttributeCallback callback, void *user_data)
{
    if (jarfile == NULL) {
        return -1;
    }
    int fd = open(jarfile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    int rc = -1;
    /* A pipe or directory has no usable st_size to bound the reads, so rc stays -1 for it. */
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        Source src = {fd, NULL, (uint64_t)st.st_size};
        rc = iterateSource(&src, callback, user_data);
    }
    close(fd);
    return rc;
}
