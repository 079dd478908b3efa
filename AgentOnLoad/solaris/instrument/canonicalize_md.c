/*
 * Turns a path into its canonical form even when its last names do not exist. canonicalize first
 * tries realpath on the whole path, then on ever shorter prefixes, and appends the unresolved rest
 * to what was found. canonicalizeCollapse then removes dot names from the result by text alone, in
 * place, which works because the text can only shrink.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "canonicalize_md.h"

/* The system's path limit (PATH_MAX on Linux). */
#define CANONICAL_PATH_LIMIT 4096

/* Names are slices of a longer path with no terminator of their own, hence the explicit length. */
static int
isDotName(const char *name, size_t len)
{
    return len == 1 && name[0] == '.';
}

static int
isDotDotName(const char *name, size_t len)
{
    return len == 2 && name[0] == '.' && name[1] == '.';
}

void
canonicalizeCollapse(char *path)
{
    char *names = path[0] == '/' ? path + 1 : path;
    size_t total = strlen(names);
    size_t *starts, *lens;
    unsigned char *kept;
    size_t count = 0, i, pos, out;
    int hasDots = 0;

    /* Each name needs at least one character and one separator. */
    starts = (size_t *)malloc(sizeof(size_t) * (total / 2 + 1));
    lens = (size_t *)malloc(sizeof(size_t) * (total / 2 + 1));
    kept = (unsigned char *)malloc(total / 2 + 1);
    /* Without memory the path is left uncollapsed, and the caller is not told. */
    if (starts == NULL || lens == NULL || kept == NULL) {
        free(starts);
        free(lens);
        free(kept);
        return;
    }
    pos = 0;
    while (pos < total) {
        size_t end;
        while (pos < total && names[pos] == '/') {
            pos++;
        }
        if (pos >= total) {
            break;
        }
        end = pos;
        while (end < total && names[end] != '/') {
            end++;
        }
        starts[count] = pos;
        lens[count] = end - pos;
        kept[count] = 1;
        if (isDotName(names + pos, end - pos) || isDotDotName(names + pos, end - pos)) {
            hasDots = 1;
        }
        count++;
        pos = end;
    }
    /* A single name, or a path without dot names, is left byte for byte as it was. */
    if (count < 2 || !hasDots) {
        free(starts);
        free(lens);
        free(kept);
        return;
    }
    for (i = 0; i < count; i++) {
        const char *name = names + starts[i];
        if (isDotName(name, lens[i])) {
            kept[i] = 0;
        } else if (isDotDotName(name, lens[i])) {
            /* Step back over names already dropped to the nearest one still kept: in "a/b/../../c"
               the second ".." skips the first and "b", then cancels "a", leaving "c". */
            size_t j = i;
            while (j > 0 && !kept[j - 1]) {
                j--;
            }
            /*
             * A ".." that stayed because nothing was left to cancel names a directory further up;
             * cancelling it against a later ".." would name a different file ("../../x" is not "x").
             */
            if (j > 0 && !isDotDotName(names + starts[j - 1], lens[j - 1])) {
                kept[j - 1] = 0;
                kept[i] = 0;
            }
        }
    }
    out = 0;
    for (i = 0; i < count; i++) {
        if (!kept[i]) {
            continue;
        }
        /* The write position stays behind the next unread name, so neither this separator nor the
           move can overwrite text still needed. A leading '/' lies before names and survives:
           "/a/.." becomes "/". */
        if (out > 0) {
            names[out++] = '/';
        }
        memmove(names + out, names + starts[i], lens[i]);
        out += lens[i];
    }
    names[out] = '\0';
    free(starts);
    free(lens);
    free(kept);
}

JNIEXPORT int JNICALL
canonicalize(const char *orig, char *out, int len)
{
    char path[CANONICAL_PATH_LIMIT + 1];
    char *end;
    char *cut = NULL;
    char *resolved = NULL;
    size_t origLen;

    /* realpath is not told the size of out, so a smaller buffer has to be refused before the call. */
    if (len < CANONICAL_PATH_LIMIT) {
        errno = EINVAL;
        return -1;
    }
    origLen = strlen(orig);
    if (origLen > CANONICAL_PATH_LIMIT) {
        errno = ENAMETOOLONG;
        return -1;
    }

    if (realpath(orig, out) != NULL) {
        canonicalizeCollapse(out);
        return 0;
    }

    /* Resolve the longest prefix that exists; the names after it are taken as they are. */
    memcpy(path, orig, origLen + 1);
    end = path + origLen;
    /* Each round cuts at the last '/' before end, tries the prefix, and puts the slash back so
       that cut still begins the complete rest. With "/a/x/y" and only "/a" existing, "/a/x" fails,
       "/a" resolves, and cut points at "/x/y". */
    for (;;) {
        char *p = end;
        while (p > path && *(p - 1) != '/') {
            p--;
        }
        if (p == path) {
            break;
        }
        cut = p - 1;
        *cut = '\0';
        resolved = realpath(path, out);
        *cut = '/';
        if (resolved != NULL) {
            break;
        }
        /* These errors can vanish with a shorter prefix; others end the search, with errno left
           for the caller. */
        if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
            return -1;
        }
        end = cut;
    }

    if (resolved != NULL) {
        size_t resolvedLen = strlen(out);
        size_t restLen = strlen(cut);
        if (resolvedLen + restLen >= (size_t)len) {
            errno = ENAMETOOLONG;
            return -1;
        }
        /* If the prefix resolved to "/", the rest's own slash is skipped; restLen bytes from cut +
           1 then still include the terminator. */
        if (resolvedLen > 0 && out[resolvedLen - 1] == '/') {
            memcpy(out + resolvedLen, cut + 1, restLen);
        } else {
            memcpy(out + resolvedLen, cut, restLen + 1);
        }
    } else {
        /* A 4096-byte path does not fit a 4096-byte buffer with its terminator. */
        if (origLen >= (size_t)len) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(out, orig, origLen + 1);
    }
    canonicalizeCollapse(out);
    return 0;
}
