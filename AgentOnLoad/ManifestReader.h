#ifndef JVMPROBE_MANIFESTREADER_H
#define JVMPROBE_MANIFESTREADER_H

/*
 * The library's own jar manifest reader, used when the hosting process has no Java launcher
 * (a JVM created through JNI_CreateJavaVM). Same contract as the launcher's reader: 0 when the
 * manifest was read, non-zero otherwise; the callback sees each main-section attribute once, in
 * manifest order, with NUL-terminated name and value (continuation lines joined).
 * Internal to the library (not exported).
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ManifestAttributeCallback)(const char *name, const char *value, void *user_data);

/* The launcher's signature, so either reader can be called through one pointer. */
typedef int (*ManifestIterator)(const char *jarfile, ManifestAttributeCallback callback, void *user_data);

int manifestIterate(const char *jarfile, ManifestAttributeCallback callback, void *user_data);
/* The same over a jar image held in memory. */
int manifestIterateBuffer(const unsigned char *data, size_t size, ManifestAttributeCallback callback,
                          void *user_data);
/* Only the main-section parser, over manifest text. */
int manifestParseMainSection(const char *text, size_t size, ManifestAttributeCallback callback, void *user_data);

/* Limits past which a jar is taken as malformed rather than read. */
#define MANIFEST_MAX_BYTES ((size_t)16 * 1024 * 1024)

#ifdef __cplusplus
}
#endif

#endif
