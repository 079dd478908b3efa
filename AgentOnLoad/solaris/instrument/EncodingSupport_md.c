#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "EncodingSupport_md.h"

#define THIS_FILE "AgentOnLoad/solaris/instrument/EncodingSupport_md"

/* Unset while the codeset is UTF-8: the bytes are then copied unchanged. */
static iconv_t sIconvToPlatform = (iconv_t)-1;

/*
 * An iconv descriptor carries conversion state and must not be used by two threads at once; the
 * callers (entry points, class-path appends) are rare, so one lock over set-up and use is enough.
 */
static pthread_mutex_t sConversionLock = PTHREAD_MUTEX_INITIALIZER;

/*
 * Reports a conversion set-up or argument fault. The process is not ended: the agent runs inside
 * the application's JVM, and a path it cannot convert is only one class-path entry left out.
 */
static void
utfError(const char *file, int line, const char *message)
{
    fprintf(stderr, "UTF ERROR [\"%s\":%d]: %s\n", file, line, message);
}

#define UTF_ERROR(message) utfError(THIS_FILE, __LINE__, message)
/* Evaluates to 1 when x holds; otherwise reports it and evaluates to 0. */
#define UTF_ASSERT(x) ((x) ? 1 : (UTF_ERROR("ASSERT ERROR " #x), 0))

/* 0 when conversion can go ahead (through iconv, or unchanged for UTF-8), -1 when it cannot. */
static int
utfInitialize(void)
{
    const char *codeset;
    iconv_t check;

    (void)setlocale(LC_ALL, "");
    codeset = nl_langinfo(CODESET);
    if (codeset == NULL || codeset[0] == '\0') {
        return 0;
    }
    if (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0) {
        return 0;
    }
    sIconvToPlatform = iconv_open(codeset, "UTF-8");
    if (sIconvToPlatform == (iconv_t)-1) {
        UTF_ERROR("Failed to complete iconv_open() setup");
        return -1;
    }
    check = iconv_open("UTF-8", codeset);
    if (check == (iconv_t)-1) {
        UTF_ERROR("Failed to complete iconv_open() setup");
        iconv_close(sIconvToPlatform);
        sIconvToPlatform = (iconv_t)-1;
        return -1;
    }
    iconv_close(check);
    return 0;
}

static int
iconvConvert(iconv_t ic, const char *bytes, int len, char *output, int outputMaxLen)
{
    char *inbuf = (char *)bytes;
    size_t inLeft = (size_t)len;
    char *outbuf = output;
    size_t outLeft = (size_t)outputMaxLen;
    size_t rc;

    /* A conversion that failed before may have left the descriptor mid-sequence. */
    (void)iconv(ic, NULL, NULL, NULL, NULL);
    rc = iconv(ic, &inbuf, &inLeft, &outbuf, &outLeft);
    if (rc == (size_t)-1 || inLeft > 0) {
        return -1;
    }
    /* Stateful codesets end with a shift back to the initial state. */
    if (iconv(ic, NULL, NULL, &outbuf, &outLeft) == (size_t)-1) {
        return -1;
    }
    if (outLeft == 0) {
        return -1;
    }
    *outbuf = '\0';
    return outputMaxLen - (int)outLeft;
}

JNIEXPORT int JNICALL
convertUft8ToPlatformString(const char *utf8_str, int utf8_len, char *platform_str, int platform_len)
{
    const char *bytes = utf8_str;
    int len = utf8_len;
    char *output = platform_str;
    int outputMaxLen = platform_len;
    int result;

    pthread_mutex_lock(&sConversionLock);
    if (sIconvToPlatform == (iconv_t)-1 && utfInitialize() != 0) {
        result = -1;
        /* clang-format off */ /* the assertion prints this text as written */
    } else if (!UTF_ASSERT(bytes) || !UTF_ASSERT(len>=0) || !UTF_ASSERT(output)) {
        /* clang-format on */
        result = -1;
    } else if (len >= outputMaxLen) {
        result = -1;
    } else {
        output[0] = '\0';
        if (sIconvToPlatform == (iconv_t)-1) {
            memcpy(output, bytes, (size_t)len);
            output[len] = '\0';
            result = len;
        } else {
            result = iconvConvert(sIconvToPlatform, bytes, len, output, outputMaxLen);
        }
    }
    pthread_mutex_unlock(&sConversionLock);
    return result;
}
