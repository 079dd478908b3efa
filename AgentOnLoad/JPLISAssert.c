/*
 * Receives checks already evaluated at the call site and prints to stderr when one is false; it
 * neither aborts nor raises a Java exception, so callers must still handle the failed condition
 * themselves.
 */
#include <stdio.h>

#include "JPLISAssert.h"

JNIEXPORT void JNICALL
JPLISAssertCondition(jboolean condition, const char *assertionText, const char *file, int line)
{
    if (!condition) {
        fprintf(stderr, "*** java.lang.instrument ASSERTION FAILED ***: \"%s\" at %s line: %d\n", assertionText,
                file, line);
    }
}

JNIEXPORT void JNICALL
JPLISAssertConditionWithMessage(jboolean condition, const char *assertionText, const char *message,
                                const char *file, int line)
{
    if (!condition) {
        fprintf(stderr, "*** java.lang.instrument ASSERTION FAILED ***: \"%s\" with message %s at %s line: %d\n",
                assertionText, message, file, line);
    }
}
