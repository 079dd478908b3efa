#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <ctype.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "JarFacade.h"
#include "ManifestReader.h"

/*
 * The launcher's reader is taken from the hosting process when it is there, so the library links
 * nothing of the JDK; a JVM created by another program through JNI has none, and our own reader
 * with the same contract steps in.
 */
static ManifestIterator
manifestIterator(void)
{
    void *launcherReader = dlsym(RTLD_DEFAULT, "JLI_ManifestIterate");
    if (launcherReader != NULL) {
        ManifestIterator iterator;
        memcpy(&iterator, &launcherReader,
               sizeof(iterator)); /* object to function pointer, without a cast warning */
        return iterator;
    }
    return manifestIterate;
}

void
doAttribute(const char *name, const char *value, void *user_data)
{
    jarAttributeList *list = (jarAttributeList *)user_data;
    jarAttribute *attribute = (jarAttribute *)malloc(sizeof(jarAttribute));
    if (attribute == NULL) {
        return;
    }
    attribute->name = strdup(name);
    if (attribute->name == NULL) {
        free(attribute);
        return;
    }
    const char *begin = value;
    while (*begin != '\0' && isspace((unsigned char)*begin)) {
        begin++;
    }
    size_t len = strlen(begin);
    while (len > 0 && isspace((unsigned char)begin[len - 1])) {
        len--;
    }
    if (len == 0) {
        free(attribute->name);
        free(attribute);
        return;
    }
    attribute->value = (char *)malloc(len + 1);
    if (attribute->value == NULL) {
        free(attribute->name);
        free(attribute);
        return;
    }
    memcpy(attribute->value, begin, len);
    attribute->value[len] = '\0';
    attribute->next = NULL;
    if (list->head == NULL) {
        list->head = attribute;
    } else {
        list->tail->next = attribute;
    }
    list->tail = attribute;
}

JNIEXPORT jarAttribute *JNICALL
readAttributes(const char *jarfile)
{
    jarAttributeList list = {NULL, NULL};
    if (jarfile == NULL) {
        return NULL;
    }
    int rc = manifestIterator()(jarfile, doAttribute, &list);
    if (rc != 0) {
        freeAttributes(list.head);
        return NULL;
    }
    return list.head;
}

JNIEXPORT char *JNICALL
getAttribute(const jarAttribute *attributes, const char *name)
{
    for (; attributes != NULL; attributes = attributes->next) {
        if (strcasecmp(attributes->name, name) == 0) {
            return attributes->value;
        }
    }
    return NULL;
}

JNIEXPORT void JNICALL
freeAttributes(jarAttribute *attributes)
{
    while (attributes != NULL) {
        jarAttribute *next = attributes->next;
        free(attributes->name);
        free(attributes->value);
        free(attributes);
        attributes = next;
    }
}
