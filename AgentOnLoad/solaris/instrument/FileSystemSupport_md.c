/*
 * Treats Unix paths purely as text, without asking the file system. normalize scans for the first
 * repeated or trailing slash and hands over to normalizeFrom only when the path has to change, so
 * a normal path costs no allocation. Calls share no state and leave their arguments unmodified.
 * Where a string is returned, null means that malloc failed.
 */
#include <stdlib.h>
#include <string.h>

#include "FileSystemSupport_md.h"

JNIEXPORT int JNICALL
pathSeparator(void)
{
    return ':';
}

JNIEXPORT int JNICALL
filenameStrcmp(const char *s1, const char *s2)
{
    return strcmp(s1, s2);
}

JNIEXPORT char *JNICALL
basePath(const char *path)
{
    const char *last = strrchr(path, '/');
    size_t len;
    char *result;

    if (last == NULL) {
        return (char *)path;
    }
    /* The slash itself is left out, so "/a/b" gives "/a", and "/a" gives an empty string. */
    len = (size_t)(last - path);
    result = (char *)malloc(len + 1);
    if (result != NULL) {
        memcpy(result, path, len);
        result[len] = '\0';
    }
    return result;
}

JNIEXPORT int JNICALL
isAbsolute(const char *path)
{
    return path[0] == '/';
}

/* The path from off on is not normal: copy what is, then drop repeated and trailing slashes. */
static char *
normalizeFrom(const char *path, size_t len, size_t off)
{
    size_t n = len;
    size_t i, outLen = 0;
    char prevChar = 0;
    char *result;

    while (n > 0 && path[n - 1] == '/') {
        n--;
    }
    /* The path held nothing but slashes, so the root is kept as a single "/". */
    if (n == 0) {
        result = (char *)malloc(2);
        if (result != NULL) {
            result[0] = '/';
            result[1] = '\0';
        }
        return result;
    }
    if (off > n) {
        off = n;
    }
    result = (char *)malloc(len + 1);
    if (result == NULL) {
        return NULL;
    }
    memcpy(result, path, off);
    outLen = off;
    /* For a repeated pair, off is its first slash, which is copied while the next is dropped:
       "a//b" arrives with off 1 and gives "a/b". */
    for (i = off; i < n; i++) {
        char c = path[i];
        if (prevChar == '/' && c == '/') {
            continue;
        }
        result[outLen++] = c;
        prevChar = c;
    }
    result[outLen] = '\0';
    return result;
}

JNIEXPORT char *JNICALL
normalize(const char *path)
{
    size_t len = strlen(path);
    size_t i;
    char prevChar = 0;

    for (i = 0; i < len; i++) {
        char c = path[i];
        if (prevChar == '/' && c == '/') {
            return normalizeFrom(path, len, i - 1);
        }
        prevChar = c;
    }
    /* A lone "/" also takes this branch and comes back as a new string. */
    if (prevChar == '/') {
        return normalizeFrom(path, len, len - 1);
    }
    return (char *)path;
}

JNIEXPORT char *JNICALL
resolve(const char *parent, const char *child)
{
    size_t parentLen = strlen(parent);
    size_t childLen = strlen(child);
    size_t len;
    char *result;

    /* A parent of "/" shrinks to length 0, so child "a" gives "/a" and not "//a". */
    if (parentLen > 0 && parent[parentLen - 1] == '/') {
        parentLen--;
    }
    len = parentLen + childLen + (child[0] == '/' ? 0 : 1);
    result = (char *)malloc(len + 1);
    if (result == NULL) {
        return NULL;
    }
    memcpy(result, parent, parentLen);
    if (child[0] == '/') {
        memcpy(result + parentLen, child, childLen);
    } else {
        result[parentLen] = '/';
        memcpy(result + parentLen + 1, child, childLen);
    }
    result[len] = '\0';
    return result;
}

JNIEXPORT char *JNICALL
fromURIPath(const char *path)
{
    size_t len = strlen(path);
    /* Length 1 is excluded so that "/" stays the root. */
    if (len > 1 && path[len - 1] == '/') {
        char *result = (char *)malloc(len);
        if (result == NULL) {
            return NULL;
        }
        memcpy(result, path, len - 1);
        result[len - 1] = '\0';
        return result;
    }
    return (char *)path;
}
