#ifndef JVMPROBE_CANONICALIZE_MD_H
#define JVMPROBE_CANONICALIZE_MD_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Canonical form of orig into out (capacity len, at least 4096): the longest existing prefix is
 * resolved by the file system, the rest is appended, then "." and ".." names are collapsed
 * textually. 0 on success; -1 with errno set (EINVAL, ENAMETOOLONG, or realpath's error).
 */
JNIEXPORT int JNICALL canonicalize(const char *orig, char *out, int len);

/* Internal (not exported): the textual collapse of "." and ".." names, in place. */
void canonicalizeCollapse(char *path);

#ifdef __cplusplus
}
#endif

#endif
