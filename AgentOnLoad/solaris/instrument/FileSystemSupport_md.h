#ifndef JVMPROBE_FILESYSTEMSUPPORT_MD_H
#define JVMPROBE_FILESYSTEMSUPPORT_MD_H

/*
 * Unix path operations. Functions that may answer their own argument (normalize, fromURIPath,
 * basePath) do so when nothing changes: compare the pointers before freeing the result.
 * New strings come from malloc; the caller frees them.
 */

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The path-list separator ':'. */
JNIEXPORT int JNICALL pathSeparator(void);
/* Case-sensitive, as strcmp. */
JNIEXPORT int JNICALL filenameStrcmp(const char *s1, const char *s2);
/* Everything before the last '/' as a new string; the path itself when it has no '/'. */
JNIEXPORT char *JNICALL basePath(const char *path);
/* Non-zero when the path begins with '/'. */
JNIEXPORT int JNICALL isAbsolute(const char *path);
/* The path itself when normal (no "//", no trailing '/'), otherwise a new normal string. */
JNIEXPORT char *JNICALL normalize(const char *path);
/* parent + '/' + child as a new string; both are taken as normal. */
JNIEXPORT char *JNICALL resolve(const char *parent, const char *child);
/* Without one trailing '/' (new string, or null when out of memory); otherwise the path itself. */
JNIEXPORT char *JNICALL fromURIPath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
