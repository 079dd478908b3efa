#ifndef JVMPROBE_JARFACADE_H
#define JVMPROBE_JARFACADE_H

/* The main attributes of a jar's manifest as a list in manifest order. */

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jarAttribute {
    char *name;  /* as the manifest reader delivered it */
    char *value; /* trimmed of surrounding white space, never empty */
    struct _jarAttribute *next;
} jarAttribute;

/* Head and tail of the list while it is being built. */
typedef struct _jarAttributeList {
    jarAttribute *head;
    jarAttribute *tail;
} jarAttributeList;

/* The list, or null when the jar cannot be read, has no manifest or the manifest has no attributes. */
JNIEXPORT jarAttribute *JNICALL readAttributes(const char *jarfile);
/* First value whose name equals `name` ignoring case, or null. */
JNIEXPORT char *JNICALL getAttribute(const jarAttribute *attributes, const char *name);
JNIEXPORT void JNICALL freeAttributes(jarAttribute *attributes);

/* Internal: the manifest reader's per-attribute callback; user_data is the jarAttributeList. */
void doAttribute(const char *name, const char *value, void *user_data);

#ifdef __cplusplus
}
#endif

#endif
