#ifndef JVMPROBE_INVOCATIONADAPTER_H
#define JVMPROBE_INVOCATIONADAPTER_H

/*
 * The entries a JVM calls: Agent_OnLoad at start-up (option = agent home directory), Agent_OnAttach
 * on dynamic attach (option = jar path, optionally '=' and the agent's options), Agent_OnUnload.
 */

#include <jni.h>
#include <jvmti.h>

#include "JPLISAgent.h"
#include "JarFacade.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Agent_OnAttach results beyond the JNI codes. */
#define AGENT_ERROR_BADJAR ((jint)100)    /* jar or manifest unreadable, no Agent-Class */
#define AGENT_ERROR_NOTONCP ((jint)101)   /* the jar could not be put on the system class path */
#define AGENT_ERROR_STARTFAIL ((jint)102) /* instrumentation object, handlers or agentmain failed */

#define QV_AGENT_JAR_SUFFIX "/lib/apmAgent.jar"
#define QV_DEFAULT_AGENT_JAR "/opt/halden/JavaAgent/lib/apmAgent.jar"
#define QV_AGENT_CLASS "com.quorvelle.agent.main.QuorvelleAPMInit"

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *tail, void *reserved);
JNIEXPORT jint JNICALL Agent_OnAttach(JavaVM *vm, char *args, void *reserved);
JNIEXPORT void JNICALL Agent_OnUnload(JavaVM *vm);

JNIEXPORT jboolean JNICALL getBooleanAttribute(const jarAttribute *attributes, const char *name);
JNIEXPORT void JNICALL convertCapabilityAtrributes(const jarAttribute *attributes, JPLISAgent *agent);

/* Internal (not exported). */
int parseArgumentTail(char *tail, char **name, char **options);
int appendClassPath(JPLISAgent *agent, const char *jarfile);
void appendBootClassPath(JPLISAgent *agent, const char *jarfile, char *pathList);

#ifdef __cplusplus
}
#endif

#endif
