#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "InvocationAdapter.h"
#include "EncodingSupport.h"
#include "EncodingSupport_md.h"
#include "FileSystemSupport_md.h"
#include "JPLISAssert.h"
#include "PathCharsValidator.h"

#define THIS_FILE "AgentOnLoad/InvocationAdapter"

#define MAXPATHLEN 4096

/*
 * A message for the user on standard error. Progress lines written so far go out first, so that
 * a log that takes both streams shows them in the order they happened.
 */
static void printError(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void
printError(const char *format, ...)
{
    va_list args;
    fflush(stdout);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

/*
 * A copy of text in modified UTF-8 (what JNI's NewStringUTF takes), or null when out of memory.
 * Supplementary characters and NUL are written differently in standard UTF-8, which the class
 * name and the option string arrive in.
 */
static char *
toModifiedUtf8Copy(const char *text)
{
    int oldLen = (int)strlen(text);
    int newLen = modifiedUtf8LengthOfUtf8(text, oldLen);
    if (newLen == oldLen) {
        return strdup(text);
    }
    char *converted = (char *)malloc((size_t)newLen + 1);
    if (converted != NULL) {
        convertUtf8ToModifiedUtf8(text, oldLen, converted, newLen);
    }
    return converted;
}

/* Replaces *options by its modified-UTF-8 copy; false when out of memory (*options is then kept). */
static int
convertOptions(char **options)
{
    if (*options == NULL) {
        return 1;
    }
    char *converted = toModifiedUtf8Copy(*options);
    if (converted == NULL) {
        return 0;
    }
    free(*options);
    *options = converted;
    return 1;
}

/*
 * Every return of Agent_OnLoad goes through here: the JVM prints its own verdict on a failed start
 * and may exit at once, so the progress lines must be out first.
 */
static jint
finishOnLoad(jint result)
{
    fflush(stdout);
    return result;
}

JNIEXPORT jint JNICALL
Agent_OnLoad(JavaVM *vm, char *tail, void *reserved)
{
    JPLISInitializationError initerror = JPLIS_INIT_ERROR_NONE;
    jint result = JNI_OK;
    JPLISAgent *agent = NULL;

    printf("[native] quorvelle Agent_OnLoad entered \n");
    printf("[native] tail: %s \n", tail);
    printf("[native] reserved: %s \n", (const char *)reserved);

    initerror = createNewJPLISAgent(vm, &agent);
    if (initerror == JPLIS_INIT_ERROR_NONE) {
        char *agentPath = NULL;
        char *ownedAgentPath = NULL;
        char *jarfile = NULL;
        char *options = NULL;
        jarAttribute *attributes;
        char *agentClass;
        char *bootClassPath;

        if (tail != NULL) {
            size_t tailLen = strlen(tail);
            ownedAgentPath = (char *)malloc(tailLen + 18);
            if (ownedAgentPath == NULL) {
                printError("-javaagent: memory allocation failure.\n");
                return finishOnLoad(JNI_ERR);
            }
            memcpy(ownedAgentPath, tail, tailLen);
            memcpy(ownedAgentPath + tailLen, QV_AGENT_JAR_SUFFIX, sizeof(QV_AGENT_JAR_SUFFIX));
            agentPath = ownedAgentPath;
            printf("[native] agentpath:%s\n", agentPath);
        } else {
            agentPath = QV_DEFAULT_AGENT_JAR;
        }

        if (parseArgumentTail(agentPath, &jarfile, &options) != 0 || !convertOptions(&options)) {
            free(ownedAgentPath);
            free(jarfile);
            free(options);
            printError("-javaagent: memory allocation failure.\n");
            return finishOnLoad(JNI_ERR);
        }
        free(ownedAgentPath);

        attributes = readAttributes(jarfile);
        if (attributes == NULL) {
            printError("Error opening zip file or JAR manifest missing : %s\n", jarfile);
            free(jarfile);
            free(options);
            return finishOnLoad(JNI_ERR);
        }

        /* At start-up the system class path is only recorded; the result does not matter. */
        appendClassPath(agent, jarfile);

        agentClass = toModifiedUtf8Copy(QV_AGENT_CLASS);
        if (agentClass == NULL) {
            printError("-javaagent: memory allocation failed\n");
            free(jarfile);
            free(options);
            freeAttributes(attributes);
            return finishOnLoad(JNI_ERR);
        }

        bootClassPath = getAttribute(attributes, "Boot-Class-Path");
        if (bootClassPath != NULL) {
            appendBootClassPath(agent, jarfile, bootClassPath);
        }

        convertCapabilityAtrributes(attributes, agent);

        initerror = recordCommandLineData(agent, agentClass, options);

        free(jarfile);
        free(options);
        freeAttributes(attributes);
        free(agentClass);
    }

    switch (initerror) {
    case JPLIS_INIT_ERROR_NONE:
        result = JNI_OK;
        break;
    case JPLIS_INIT_ERROR_CANNOT_CREATE_NATIVE_AGENT:
        result = JNI_ERR;
        printError("java.lang.instrument/-javaagent: cannot create native agent.\n");
        break;
    case JPLIS_INIT_ERROR_FAILURE:
        result = JNI_ERR;
        printError("java.lang.instrument/-javaagent: initialization of native agent failed.\n");
        break;
    case JPLIS_INIT_ERROR_ALLOCATION_FAILURE:
        result = JNI_ERR;
        printError("java.lang.instrument/-javaagent: allocation failure.\n");
        break;
    case JPLIS_INIT_ERROR_AGENT_CLASS_NOT_SPECIFIED:
        result = JNI_ERR;
        printError("-javaagent: agent class not specified.\n");
        break;
    default:
        result = JNI_ERR;
        printError("java.lang.instrument/-javaagent: unknown error\n");
        break;
    }

    /* A last check that the VM still hands out JVMTI 1.2 environments. */
    jvmtiEnv *checkEnv = NULL;
    jint jnierror = (*vm)->GetEnv(vm, (void **)&checkEnv, JVMTI_VERSION_1_2);
    if (jnierror != JNI_OK) {
        printf("Failed to get jvmtiEnv env %d\n", jnierror);
        return finishOnLoad(JNI_ERR);
    }
    /* Nothing uses the checking environment; leaving it would only cost the VM per-env work. */
    if (checkEnv != NULL) {
        (*checkEnv)->DisposeEnvironment(checkEnv);
    }
    puts("[native] quorvelle Agent_OnLoad end");
    return finishOnLoad(result);
}

/*
 * The VM unloads a library whose Agent_OnAttach fails. The record and its environments stay (the
 * JDK's instrumentation natives may still reach them), but no event of theirs may call into the
 * unloaded code any more.
 */
static void
quiesceEnvironment(jvmtiEnv *jvmtienv)
{
    jvmtiEventCallbacks callbacks;
    if (jvmtienv == NULL) {
        return;
    }
    (*jvmtienv)->SetEventNotificationMode(jvmtienv, JVMTI_DISABLE, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, NULL);
    (*jvmtienv)->SetEventNotificationMode(jvmtienv, JVMTI_DISABLE, JVMTI_EVENT_VM_INIT, NULL);
    memset(&callbacks, 0, sizeof(callbacks));
    (*jvmtienv)->SetEventCallbacks(jvmtienv, &callbacks, sizeof(callbacks));
}

static jint
failedAttach(JPLISAgent *agent, jint result)
{
    quiesceEnvironment(agent->mPrimaryEnv.mJVMTIEnv);
    quiesceEnvironment(agent->mRetransformerEnv.mJVMTIEnv);
    fflush(stdout);
    return result;
}

/* A failed attach that holds its arguments and manifest (none yet: NULL): they are freed first. */
static jint
abandonAttach(JPLISAgent *agent, jint result, char *jarfile, char *options, jarAttribute *attributes)
{
    free(jarfile);
    free(options);
    freeAttributes(attributes);
    return failedAttach(agent, result);
}

JNIEXPORT jint JNICALL
Agent_OnAttach(JavaVM *vm, char *args, void *reserved)
{
    (void)reserved;
    JPLISInitializationError initerror = JPLIS_INIT_ERROR_NONE;
    jint result;
    JNIEnv *jni_env = NULL;
    JPLISAgent *agent = NULL;
    char *jarfile = NULL;
    char *options = NULL;
    jarAttribute *attributes = NULL;
    char *agentClass = NULL;
    char *bootClassPath;
    jboolean success;

    result = (*vm)->GetEnv(vm, (void **)&jni_env, JNI_VERSION_1_2);
    /* clang-format off */ /* the assertion prints this text as written */
    jplis_assert(result==JNI_OK);
    /* clang-format on */
    if (result != JNI_OK || jni_env == NULL) {
        /* Without a JNI environment nothing below can run; the attach tool gets the JNI error. */
        return result != JNI_OK ? result : JNI_ERR;
    }

    initerror = createNewJPLISAgent(vm, &agent);
    if (initerror != JPLIS_INIT_ERROR_NONE) {
        /* Nothing was loaded: the attach tool must not see success. */
        return JNI_ERR;
    }

    if (parseArgumentTail(args, &jarfile, &options) != 0) {
        return failedAttach(agent, JNI_ENOMEM);
    }
    if (!convertOptions(&options)) {
        return abandonAttach(agent, JNI_ENOMEM, jarfile, options, NULL);
    }
    printf("parseArgumentTail end , jarfile is %s\n", jarfile);

    attributes = readAttributes(jarfile);
    if (attributes == NULL) {
        printError("Error opening zip file or JAR manifest missing: %s\n", jarfile);
        return abandonAttach(agent, AGENT_ERROR_BADJAR, jarfile, options, NULL);
    }
    printf("parseArgumentTail end , jarfile111111 is %s\n", jarfile);

    char *agentClassAttribute = getAttribute(attributes, "Agent-Class");
    if (agentClassAttribute == NULL) {
        printError("Failed to find Agent-Class manifest attribute from %s\n", jarfile);
        return abandonAttach(agent, AGENT_ERROR_BADJAR, jarfile, options, attributes);
    }
    printf("parseArgumentTail end , jarfile22222 is %s\n", jarfile);

    if (appendClassPath(agent, jarfile) != 0) {
        printError("Unable to add %s to system class path - not supported by system class loader or configuration "
                   "error!\n",
                   jarfile);
        return abandonAttach(agent, AGENT_ERROR_NOTONCP, jarfile, options, attributes);
    }
    printf("parseArgumentTail end , jarfile33333 is %s\n", jarfile);

    agentClass = toModifiedUtf8Copy(agentClassAttribute);
    if (agentClass == NULL) {
        return abandonAttach(agent, JNI_ENOMEM, jarfile, options, attributes);
    }

    bootClassPath = getAttribute(attributes, "Boot-Class-Path");
    if (bootClassPath != NULL) {
        printf("parseArgumentTail end , jarfile4444 is %s, bootClassPath is %s \n", jarfile, bootClassPath);
        appendBootClassPath(agent, jarfile, bootClassPath);
    }

    convertCapabilityAtrributes(attributes, agent);

    success = startInstrumentation(jni_env, agent);
    jplis_assert(success);
    if (success) {
        success = startJavaAgentAttach(agent, jni_env, agentClass, options, agent->mAgentmainCaller);
    }
    if (!success) {
        printError("Agent failed to start!\n");
        result = AGENT_ERROR_STARTFAIL;
    }

    free(jarfile);
    free(options);
    free(agentClass);
    freeAttributes(attributes);
    if (result != JNI_OK) {
        return failedAttach(agent, result);
    }
    fflush(stdout);
    return result;
}

JNIEXPORT void JNICALL
Agent_OnUnload(JavaVM *vm)
{
    (void)vm;
}

int
parseArgumentTail(char *tail, char **name, char **options)
{
    *name = NULL;
    *options = NULL;
    if (tail == NULL) {
        puts("[native][error] parseArgumentTail-->tail is NULL ");
        return 0;
    }
    char *pos = strchr(tail, '=');
    if (pos == NULL) {
        *name = strdup(tail);
        if (*name == NULL) {
            return -1;
        }
    } else {
        size_t len = (size_t)(pos - tail);
        *name = (char *)malloc(len + 1);
        if (*name == NULL) {
            return -1;
        }
        memcpy(*name, tail, len);
        (*name)[len] = '\0';
        *options = strdup(pos + 1);
        if (*options == NULL) {
            free(*name);
            *name = NULL;
            return -1;
        }
    }
    printf("[native] [javaagent param]javaagent params:%s,%s,%s \n", tail, *name, *options);
    return 0;
}

JNIEXPORT jboolean JNICALL
getBooleanAttribute(const jarAttribute *attributes, const char *name)
{
    const char *value = getAttribute(attributes, name);
    return (value != NULL && strcasecmp(value, "true") == 0) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL
convertCapabilityAtrributes(const jarAttribute *attributes, JPLISAgent *agent)
{
    if (getBooleanAttribute(attributes, "Can-Redefine-Classes")) {
        addRedefineClassesCapability(agent);
    }
    if (getBooleanAttribute(attributes, "Can-Retransform-Classes")) {
        retransformableEnvironment(agent);
    }
    if (getBooleanAttribute(attributes, "Can-Set-Native-Method-Prefix")) {
        addNativeMethodPrefixCapability(agent);
    }
    if (getBooleanAttribute(attributes, "Can-Maintain-Original-Method-Order")) {
        addOriginalMethodOrderCapability(agent);
    }
}

int
appendClassPath(JPLISAgent *agent, const char *jarfile)
{
    jvmtiEnv *jvmtienv = agent->mPrimaryEnv.mJVMTIEnv;
    jvmtiError jvmtierr = (*jvmtienv)->AddToSystemClassLoaderSearch(jvmtienv, jarfile);

    if (jvmtierr == JVMTI_ERROR_NONE) {
        return 0;
    }
    if (jvmtierr == JVMTI_ERROR_WRONG_PHASE) {
        return 1;
    }
    jvmtiPhase phase = (jvmtiPhase)0;
    jvmtiError err = (*jvmtienv)->GetPhase(jvmtienv, &phase);
    jplis_assert(err == JVMTI_ERROR_NONE);
    if (err == JVMTI_ERROR_NONE && phase == JVMTI_PHASE_LIVE) {
        if (jvmtierr == JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED) {
            printError("System class loader does not support adding "
                       "JAR file to system class path during the live phase!\n");
        } else {
            printError("Unexpected error (%d) returned by AddToSystemClassLoaderSearch\n", jvmtierr);
        }
        return -1;
    }
    jplis_assert(0);
    return -2;
}

/*
 * Splits a Boot-Class-Path value in place at blanks; answers the entry count and a new array of
 * pointers into the value (null when there are none or growing the array failed).
 */
static int
splitBootClassPath(char *str, char ***result)
{
    char **segments = NULL;
    int count = 0;
    int capacity = 0;
    char *p = str;

    for (;;) {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            break;
        }
        if (count == capacity) {
            char **previous = segments;
            capacity = capacity == 0 ? 4 : capacity * 2;
            segments = (char **)realloc(segments, (size_t)capacity * sizeof(char *));
            /* clang-format off */ /* the assertion prints this text as written */
            jplis_assert(segments != (char**)NULL);
            /* clang-format on */
            if (segments == NULL) {
                free(previous);
                *result = NULL;
                return 0;
            }
        }
        segments[count++] = p;
        while (*p != '\0' && *p != ' ') {
            p++;
        }
        if (*p == ' ') {
            *p++ = '\0';
        }
    }
    *result = segments;
    return count;
}

static int
hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

/*
 * Percent-decodes a path whose escapes were validated (each '%' has two hex digits after it).
 * Answers a new buffer and its length in *decodedLen, or null when out of memory.
 */
static char *
decodePercent(const char *path, int *decodedLen)
{
    size_t len = strlen(path);
    char *decoded = (char *)calloc(len + 1, 1);
    if (decoded == NULL) {
        return NULL;
    }
    const char *s = path;
    char *d = decoded;
    while (*s != '\0') {
        if (*s == '%' && s[1] != '\0' && s[2] != '\0') {
            *d++ = (char)((hexValue(s[1]) << 4) | hexValue(s[2]));
            s += 3;
        } else {
            *d++ = *s++;
        }
    }
    *decodedLen = (int)(d - decoded);
    return decoded;
}

/* step(path), freeing path when step made a new string; null when step ran out of memory. */
static char *
replacePath(char *path, char *(*step)(const char *))
{
    char *next = step(path);
    if (next != path) {
        free(path);
    }
    path = next;
    /* clang-format off */ /* the assertion prints this text as written */
    jplis_assert((void*)path != (void*)NULL);
    /* clang-format on */
    return path;
}

static void
warnIllegalCharacter(const char *entry)
{
    printError("WARNING: illegal character in Boot-Class-Path value: %s\n", entry);
}

void
appendBootClassPath(JPLISAgent *agent, const char *jarfile, char *pathList)
{
    jvmtiEnv *jvmtienv = agent->mPrimaryEnv.mJVMTIEnv;
    char platform[MAXPATHLEN];
    char **paths = NULL;
    int count = splitBootClassPath(pathList, &paths);
    int i;

    for (i = 0; i < count; i++) {
        char *path = strdup(paths[i]);
        /* clang-format off */ /* the assertion prints this text as written */
        jplis_assert(path != (char*)NULL);
        /* clang-format on */
        if (path == NULL) {
            continue;
        }
        char *query = strchr(path, '?');
        if (query != NULL) {
            *query = '\0';
        }
        if (validatePathChars(path) != 0) {
            warnIllegalCharacter(path);
            free(path);
            continue;
        }

        int len = (int)strlen(path);
        if (len > 0 && strchr(path, '%') != NULL) {
            char *decoded = decodePercent(path, &len);
            /* An escaped NUL would silently cut the entry short and add another path. */
            if (decoded != NULL && memchr(decoded, '\0', (size_t)len) != NULL) {
                warnIllegalCharacter(path);
                free(decoded);
                decoded = NULL;
            }
            free(path);
            if (decoded == NULL) {
                continue;
            }
            path = decoded;
        }
        int platformLen = convertUft8ToPlatformString(path, len, platform, MAXPATHLEN);
        free(path);
        if (platformLen < 0) {
            continue;
        }

        path = strdup(platform);
        if (path == NULL) {
            continue;
        }
        path = replacePath(path, fromURIPath);
        if (path == NULL) {
            continue;
        }
        path = replacePath(path, normalize);
        if (path == NULL) {
            continue;
        }

        printf("parseArgumentTail end , jarfile5555 is %s\n", jarfile);
        jvmtiError jvmtierr;
        if (isAbsolute(path)) {
            jvmtierr = (*jvmtienv)->AddToBootstrapClassLoaderSearch(jvmtienv, path);
        } else {
            printf("jarfile is %s, resolved is %s\n", jarfile, jarfile);
            jvmtierr = (*jvmtienv)->AddToBootstrapClassLoaderSearch(jvmtienv, jarfile);
        }
        if (jvmtierr == JVMTI_ERROR_WRONG_PHASE) {
            free(path);
            break;
        }
        if (jvmtierr != JVMTI_ERROR_NONE) {
            printError("WARNING: %s not added to bootstrap class loader search: ", path);
            if (jvmtierr == JVMTI_ERROR_ILLEGAL_ARGUMENT) {
                printError("Illegal argument or not JAR file\n");
            } else {
                printError("Unexpected error: %d\n", jvmtierr);
            }
        }
        free(path);
    }
    free(paths);
}
