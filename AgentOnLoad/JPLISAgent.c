/*
 * Connects a Java agent to the VM through a record holding a primary JVMTI environment and, on
 * demand, a second one that can retransform classes. At start-up the record stores the agent's
 * class name and options, and the VMInit event later builds the JDK's instrumentation object and
 * runs the agent; on attach the caller does both steps directly. Class loads reach a hook that
 * finds the record through environment-local storage, calls the Java transform method and hands
 * back new bytes. Capabilities must be added before the instrumentation object is built, because
 * its constructor receives them as flags.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "JPLISAgent.h"
#include "JPLISAssert.h"
#include "JavaExceptions.h"
#include "Reentrancy.h"
#include "Utilities.h"
#include "EncodingSupport_md.h"

/* Handed to the assertion function in makeJavaString as the source name of a failed check. */
#define THIS_FILE "AgentOnLoad/JPLISAgent"

/* The record's first 112 bytes are read by the JDK's natives: keep them exactly where they were. */
_Static_assert(offsetof(JPLISAgent, mJavaVM) == 0, "JPLISAgent layout");
/* The numbers assume 8-byte pointers: the VM pointer fills 0 to 7, and each JPLISEnvironment takes
   24 bytes, so the environments start at 8 and 32 and the next field at 56. A build with 4-byte
   pointers stops here instead of yielding a record laid out differently. */
_Static_assert(offsetof(JPLISAgent, mPrimaryEnv) == 8, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mRetransformerEnv) == 32, "JPLISAgent layout");
/* 48 is 32 + 16: within an environment the flag comes after two pointers, its JVMTI environment
   and its back pointer to the record. */
_Static_assert(offsetof(JPLISAgent, mRetransformerEnv.mRetransforms) == 48, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mInstrumentationImpl) == 56, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mPremainCaller) == 64, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mAgentmainCaller) == 72, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mTransform) == 80, "JPLISAgent layout");
/* The four flags are single bytes at 88 to 91; padding up to 96 then aligns the class name
   pointer. Inserting or widening a flag here would move what follows. */
_Static_assert(offsetof(JPLISAgent, mCanRedefine) == 88, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mRedefineOn) == 89, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mCanSetPrefix) == 90, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mPrefixOn) == 91, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mClassName) == 96, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mOptionText) == 104, "JPLISAgent layout");
_Static_assert(offsetof(JPLISAgent, mReservedForJDK) == 112, "JPLISAgent layout");
_Static_assert(sizeof(JPLISEnvironment) == 24, "JPLISEnvironment layout");

/* Size of the stack buffer that receives a converted jar path in appendToClassLoaderSearch; the
   converter is given it as its limit. */
#define MAXPATHLEN 4096

/* The primary environment, which also serves for allocation and for the reentrancy token. Work
   that needs retransformation takes mRetransformerEnv instead. */
static jvmtiEnv *
jvmti(JPLISAgent *agent)
{
    return agent->mPrimaryEnv.mJVMTIEnv;
}

/* ------------------------------------------------------------------ agent core */

JNIEXPORT JPLISInitializationError JNICALL
createNewJPLISAgent(JavaVM *vm, JPLISAgent **agent_ptr)
{
    /* On success the caller gets a filled record in *agent_ptr; on any failure *agent_ptr stays
       null and whatever was acquired here is given back, so the caller has nothing to clean up. */
    JPLISInitializationError initerror = JPLIS_INIT_ERROR_NONE;
    jvmtiEnv *jvmtienv = NULL;
    jint jnierror;

    *agent_ptr = NULL;
    /* For a JVMTI version, GetEnv makes a new environment at each call rather than returning a
       shared one. This one therefore belongs to the new record and has to be disposed of if the
       set-up fails. */
    jnierror = (*vm)->GetEnv(vm, (void **)&jvmtienv, JVMTI_VERSION_1_1);
    if (jnierror != JNI_OK || jvmtienv == NULL) {
        return JPLIS_INIT_ERROR_CANNOT_CREATE_NATIVE_AGENT;
    }
    JPLISAgent *agent = allocateJPLISAgent(jvmtienv);
    if (agent == NULL) {
        initerror = JPLIS_INIT_ERROR_ALLOCATION_FAILURE;
    } else {
        initerror = initializeJPLISAgent(agent, vm, jvmtienv);
        if (initerror == JPLIS_INIT_ERROR_NONE) {
            *agent_ptr = agent;
        } else {
            /* The record goes before the environment does: deallocate works through jvmtienv,
               which can no longer be used after DisposeEnvironment below. */
            deallocateJPLISAgent(jvmtienv, agent);
        }
    }
    if (initerror != JPLIS_INIT_ERROR_NONE) {
        jvmtiError jvmtierror = (*jvmtienv)->DisposeEnvironment(jvmtienv);
        jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    }
    return initerror;
}

JNIEXPORT JPLISAgent *JNICALL
allocateJPLISAgent(jvmtiEnv *jvmtienv)
{
    /* Zeroed as a whole: the reserve behind the published layout must read as null fields. */
    JPLISAgent *agent = (JPLISAgent *)allocate(jvmtienv, sizeof(JPLISAgent));
    if (agent != NULL) {
        memset(agent, 0, sizeof(JPLISAgent));
    }
    return agent;
}

/* Frees the record alone. Strings stored by recordCommandLineData are separate allocations that
   deallocateCommandLineData gives back. */
JNIEXPORT void JNICALL
deallocateJPLISAgent(jvmtiEnv *jvmtienv, JPLISAgent *agent)
{
    deallocate(jvmtienv, agent);
}

/*
 * Whether a JVMTI call that sets up events succeeded. A VM that has left the phase the call needs
 * (it is shutting down) refuses with JVMTI_ERROR_WRONG_PHASE: no fault, so nothing is asserted;
 * any other refusal is one.
 */
static jboolean
eventSetUpSucceeded(jvmtiError jvmtierror)
{
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return JNI_FALSE;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    /* A wrong phase is quiet but still a failure for the caller: both false answers make
       initializeJPLISAgent and setLivePhaseEventHandlers stop. */
    return jvmtierror == JVMTI_ERROR_NONE;
}

JNIEXPORT JPLISInitializationError JNICALL
initializeJPLISAgent(JPLISAgent *agent, JavaVM *vm, jvmtiEnv *jvmtienv)
{
    /* Fills the record and then decides by phase how the start goes on. In the live phase (attach)
       the record is ready at once; in the OnLoad phase the VMInit event is armed, since no Java
       code can run yet; another phase, or a failed phase query, is a failure. */
    jvmtiError jvmtierror;
    jvmtiPhase phase = (jvmtiPhase)0;

    agent->mJavaVM = vm;
    agent->mPrimaryEnv.mJVMTIEnv = jvmtienv;
    /* The back pointer is how an event handler gets from the environment it was called with to the
       whole record. */
    agent->mPrimaryEnv.mAgent = agent;
    /* The flag travels with each class-load event into the Java transform method, telling it which
       of the two environments the event came from. */
    agent->mPrimaryEnv.mRetransforms = JNI_FALSE;
    agent->mRetransformerEnv.mJVMTIEnv = NULL;
    agent->mRetransformerEnv.mAgent = agent;
    agent->mRetransformerEnv.mRetransforms = JNI_FALSE;
    agent->mInstrumentationImpl = NULL;
    agent->mPremainCaller = NULL;
    agent->mAgentmainCaller = NULL;
    agent->mTransform = NULL;
    /* The mCan flags say what the VM could grant, the mOn flags what has been switched on.
       checkCapabilities below fills the first kind, so it has to run after this reset. */
    agent->mCanRedefine = JNI_FALSE;
    agent->mRedefineOn = JNI_FALSE;
    agent->mCanSetPrefix = JNI_FALSE;
    agent->mPrefixOn = JNI_FALSE;
    agent->mClassName = NULL;
    agent->mOptionText = NULL;
    agent->mTransformTakesModule = JNI_FALSE;

    /* getJPLISEnvironment reads this pointer back in the event handlers, so it must be stored
       before any event is enabled. It points into the record, which therefore must stay at its
       address while the environment lives. */
    jvmtierror = (*jvmtienv)->SetEnvironmentLocalStorage(jvmtienv, &(agent->mPrimaryEnv));
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);

    checkCapabilities(agent);

    jvmtierror = (*jvmtienv)->GetPhase(jvmtienv, &phase);
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    /* VMInit has already been sent by the time an agent attaches, so waiting for it would mean
       waiting forever. Agent_OnAttach calls startInstrumentation itself. */
    if (jvmtierror == JVMTI_ERROR_NONE && phase == JVMTI_PHASE_LIVE) {
        return JPLIS_INIT_ERROR_NONE;
    }
    if (jvmtierror != JVMTI_ERROR_NONE || phase != JVMTI_PHASE_ONLOAD) {
        return JPLIS_INIT_ERROR_FAILURE;
    }

    jvmtiEventCallbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    /* VMInit is the one callback needed until then; setLivePhaseEventHandlers later replaces the
       whole table with one that holds the class-load hook. */
    callbacks.VMInit = &eventHandlerVMInit;
    if (!eventSetUpSucceeded((*jvmtienv)->SetEventCallbacks(jvmtienv, &callbacks, sizeof(callbacks)))) {
        return JPLIS_INIT_ERROR_FAILURE;
    }
    /* Enabled after the callback is in place, so that the event finds its handler. */
    jvmtierror = (*jvmtienv)->SetEventNotificationMode(jvmtienv, JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, NULL);
    return eventSetUpSucceeded(jvmtierror) ? JPLIS_INIT_ERROR_NONE : JPLIS_INIT_ERROR_FAILURE;
}

JNIEXPORT JPLISInitializationError JNICALL
recordCommandLineData(JPLISAgent *agent, const char *agentClass, const char *optionsString)
{
    /* Keeps copies of the class name and options until VMInit, because Agent_OnLoad frees its own
       strings as soon as this returns. A null or empty class name is refused; null options are
       allowed and stay null, while an empty option string is copied as an empty string. */
    char *ourCopyOfAgentClass = NULL;
    char *ourCopyOfOptions = NULL;

    if (agentClass == NULL || *agentClass == '\0') {
        return JPLIS_INIT_ERROR_AGENT_CLASS_NOT_SPECIFIED;
    }
    /* The + 1 takes the terminating NUL along in both the allocation and the copy: a name of 10
       bytes gets 11. */
    size_t classLen = strlen(agentClass);
    ourCopyOfAgentClass = (char *)allocate(jvmti(agent), classLen + 1);
    if (ourCopyOfAgentClass == NULL) {
        return JPLIS_INIT_ERROR_ALLOCATION_FAILURE;
    }
    memcpy(ourCopyOfAgentClass, agentClass, classLen + 1);
    if (optionsString != NULL) {
        size_t optionsLen = strlen(optionsString);
        ourCopyOfOptions = (char *)allocate(jvmti(agent), optionsLen + 1);
        if (ourCopyOfOptions == NULL) {
            /* Without this the class name copy would be lost, since the record does not refer to
               it yet. */
            deallocate(jvmti(agent), ourCopyOfAgentClass);
            return JPLIS_INIT_ERROR_ALLOCATION_FAILURE;
        }
        memcpy(ourCopyOfOptions, optionsString, optionsLen + 1);
    }
    /* Both fields are set together once nothing can fail any more, so a failed call leaves the
       record as it was. */
    agent->mClassName = ourCopyOfAgentClass;
    agent->mOptionText = ourCopyOfOptions;
    return JPLIS_INIT_ERROR_NONE;
}

JNIEXPORT void JNICALL
deallocateCommandLineData(JPLISAgent *agent)
{
    /* Called by processJavaStart once the agent has started. The fields are cleared afterwards, so
       a second call finds nothing to free. */
    if (agent->mClassName != NULL) {
        deallocate(jvmti(agent), agent->mClassName);
    }
    if (agent->mOptionText != NULL) {
        deallocate(jvmti(agent), agent->mOptionText);
    }
    agent->mClassName = NULL;
    agent->mOptionText = NULL;
}

JNIEXPORT void JNICALL
checkCapabilities(JPLISAgent *agent)
{
    /* Records which optional capabilities the VM could grant, without asking for them. The
       manifest decides later whether addRedefineClassesCapability and
       addNativeMethodPrefixCapability request them. */
    jvmtiEnv *jvmtienv = jvmti(agent);
    jvmtiCapabilities potentialCapabilities;
    memset(&potentialCapabilities, 0, sizeof(potentialCapabilities));

    jvmtiError jvmtierror = (*jvmtienv)->GetPotentialCapabilities(jvmtienv, &potentialCapabilities);
    /* Both mCan flags then stay false, and the functions that depend on them return without doing
       anything. */
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    if (jvmtierror != JVMTI_ERROR_NONE) {
        return;
    }
    if (potentialCapabilities.can_redefine_classes == 1) {
        agent->mCanRedefine = JNI_TRUE;
    }
    if (potentialCapabilities.can_set_native_method_prefix == 1) {
        agent->mCanSetPrefix = JNI_TRUE;
    }
}

/* Reads the environment's capabilities, lets `set` switch one on, and adds them. */
static jvmtiError
addCapability(jvmtiEnv *jvmtienv, void (*set)(jvmtiCapabilities *))
{
    /* The result is left to the caller to judge, because callers differ:
       addRedefineClassesCapability accepts JVMTI_ERROR_NOT_AVAILABLE without an assertion, the
       others do not. */
    jvmtiCapabilities desiredCapabilities;
    memset(&desiredCapabilities, 0, sizeof(desiredCapabilities));
    /* Starting from what the environment already holds makes the request the old set plus one bit,
       so capabilities granted by earlier calls are kept in it. */
    jvmtiError jvmtierror = (*jvmtienv)->GetCapabilities(jvmtienv, &desiredCapabilities);
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    set(&desiredCapabilities);
    return (*jvmtienv)->AddCapabilities(jvmtienv, &desiredCapabilities);
}

static void
setRedefine(jvmtiCapabilities *c)
{
    c->can_redefine_classes = 1;
}
static void
setPrefix(jvmtiCapabilities *c)
{
    c->can_set_native_method_prefix = 1;
}
static void
setOriginalOrder(jvmtiCapabilities *c)
{
    c->can_maintain_original_method_order = 1;
}

JNIEXPORT void JNICALL
addRedefineClassesCapability(JPLISAgent *agent)
{
    /* Nothing to do when the VM cannot redefine classes or the capability is already on, so a
       repeated call is harmless to the environment. */
    if (!agent->mCanRedefine || agent->mRedefineOn) {
        return;
    }
    jvmtiError jvmtierror = addCapability(jvmti(agent), setRedefine);
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE || jvmtierror == JVMTI_ERROR_NOT_AVAILABLE);
    if (jvmtierror == JVMTI_ERROR_NONE) {
        /* Set after the VM has agreed. createInstrumentationImpl passes this flag to the Java
           constructor, so the capability has to be requested before startInstrumentation for the
           Java side to hear of it. */
        agent->mRedefineOn = JNI_TRUE;
    }
}

JNIEXPORT void JNICALL
enableNativeMethodPrefixCapability(jvmtiEnv *jvmtienv)
{
    /* Takes an environment rather than the record because capabilities belong to one environment,
       and both of the record's environments may need this one. */
    jvmtiError jvmtierror = addCapability(jvmtienv, setPrefix);
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
}

JNIEXPORT void JNICALL
addNativeMethodPrefixCapability(JPLISAgent *agent)
{
    if (!agent->mCanSetPrefix || agent->mPrefixOn) {
        return;
    }
    enableNativeMethodPrefixCapability(jvmti(agent));
    /* The two orders of set-up meet here. If the retransforming environment exists already, it
       gets the capability now; if it is created later, retransformableEnvironment sees mPrefixOn
       and asks for it then. Either way the manifest attributes may be handled in any order. */
    if (agent->mRetransformerEnv.mJVMTIEnv != NULL) {
        enableNativeMethodPrefixCapability(agent->mRetransformerEnv.mJVMTIEnv);
    }
    agent->mPrefixOn = JNI_TRUE;
}

JNIEXPORT void JNICALL
addOriginalMethodOrderCapability(JPLISAgent *agent)
{
    /* Asks for the primary environment alone and leaves no flag in the record, unlike the redefine
       and prefix capabilities. */
    jvmtiError jvmtierror = addCapability(jvmti(agent), setOriginalOrder);
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
}

JNIEXPORT jvmtiEnv *JNICALL
retransformableEnvironment(JPLISAgent *agent)
{
    /* Creates the second environment on first use and returns the same one afterwards. It is
       called when the manifest asks for retransformation and again by the services that need it,
       which get null if the environment cannot be made. */
    jvmtiEnv *retransformerEnv = NULL;
    jvmtiCapabilities desiredCapabilities;
    jvmtiEventCallbacks callbacks;
    jvmtiError jvmtierror;

    if (agent->mRetransformerEnv.mJVMTIEnv != NULL) {
        return agent->mRetransformerEnv.mJVMTIEnv;
    }
    /* A separate environment keeps retransforming transformers apart from the others: each
       environment gets its own class-load event, switched on and off by itself. */
    jint jnierror = (*agent->mJavaVM)->GetEnv(agent->mJavaVM, (void **)&retransformerEnv, JVMTI_VERSION_1_1);
    if (jnierror != JNI_OK || retransformerEnv == NULL) {
        return NULL;
    }
    memset(&desiredCapabilities, 0, sizeof(desiredCapabilities));
    jvmtierror = (*retransformerEnv)->GetCapabilities(retransformerEnv, &desiredCapabilities);
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    desiredCapabilities.can_retransform_classes = 1;
    /* Carries over a prefix capability that was switched on before this environment existed;
       addNativeMethodPrefixCapability covers the opposite order. */
    if (agent->mPrefixOn) {
        desiredCapabilities.can_set_native_method_prefix = 1;
    }
    jvmtierror = (*retransformerEnv)->AddCapabilities(retransformerEnv, &desiredCapabilities);
    /* The VM may simply not offer retransformation, so a refusal is not asserted. The unused
       environment is disposed of and the record still shows none, so a later call tries again. */
    if (jvmtierror != JVMTI_ERROR_NONE) {
        jvmtierror = (*retransformerEnv)->DisposeEnvironment(retransformerEnv);
        jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
        return NULL;
    }
    memset(&callbacks, 0, sizeof(callbacks));
    /* Installs the handler without enabling the event. Class loads start to arrive here when
       setHasRetransformableTransformers switches the event on. */
    callbacks.ClassFileLoadHook = &eventHandlerClassFileLoadHook;
    jvmtierror = (*retransformerEnv)->SetEventCallbacks(retransformerEnv, &callbacks, sizeof(callbacks));
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    if (jvmtierror != JVMTI_ERROR_NONE) {
        /* Nobody refers to the new environment yet; it would only linger. */
        (*retransformerEnv)->DisposeEnvironment(retransformerEnv);
        return NULL;
    }
    /* From here on isRetransformClassesSupported answers true, and events of this environment are
       passed to Java as retransforming ones. */
    agent->mRetransformerEnv.mRetransforms = JNI_TRUE;
    agent->mRetransformerEnv.mJVMTIEnv = retransformerEnv;
    /* Stores the second environment's own entry, not the primary one, so that the shared hook
       reads the right mRetransforms value. */
    jvmtierror = (*retransformerEnv)->SetEnvironmentLocalStorage(retransformerEnv, &(agent->mRetransformerEnv));
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    return jvmtierror == JVMTI_ERROR_NONE ? retransformerEnv : NULL;
}

JNIEXPORT JPLISEnvironment *JNICALL
getJPLISEnvironment(jvmtiEnv *jvmtienv)
{
    /* The way back from a bare jvmtiEnv, which is all an event handler receives, to the entry that
       initializeJPLISAgent or retransformableEnvironment stored in it. Answers null when the
       lookup fails or nothing was stored, and callers have to test for that. */
    JPLISEnvironment *environment = NULL;
    jvmtiError jvmtierror = (*jvmtienv)->GetEnvironmentLocalStorage(jvmtienv, (void **)&environment);
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    if (jvmtierror != JVMTI_ERROR_NONE) {
        return NULL;
    }
    jplis_assert(environment != NULL);
    if (environment != NULL) {
        /* Catches an entry stored in the wrong environment, which would otherwise send events to
           the other environment's settings. */
        jplis_assert(environment->mJVMTIEnv == jvmtienv);
    }
    return environment;
}

/* ------------------------------------------------------------------ events and start */

JNIEXPORT void JNICALL
eventHandlerVMInit(jvmtiEnv *jvmtienv, JNIEnv *jnienv, jthread thread)
{
    (void)thread;
    /* Finishes the start-up that Agent_OnLoad began, now that Java code can run. A missing record
       or a failed agent start ends the VM, because a program started with -javaagent is not meant
       to run without its agent. */
    jboolean success = JNI_FALSE;
    JPLISEnvironment *environment = getJPLISEnvironment(jvmtienv);
    if (environment != NULL) {
        /* An exception already pending on the thread would get in the way of the JNI calls below,
           so it is set aside here and put back once the agent has started. */
        jthrowable outstandingException = preserveThrowable(jnienv);
        success = processJavaStart(environment->mAgent, jnienv);
        restoreThrowable(jnienv, outstandingException);
    }
    if (environment == NULL || !success) {
        /* FatalError does not flush our buffered progress lines. */
        fflush(stdout);
        abortJVM(jnienv, "processing of -javaagent failed");
    }
}

/* The named module holding the class's package, or null (unnamed module, no package, no answer). */
static jobject
moduleOfLoadedClass(jvmtiEnv *jvmtienv, jobject loader, const char *name)
{
    /* Takes the class name in its internal form, with slashes. For java/util/Map the last slash is
       at offset 9, so the package passed on is java/util, 9 bytes long. */
    char stackBuffer[256];
    if (name == NULL) {
        return NULL;
    }
    const char *lastSlash = strrchr(name, '/');
    if (lastSlash == NULL) {
        return NULL; /* the unnamed package belongs to no named module */
    }
    size_t packageLen = (size_t)(lastSlash - name);
    /* The stack buffer takes packages of up to 255 bytes plus the NUL; a longer one goes to the
       heap, so that class loads normally cost no allocation. */
    char *package = packageLen < sizeof(stackBuffer) ? stackBuffer : (char *)malloc(packageLen + 1);
    if (package == NULL) {
        return NULL;
    }
    memcpy(package, name, packageLen);
    package[packageLen] = '\0';
    jobject module = NULL;
    /* The function pointer is tested first because a VM without module support has no such entry
       to call. Any refusal counts as no named module, and the Java side then receives null. */
    if ((*jvmtienv)->GetNamedModule == NULL ||
        (*jvmtienv)->GetNamedModule(jvmtienv, loader, package, &module) != JVMTI_ERROR_NONE) {
        module = NULL;
    }
    /* Comparing the pointers tells whether the name went to the heap; the stack buffer must not be
       passed to free. */
    if (package != stackBuffer) {
        free(package);
    }
    return module;
}

JNIEXPORT void JNICALL
eventHandlerClassFileLoadHook(jvmtiEnv *jvmtienv, JNIEnv *jnienv, jclass class_being_redefined, jobject loader,
                              const char *name, jobject protectionDomain, jint class_data_len,
                              const unsigned char *class_data, jint *new_class_data_len,
                              unsigned char **new_class_data)
{
    /* Serves both environments. The entry found here supplies the record and tells by
       mRetransforms whether the load came through the retransforming one. */
    JPLISEnvironment *environment = getJPLISEnvironment(jvmtienv);
    /* Leaving the output parameters untouched makes the VM go on with the class bytes it has. */
    if (environment == NULL) {
        return;
    }
    /* Loading can happen while the thread has an exception pending. It is kept away from the
       transformer's JNI calls and restored afterwards, so the loading code sees the same state as
       without an agent. */
    jthrowable outstandingException = preserveThrowable(jnienv);
    transformClassFile(environment->mAgent, jnienv, loader, name, class_being_redefined, protectionDomain,
                       class_data_len, class_data, new_class_data_len, new_class_data, environment->mRetransforms);
    restoreThrowable(jnienv, outstandingException);
}

JNIEXPORT jboolean JNICALL
processJavaStart(JPLISAgent *agent, JNIEnv *jnienv)
{
    /* Runs the start-up steps in order, each one only if those before it succeeded. The false
       answer of any step reaches eventHandlerVMInit, which ends the VM. */
    jboolean result;

    result = initializeFallbackError(jnienv);
    jplis_assert(result);
    if (result) {
        result = startInstrumentation(jnienv, agent);
        jplis_assert(result);
    }
    if (result) {
        /* mPremainCaller is filled by startInstrumentation just above, so the two calls cannot
           change places. */
        result = startJavaAgent(agent, jnienv, agent->mClassName, agent->mOptionText, agent->mPremainCaller);
        jplis_assert(result);
    }
    if (result) {
        /* The strings are no longer needed once the agent has its Java copies. After a failure
           they are kept, as the VM is about to be ended. */
        deallocateCommandLineData(agent);
    }
    return result;
}

/* GetMethodID that answers null, with no exception left pending, when the class has no such method. */
static jmethodID
findMethod(JNIEnv *jnienv, jclass clazz, const char *name, const char *signature)
{
    jmethodID method = (*jnienv)->GetMethodID(jnienv, clazz, name, signature);
    /* A missing method leaves a NoSuchMethodError pending. It must be cleared before
       findMethodInEitherForm can look up the second signature. */
    if (checkForAndClearThrowable(jnienv)) {
        return NULL;
    }
    return method;
}

/*
 * The method `name` of `clazz` in the first of its two forms that exists, or null when neither does;
 * `*secondForm` tells whether it had to be the second.
 */
static jmethodID
findMethodInEitherForm(JNIEnv *jnienv, jclass clazz, const char *name, const char *firstSignature,
                       const char *secondSignature, jboolean *secondForm)
{
    /* Lets one library work with JDKs whose InstrumentationImpl declares the method differently.
       The caller has to remember which form was found, because the arguments it passes must match
       that signature. */
    jmethodID method = findMethod(jnienv, clazz, name, firstSignature);
    *secondForm = JNI_FALSE;
    /* The flag also becomes true when neither form exists, so it means something only if the
       returned method is not null. */
    if (method == NULL) {
        method = findMethod(jnienv, clazz, name, secondSignature);
        *secondForm = JNI_TRUE;
    }
    return method;
}

JNIEXPORT jboolean JNICALL
createInstrumentationImpl(JNIEnv *jnienv, JPLISAgent *agent)
{
    /* Builds the Java instrumentation object and looks up the three methods this code calls on it.
       Each step is skipped once one has failed, and the single exit at the end releases the
       references, so a new step should follow the same errorOutstanding pattern instead of
       returning early. */
    jclass implClass = NULL;
    jboolean errorOutstanding = JNI_FALSE;
    jobject resultImpl = NULL;
    jmethodID premainCallerMethodID = NULL;
    jmethodID agentmainCallerMethodID = NULL;
    jmethodID transformMethodID = NULL;
    jmethodID constructorID = NULL;
    jobject localReference = NULL;
    jboolean constructorTakesWarningFlag = JNI_FALSE;
    jboolean transformTakesModule = JNI_FALSE;

    implClass = (*jnienv)->FindClass(jnienv, JPLIS_INSTRUMENTIMPL_CLASSNAME);
    errorOutstanding = checkForAndClearThrowable(jnienv) || implClass == NULL;
    jplis_assert_msg(!errorOutstanding, "find class on InstrumentationImpl failed");

    if (!errorOutstanding) {
        /* The form named first is the historical one; JDK 21 added the warning flag. */
        constructorID = findMethodInEitherForm(jnienv, implClass, JPLIS_INSTRUMENTIMPL_CONSTRUCTOR_METHODNAME,
                                               JPLIS_INSTRUMENTIMPL_CONSTRUCTOR_METHODSIGNATURE,
                                               JPLIS_INSTRUMENTIMPL_CONSTRUCTOR_METHODSIGNATURE_WARN,
                                               &constructorTakesWarningFlag);
        errorOutstanding = constructorID == NULL;
        jplis_assert_msg(!errorOutstanding, "find constructor on InstrumentationImpl failed");
    }

    if (!errorOutstanding) {
        /* The Java object keeps the record's address as a number and passes it back into the JDK's
           natives. This is why the record's layout is pinned at the top and why the record must
           not be freed while the object is in use. */
        jlong peerReferenceAsScalar = (jlong)(intptr_t)agent;
        if (constructorTakesWarningFlag) {
            /*
             * Never ask for the dynamic-load warning: at start-up none applies, and on attach the VM
             * already warns about the native agent itself. Asking would also make the JDK read the
             * jar path through a record field this library does not keep.
             */
            localReference = (*jnienv)->NewObject(jnienv, implClass, constructorID, peerReferenceAsScalar,
                                                  agent->mRedefineOn, agent->mPrefixOn, JNI_FALSE);
        } else {
            localReference = (*jnienv)->NewObject(jnienv, implClass, constructorID, peerReferenceAsScalar,
                                                  agent->mRedefineOn, agent->mPrefixOn);
        }
        errorOutstanding = checkForAndClearThrowable(jnienv) || localReference == NULL;
        jplis_assert_msg(!errorOutstanding, "call constructor on InstrumentationImpl failed");
    }

    if (!errorOutstanding) {
        /* The local reference ends with this native frame, while the record uses the object later,
           from whichever thread loads a class. A global reference stays valid for both. */
        resultImpl = (*jnienv)->NewGlobalRef(jnienv, localReference);
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert_msg(!errorOutstanding, "copy local ref to global ref");
    }

    if (!errorOutstanding) {
        premainCallerMethodID = findMethod(jnienv, implClass, JPLIS_INSTRUMENTIMPL_PREMAININVOKER_METHODNAME,
                                           JPLIS_INSTRUMENTIMPL_PREMAININVOKER_METHODSIGNATURE);
        errorOutstanding = premainCallerMethodID == NULL;
        jplis_assert_msg(!errorOutstanding, "can't find premain invoker methodID");
    }

    if (!errorOutstanding) {
        agentmainCallerMethodID = findMethod(jnienv, implClass, JPLIS_INSTRUMENTIMPL_AGENTMAININVOKER_METHODNAME,
                                             JPLIS_INSTRUMENTIMPL_AGENTMAININVOKER_METHODSIGNATURE);
        errorOutstanding = agentmainCallerMethodID == NULL;
        jplis_assert_msg(!errorOutstanding, "can't find agentmain invoker methodID");
    }

    if (!errorOutstanding) {
        /* The forms differ in whether the method takes the class's module. transformTakesModule is
           kept in the record, as transformClassFile has to build the argument list to match. */
        transformMethodID =
            findMethodInEitherForm(jnienv, implClass, JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODNAME,
                                   JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODSIGNATURE,
                                   JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODSIGNATURE_MODULE, &transformTakesModule);
        errorOutstanding = transformMethodID == NULL;
        jplis_assert_msg(!errorOutstanding, "can't find transform methodID");
    }

    /* The fields are published together after all lookups have succeeded. A failure leaves the
       record's old values in place and drops the new global reference instead. */
    if (!errorOutstanding) {
        agent->mInstrumentationImpl = resultImpl;
        agent->mPremainCaller = premainCallerMethodID;
        agent->mAgentmainCaller = agentmainCallerMethodID;
        agent->mTransform = transformMethodID;
        agent->mTransformTakesModule = transformTakesModule;
    } else if (resultImpl != NULL) {
        (*jnienv)->DeleteGlobalRef(jnienv, resultImpl);
    }
    if (localReference != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, localReference);
    }
    if (implClass != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, implClass);
    }
    return !errorOutstanding;
}

JNIEXPORT jboolean JNICALL
setLivePhaseEventHandlers(JPLISAgent *agent)
{
    /* Moves the primary environment from waiting for VMInit to watching class loads. The first
       refused call ends the sequence with a false answer. */
    jvmtiEventCallbacks callbacks;
    jvmtiEnv *jvmtienv = jvmti(agent);

    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.ClassFileLoadHook = &eventHandlerClassFileLoadHook;
    /* SetEventCallbacks replaces the whole table, so the VMInit handler is gone after this. On
       start-up this runs inside that very handler, which has been called already. */
    if (!eventSetUpSucceeded((*jvmtienv)->SetEventCallbacks(jvmtienv, &callbacks, sizeof(callbacks)))) {
        return JNI_FALSE;
    }
    if (!eventSetUpSucceeded(
            (*jvmtienv)->SetEventNotificationMode(jvmtienv, JVMTI_DISABLE, JVMTI_EVENT_VM_INIT, NULL))) {
        return JNI_FALSE;
    }
    /* Switched on last: from this moment class loads call into the record, which must already hold
       the instrumentation object and its transform method. */
    return eventSetUpSucceeded(
        (*jvmtienv)->SetEventNotificationMode(jvmtienv, JVMTI_ENABLE, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, NULL));
}

JNIEXPORT jboolean JNICALL
startInstrumentation(JNIEnv *jnienv, JPLISAgent *agent)
{
    /* The order matters: the hook needs the object and method IDs that createInstrumentationImpl
       stores. If that fails, the events are left as they are. */
    return createInstrumentationImpl(jnienv, agent) && setLivePhaseEventHandlers(agent);
}

JNIEXPORT jboolean JNICALL
startJavaAgent(JPLISAgent *agent, JNIEnv *jnienv, const char *classname, const char *optionsString,
               jmethodID agentMainMethod)
{
    /* The start-up variant: it passes three strings, among them the name of the agent's start
       method, and expects the method ID of the premain caller. processJavaStart calls it after
       startInstrumentation has filled the record. */
    jstring classNameObject = NULL;
    jstring methodNameObject = NULL;
    jstring optionsStringObject = NULL;
    jboolean success;

    puts("[native] enter the commandStringIntoJavaStrings success");
    success = commandStringIntoJavaStrings(jnienv, classname, JPLIS_AGENT_START_METHODNAME, optionsString,
                                           &classNameObject, &methodNameObject, &optionsStringObject);
    if (!success) {
        puts("[native] commandStringIntoJavaStrings failed");
        fflush(stdout);
        return JNI_FALSE;
    }
    puts("[native] commandStringIntoJavaStrings success");
    /* The Java agent writes straight to the descriptor; keep our lines ahead of its output. */
    fflush(stdout);
    /* False here means that the agent's method threw; finishAgentCall has by then logged and
       cleared the exception. */
    success = invokeJavaAgentMainMethod(jnienv, agent->mInstrumentationImpl, agentMainMethod, classNameObject,
                                        methodNameObject, optionsStringObject);
    puts(success ? "[native] execute agentmain success" : "[native] execute agentmain failed");
    fflush(stdout);
    return success;
}

JNIEXPORT jboolean JNICALL
startJavaAgentAttach(JPLISAgent *agent, JNIEnv *jnienv, const char *classname, const char *optionsString,
                     jmethodID agentMainMethod)
{
    /* The attach variant, which passes no method name because the caller method on the attach path
       takes just the class name and the options. startInstrumentation must have succeeded first,
       as the object and the method ID come from it. */
    jstring classNameObject = NULL;
    jstring optionsStringObject = NULL;

    jboolean success = commandStringIntoJavaStringsAttach(jnienv, classname, optionsString, &classNameObject,
                                                          &optionsStringObject);
    if (success) {
        fflush(stdout);
        success = invokeJavaAgentMainMethodAttach(jnienv, agent->mInstrumentationImpl, agentMainMethod,
                                                  classNameObject, optionsStringObject);
    }
    return success;
}

/* NewStringUTF with the exception check the start path asks for; null text gives a null string. */
static jboolean
makeJavaString(JNIEnv *jnienv, const char *text, jstring *out, const char *failureMessage)
{
    *out = NULL;
    /* Options may be absent, and the agent then receives a Java null rather than an empty string.
       Text that is present must be in modified UTF-8, which the callers in the invocation adapter
       have already produced. */
    if (text == NULL) {
        return JNI_TRUE;
    }
    *out = (*jnienv)->NewStringUTF(jnienv, text);
    jboolean errorOutstanding = checkForAndClearThrowable(jnienv);
    /* The function is called directly, with the message of the caller, so that a failure says
       which of the strings could not be made. */
    JPLISAssertConditionWithMessage((jboolean)!errorOutstanding, "!errorOutstanding", failureMessage, THIS_FILE,
                                    __LINE__);
    return !errorOutstanding;
}

JNIEXPORT jboolean JNICALL
commandStringIntoJavaStrings(JNIEnv *jnienv, const char *classname, const char *methodname,
                             const char *optionsString, jstring *outputClassname, jstring *outputMethodname,
                             jstring *outputOptionsString)
{
    /* Creates the strings one after the other and stops at the first failure. The results go to
       the caller's variables only if all of them succeeded, so after a false answer the outputs
       are unchanged. */
    jstring classnameJavaString = NULL;
    jstring methodnameJavaString = NULL;
    jstring optionsJavaString = NULL;
    jboolean success =
        makeJavaString(jnienv, classname, &classnameJavaString, "can't create class name java string");
    if (success) {
        success =
            makeJavaString(jnienv, methodname, &methodnameJavaString, "can't create method name java string");
    }
    if (success) {
        success = makeJavaString(jnienv, optionsString, &optionsJavaString, "can't create options java string");
    }
    if (success) {
        *outputClassname = classnameJavaString;
        *outputMethodname = methodnameJavaString;
        *outputOptionsString = optionsJavaString;
    }
    return success;
}

JNIEXPORT jboolean JNICALL
commandStringIntoJavaStringsAttach(JNIEnv *jnienv, const char *classname, const char *optionsString,
                                   jstring *outputClassname, jstring *outputOptionsString)
{
    /* Same contract as commandStringIntoJavaStrings, without the method name. */
    jstring classnameJavaString = NULL;
    jstring optionsJavaString = NULL;
    jboolean success =
        makeJavaString(jnienv, classname, &classnameJavaString, "can't create class name java string");
    if (success) {
        success = makeJavaString(jnienv, optionsString, &optionsJavaString, "can't create options java string");
    }
    if (success) {
        *outputClassname = classnameJavaString;
        *outputOptionsString = optionsJavaString;
    }
    return success;
}

/* Describes and clears what the agent's entry method threw; answers whether it ran cleanly. */
static jboolean
finishAgentCall(JNIEnv *jnienv)
{
    /* The exception is logged while it is still pending and cleared afterwards. Left pending, it
       would disturb the JNI calls that follow and show up in code that has nothing to do with the
       agent. */
    jboolean errorOutstanding = checkForThrowable(jnienv);
    if (errorOutstanding) {
        logThrowable(jnienv);
    }
    checkForAndClearThrowable(jnienv);
    return !errorOutstanding;
}

JNIEXPORT jboolean JNICALL
invokeJavaAgentMainMethod(JNIEnv *jnienv, jobject instrumentationImpl, jmethodID mainCallingMethod,
                          jstring className, jstring methodName, jstring optionsString)
{
    jplis_assert(mainCallingMethod != NULL);
    if (mainCallingMethod == NULL) {
        return JNI_TRUE;
    }
    (*jnienv)->CallVoidMethod(jnienv, instrumentationImpl, mainCallingMethod, className, methodName,
                              optionsString);
    /* On start-up a false answer passes through startJavaAgent and processJavaStart and ends the
       VM. */
    return finishAgentCall(jnienv);
}

JNIEXPORT jboolean JNICALL
invokeJavaAgentMainMethodAttach(JNIEnv *jnienv, jobject instrumentationImpl, jmethodID mainCallingMethod,
                                jstring className, jstring optionsString)
{
    jplis_assert(mainCallingMethod != NULL);
    if (mainCallingMethod == NULL) {
        return JNI_TRUE;
    }
    (*jnienv)->CallVoidMethod(jnienv, instrumentationImpl, mainCallingMethod, className, optionsString);
    /* On attach a false answer makes Agent_OnAttach report AGENT_ERROR_STARTFAIL; the application
       keeps running. */
    return finishAgentCall(jnienv);
}

JNIEXPORT void JNICALL
transformClassFile(JPLISAgent *agent, JNIEnv *jnienv, jobject loaderObject, const char *name,
                   jclass classBeingRedefined, jobject protectionDomain, jint class_data_len,
                   const unsigned char *class_data, jint *new_class_data_len, unsigned char **new_class_data,
                   jboolean is_retransformer)
{
    /* Copies the class bytes into a Java array, calls the Java transform method and, if that
       returns an array, copies it into memory for the VM. Any failure is cleared and the output
       parameters stay untouched, so the class loads with its existing bytes. */
    jboolean errorOutstanding = JNI_FALSE;
    jstring classNameStringObject = NULL;
    jarray classFileBufferObject = NULL;
    jbyteArray transformedBufferObject = NULL;
    jobject moduleObject = NULL;
    /* The primary environment is used even for events of the retransforming one. Both hooks
       therefore share one reentrancy token, and a load that starts inside either is recognised. */
    jvmtiEnv *jvmtienv = jvmti(agent);

    /* A transformer may itself load classes, which calls this hook again. Without the token that
       could recurse without end; when it is refused, the class passes through unchanged and there
       is nothing to release. */
    if (!tryToAcquireReentrancyToken(jvmtienv, NULL)) {
        return;
    }

    /* The VM may report a class without a name. The Java method then gets null, and this is not an
       error. */
    if (name != NULL) {
        classNameStringObject = (*jnienv)->NewStringUTF(jnienv, name);
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert_msg(!errorOutstanding, "can't create name string");
    }
    if (!errorOutstanding) {
        /* The transformer works on a copy, because class_data belongs to the VM and must not be
           changed or kept. */
        classFileBufferObject = (*jnienv)->NewByteArray(jnienv, class_data_len);
        errorOutstanding = checkForAndClearThrowable(jnienv) || classFileBufferObject == NULL;
        jplis_assert_msg(!errorOutstanding, "can't create byte arrau");
    }
    if (!errorOutstanding) {
        (*jnienv)->SetByteArrayRegion(jnienv, classFileBufferObject, 0, class_data_len, (const jbyte *)class_data);
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert_msg(!errorOutstanding, "can't set byte array region");
    }
    if (!errorOutstanding) {
        jplis_assert(agent->mInstrumentationImpl != NULL);
        jplis_assert(agent->mTransform != NULL);
        /* Tested again after the assertions, so that a missing object or method leads to an
           untransformed class and not to a JNI call on null. */
        if (agent->mInstrumentationImpl == NULL || agent->mTransform == NULL) {
            errorOutstanding = JNI_TRUE;
        }
    }
    if (!errorOutstanding) {
        /* The arguments are variadic, so the compiler cannot check them against the Java
           signature. They have to follow the form that createInstrumentationImpl found, with the
           module as an extra first argument in one of them. */
        if (agent->mTransformTakesModule) {
            moduleObject = moduleOfLoadedClass(jvmtienv, loaderObject, name);
            transformedBufferObject =
                (*jnienv)->CallObjectMethod(jnienv, agent->mInstrumentationImpl, agent->mTransform, moduleObject,
                                            loaderObject, classNameStringObject, classBeingRedefined,
                                            protectionDomain, classFileBufferObject, is_retransformer);
        } else {
            transformedBufferObject = (*jnienv)->CallObjectMethod(
                jnienv, agent->mInstrumentationImpl, agent->mTransform, loaderObject, classNameStringObject,
                classBeingRedefined, protectionDomain, classFileBufferObject, is_retransformer);
        }
        /* An exception from a transformer is dropped after the assertion, so it does not make the
           class load itself fail. */
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert_msg(!errorOutstanding, "transform method call failed");
    }
    /* A null array is the Java side's way of saying that no transformer changed the class; there
       is nothing to copy then. */
    if (!errorOutstanding && transformedBufferObject != NULL) {
        jsize transformedBufferSize = (*jnienv)->GetArrayLength(jnienv, transformedBufferObject);
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert_msg(!errorOutstanding, "can't get array length");
        if (!errorOutstanding) {
            unsigned char *resultBuffer = NULL;
            /* The VM takes over this buffer and frees it, so JVMTI requires that it come from
               Allocate; malloc memory would not do. */
            jvmtiError jvmtierror = (*jvmtienv)->Allocate(jvmtienv, transformedBufferSize, &resultBuffer);
            errorOutstanding = jvmtierror != JVMTI_ERROR_NONE;
            jplis_assert_msg(jvmtierror == JVMTI_ERROR_NONE, "can't allocate result buffer");
            if (!errorOutstanding) {
                (*jnienv)->GetByteArrayRegion(jnienv, transformedBufferObject, 0, transformedBufferSize,
                                              (jbyte *)resultBuffer);
                errorOutstanding = checkForAndClearThrowable(jnienv);
                jplis_assert_msg(!errorOutstanding, "can't get byte array region");
                if (errorOutstanding) {
                    /* The buffer has not been handed to the VM on this path, so it is still ours
                       to free. The outputs below are written only after the copy is complete. */
                    deallocate(jvmtienv, resultBuffer);
                } else {
                    *new_class_data_len = transformedBufferSize;
                    *new_class_data = resultBuffer;
                }
            }
        }
    }

    /* One event handler frame may see many loads (a transformer loading classes): free as we go. */
    if (moduleObject != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, moduleObject);
    }
    if (transformedBufferObject != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, transformedBufferObject);
    }
    if (classFileBufferObject != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, classFileBufferObject);
    }
    if (classNameStringObject != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, classNameStringObject);
    }
    /* Reached on all paths once the token has been acquired, which is why the steps above set
       errorOutstanding instead of returning. A return in between would keep the token and switch
       off transformation for later loads that need it. */
    releaseReentrancyToken(jvmtienv, NULL);
}

/* ------------------------------------------------------------------ instrumentation services */

JNIEXPORT jboolean JNICALL
isModifiableClass(JNIEnv *jnienv, JPLISAgent *agent, jclass clazz)
{
    (void)jnienv;
    /* Starts as false, so a refused query answers that the class cannot be modified. */
    jboolean is_modifiable = JNI_FALSE;
    jvmtiEnv *jvmtienv = jvmti(agent);
    jvmtiError jvmtierror = (*jvmtienv)->IsModifiableClass(jvmtienv, clazz, &is_modifiable);
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return JNI_FALSE;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    return is_modifiable;
}

JNIEXPORT jboolean JNICALL
isRetransformClassesSupported(JNIEnv *jnienv, JPLISAgent *agent)
{
    (void)jnienv;
    /* True once retransformableEnvironment has set up the second environment, which normally
       happens when the manifest asks for Can-Retransform-Classes. */
    return agent->mRetransformerEnv.mRetransforms;
}

JNIEXPORT void JNICALL
setHasRetransformableTransformers(JNIEnv *jnienv, JPLISAgent *agent, jboolean has)
{
    (void)jnienv;
    /* Turns the class-load event of the second environment on while Java has retransforming
       transformers and off when the last one goes, so the VM does not call into Java for nothing.
       The event of the primary environment is not affected. */
    jvmtiEnv *retransformerEnv = retransformableEnvironment(agent);
    jplis_assert(retransformerEnv != NULL);
    if (retransformerEnv == NULL) {
        return;
    }
    jvmtiError jvmtierror = (*retransformerEnv)
                                ->SetEventNotificationMode(retransformerEnv, has ? JVMTI_ENABLE : JVMTI_DISABLE,
                                                           JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, NULL);
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
}

JNIEXPORT void JNICALL
retransformClasses(JNIEnv *jnienv, JPLISAgent *agent, jobjectArray classes)
{
    /* Failures take two routes. Those found here set errorCode, which becomes a Java exception at
       the end; an exception raised by JNI stays pending with errorCode still JVMTI_ERROR_NONE, so
       no second one is thrown over it. Both then go through the same mapper. */
    jvmtiEnv *retransformerEnv = retransformableEnvironment(agent);
    jboolean errorOccurred = JNI_FALSE;
    jvmtiError errorCode = JVMTI_ERROR_NONE;
    jsize numClasses = 0;
    jclass *classArray = NULL;

    if (retransformerEnv == NULL) {
        jplis_assert(retransformerEnv != NULL);
        errorOccurred = JNI_TRUE;
        errorCode = JVMTI_ERROR_MUST_POSSESS_CAPABILITY;
    }
    if (!errorOccurred && classes == NULL) {
        jplis_assert(classes != NULL);
        errorOccurred = JNI_TRUE;
        errorCode = JVMTI_ERROR_NULL_POINTER;
    }
    if (!errorOccurred) {
        numClasses = (*jnienv)->GetArrayLength(jnienv, classes);
        errorOccurred = checkForThrowable(jnienv);
        jplis_assert(!errorOccurred);
        /* An empty array is refused with the same code as a null one, before a zero-byte
           allocation could be attempted. */
        if (!errorOccurred && numClasses == 0) {
            jplis_assert(numClasses != 0);
            errorOccurred = JNI_TRUE;
            errorCode = JVMTI_ERROR_NULL_POINTER;
        }
    }
    if (!errorOccurred) {
        classArray = (jclass *)allocate(retransformerEnv, (size_t)numClasses * sizeof(jclass));
        if (classArray == NULL) {
            errorOccurred = JNI_TRUE;
            errorCode = JVMTI_ERROR_OUT_OF_MEMORY;
        }
    }
    if (!errorOccurred) {
        jint index;
        for (index = 0; index < numClasses; index++) {
            classArray[index] = (*jnienv)->GetObjectArrayElement(jnienv, classes, index);
            errorOccurred = checkForThrowable(jnienv);
            if (errorOccurred) {
                break;
            }
            /* One null element rejects the whole request: no class is retransformed, because the
               VM is called after the loop with a complete list. */
            if (classArray[index] == NULL) {
                jplis_assert(classArray[index] != NULL);
                errorOccurred = JNI_TRUE;
                errorCode = JVMTI_ERROR_NULL_POINTER;
                break;
            }
        }
        if (!errorOccurred) {
            errorCode = (*retransformerEnv)->RetransformClasses(retransformerEnv, numClasses, classArray);
            errorOccurred = errorCode != JVMTI_ERROR_NONE;
        }
        /* Frees just the list; it is reached after a break in the loop as well. The class
           references in it are local ones that end with the native frame. */
        deallocate(retransformerEnv, classArray);
    }
    /* An error code means that no JNI exception is pending yet, so throwing here does not replace
       one. */
    if (errorCode != JVMTI_ERROR_NONE) {
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, errorCode);
    }
    mapThrownThrowableIfNecessary(jnienv, redefineClassMapper);
}

JNIEXPORT void JNICALL
redefineClasses(JNIEnv *jnienv, JPLISAgent *agent, jobjectArray classDefinitions)
{
    /* Turns an array of ClassDefinition objects into JVMTI's own structures and redefines all
       classes in one call. Exceptions raised on the way are left pending and mapped at the end for
       the Java caller, and the pinned class bytes are released whether or not the redefinition
       succeeded. */
    jvmtiEnv *jvmtienv = jvmti(agent);
    jboolean errorOccurred = JNI_FALSE;
    jclass classDefClass = NULL;
    jmethodID getDefinitionClassMethodID = NULL;
    jmethodID getDefinitionClassFileMethodID = NULL;
    jvmtiClassDefinition *classDefs = NULL;
    jbyteArray *targetFiles = NULL;
    jsize numDefs = 0;

    jplis_assert(classDefinitions != NULL);
    if (classDefinitions == NULL) {
        /* The JDK always passes an array; a direct caller gets the JDK's answer to a null one. */
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, JVMTI_ERROR_NULL_POINTER);
        mapThrownThrowableIfNecessary(jnienv, redefineClassMapper);
        return;
    }
    numDefs = (*jnienv)->GetArrayLength(jnienv, classDefinitions);
    errorOccurred = checkForThrowable(jnienv);
    jplis_assert(!errorOccurred);
    if (!errorOccurred) {
        jplis_assert(numDefs > 0);
        if (numDefs <= 0) {
            errorOccurred = JNI_TRUE; /* nothing to redefine */
        }
    }
    if (!errorOccurred) {
        classDefClass = (*jnienv)->FindClass(jnienv, "java/lang/instrument/ClassDefinition");
        errorOccurred = checkForThrowable(jnienv);
        jplis_assert(!errorOccurred);
    }
    if (!errorOccurred) {
        /* The values are read through the public getters of ClassDefinition, so the code does not
           depend on its private fields. */
        getDefinitionClassMethodID =
            (*jnienv)->GetMethodID(jnienv, classDefClass, "getDefinitionClass", "()Ljava/lang/Class;");
        errorOccurred = checkForThrowable(jnienv);
        jplis_assert(!errorOccurred);
    }
    if (!errorOccurred) {
        getDefinitionClassFileMethodID =
            (*jnienv)->GetMethodID(jnienv, classDefClass, "getDefinitionClassFile", "()[B");
        errorOccurred = checkForThrowable(jnienv);
        jplis_assert(!errorOccurred);
    }
    if (!errorOccurred) {
        classDefs = (jvmtiClassDefinition *)allocate(jvmtienv, (size_t)numDefs * sizeof(jvmtiClassDefinition));
        errorOccurred = classDefs == NULL;
        jplis_assert(!errorOccurred);
        if (errorOccurred) {
            createAndThrowThrowableFromJVMTIErrorCode(jnienv, JVMTI_ERROR_OUT_OF_MEMORY);
        } else {
            /* Remembers the Java array behind each byte pointer, because ReleaseByteArrayElements
               needs both. */
            targetFiles = (jbyteArray *)allocate(jvmtienv, (size_t)numDefs * sizeof(jbyteArray));
            errorOccurred = targetFiles == NULL;
            jplis_assert(!errorOccurred);
            if (errorOccurred) {
                /* The release code further down is skipped when errorOccurred is set here, so the
                   first allocation has to be freed at once. */
                deallocate(jvmtienv, classDefs);
                classDefs = NULL;
                createAndThrowThrowableFromJVMTIErrorCode(jnienv, JVMTI_ERROR_OUT_OF_MEMORY);
            }
        }
    }
    if (!errorOccurred) {
        jint i;
        /* The zeros tell the release loop which entries were pinned. With three definitions and an
           exception while reading the second, entry 0 is released and entries 1 and 2 are passed
           over because their class_bytes are still null. */
        memset(classDefs, 0, (size_t)numDefs * sizeof(jvmtiClassDefinition));
        memset(targetFiles, 0, (size_t)numDefs * sizeof(jbyteArray));
        for (i = 0; i < numDefs; i++) {
            jobject classDef = (*jnienv)->GetObjectArrayElement(jnienv, classDefinitions, i);
            errorOccurred = checkForThrowable(jnienv);
            jplis_assert(!errorOccurred);
            if (errorOccurred) {
                break;
            }
            classDefs[i].klass = (jclass)(*jnienv)->CallObjectMethod(jnienv, classDef, getDefinitionClassMethodID);
            errorOccurred = checkForThrowable(jnienv);
            jplis_assert(!errorOccurred);
            if (errorOccurred) {
                break;
            }
            targetFiles[i] =
                (jbyteArray)(*jnienv)->CallObjectMethod(jnienv, classDef, getDefinitionClassFileMethodID);
            errorOccurred = checkForThrowable(jnienv);
            jplis_assert(!errorOccurred);
            if (errorOccurred) {
                break;
            }
            classDefs[i].class_byte_count = (*jnienv)->GetArrayLength(jnienv, targetFiles[i]);
            errorOccurred = checkForThrowable(jnienv);
            jplis_assert(!errorOccurred);
            if (errorOccurred) {
                break;
            }
            classDefs[i].class_bytes =
                (unsigned char *)(*jnienv)->GetByteArrayElements(jnienv, targetFiles[i], NULL);
            errorOccurred = checkForThrowable(jnienv);
            jplis_assert(!errorOccurred);
            if (errorOccurred) {
                break;
            }
        }
        if (!errorOccurred) {
            jvmtiError errorCode = (*jvmtienv)->RedefineClasses(jvmtienv, numDefs, classDefs);
            /* A wrong phase means that the VM is going down; the call then returns without an
               exception and without having redefined anything. */
            if (errorCode != JVMTI_ERROR_NONE && errorCode != JVMTI_ERROR_WRONG_PHASE) {
                errorOccurred = JNI_TRUE;
                createAndThrowThrowableFromJVMTIErrorCode(jnienv, errorCode);
            }
        }
        /* Release every pinned array; only the first release that fails is worth reporting. */
        for (i = 0; i < numDefs; i++) {
            /* Entries that the loop did not reach, or failed on, still hold null and have nothing
               to release. The test does not depend on where the loop stopped. */
            if (classDefs[i].class_bytes != NULL) {
                (*jnienv)->ReleaseByteArrayElements(jnienv, targetFiles[i], (jbyte *)classDefs[i].class_bytes, 0);
                if (!errorOccurred) {
                    errorOccurred = checkForThrowable(jnienv);
                    jplis_assert(!errorOccurred);
                }
            }
        }
        deallocate(jvmtienv, targetFiles);
        deallocate(jvmtienv, classDefs);
    }
    mapThrownThrowableIfNecessary(jnienv, redefineClassMapper);
}

JNIEXPORT jvmtiError JNICALL
getAllLoadedClassesClassListFetcher(jvmtiEnv *jvmtienv, jobject classLoader, jint *classCount, jclass **classes)
{
    (void)classLoader;
    /* The loader is ignored; the parameter exists so that both fetchers fit the ClassListFetcher
       type that commonGetClassList calls. */
    return (*jvmtienv)->GetLoadedClasses(jvmtienv, classCount, classes);
}

JNIEXPORT jvmtiError JNICALL
getInitiatedClassesClassListFetcher(jvmtiEnv *jvmtienv, jobject classLoader, jint *classCount, jclass **classes)
{
    /* Lists the classes for which this loader is recorded as an initiating loader, which includes
       classes that another loader defined on its behalf. */
    return (*jvmtienv)->GetClassLoaderClasses(jvmtienv, classLoader, classCount, classes);
}

JNIEXPORT jobjectArray JNICALL
getObjectArrayFromClasses(JNIEnv *jnienv, jclass *classes, jint classCount)
{
    /* Copies the JVMTI list into a Java Class array. On failure it answers null and leaves the
       exception pending, so that commonGetClassList can pass it on; the list itself stays the
       caller's to free. */
    jclass classArrayClass = (*jnienv)->FindClass(jnienv, "java/lang/Class");
    if (checkForThrowable(jnienv)) {
        return NULL;
    }
    jplis_assert_msg(classArrayClass != NULL, "FindClass returned null class");
    if (classArrayClass == NULL) {
        return NULL;
    }
    jobjectArray localArray = (*jnienv)->NewObjectArray(jnienv, classCount, classArrayClass, NULL);
    if (checkForThrowable(jnienv)) {
        return NULL;
    }
    jplis_assert_msg(localArray != NULL, "NewObjectArray returned null array");
    if (localArray == NULL) {
        return NULL;
    }
    jint classIndex;
    for (classIndex = 0; classIndex < classCount; classIndex++) {
        (*jnienv)->SetObjectArrayElement(jnienv, localArray, classIndex, classes[classIndex]);
        if (checkForThrowable(jnienv)) {
            return NULL;
        }
    }
    return localArray;
}

JNIEXPORT jobjectArray JNICALL
commonGetClassList(JNIEnv *jnienv, JPLISAgent *agent, jobject classLoader, ClassListFetcher fetcher)
{
    /* The common part of both class queries: the fetcher chooses the list, this function turns it
       into a Java array and cleans up. The fetcher hands over an allocated list of local
       references, and both the list and the references have to be given back here. */
    jvmtiEnv *jvmtienv = jvmti(agent);
    jint classCount = 0;
    jclass *classes = NULL;
    jobjectArray localArray = NULL;
    jboolean errorOccurred;

    jvmtiError jvmtierror = fetcher(jvmtienv, classLoader, &classCount, &classes);
    /* No exception is raised when the VM is past the phase for this query, so the Java caller has
       to expect null. */
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return NULL;
    }
    errorOccurred = jvmtierror != JVMTI_ERROR_NONE;
    jplis_assert(!errorOccurred);
    if (errorOccurred) {
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, jvmtierror);
    } else {
        localArray = getObjectArrayFromClasses(jnienv, classes, classCount);
        errorOccurred = checkForThrowable(jnienv);
        jplis_assert(!errorOccurred);
        /* The array holds them now; a loaded-class list can be long for one local frame. */
        jint i;
        /* DeleteLocalRef is among the JNI calls allowed with an exception pending, so this
           clean-up also works after a failed conversion. */
        for (i = 0; i < classCount; i++) {
            if (classes[i] != NULL) {
                (*jnienv)->DeleteLocalRef(jnienv, classes[i]);
            }
        }
        if (classes != NULL) {
            deallocate(jvmtienv, classes);
        }
    }
    mapThrownThrowableIfNecessary(jnienv, mapAllCheckedToInternalErrorMapper);
    return localArray;
}

JNIEXPORT jobjectArray JNICALL
getAllLoadedClasses(JNIEnv *jnienv, JPLISAgent *agent)
{
    /* The null loader is a filler that this fetcher does not look at. */
    return commonGetClassList(jnienv, agent, NULL, getAllLoadedClassesClassListFetcher);
}

JNIEXPORT jobjectArray JNICALL
getInitiatedClasses(JNIEnv *jnienv, JPLISAgent *agent, jobject classLoader)
{
    return commonGetClassList(jnienv, agent, classLoader, getInitiatedClassesClassListFetcher);
}

JNIEXPORT jlong JNICALL
getObjectSize(JNIEnv *jnienv, JPLISAgent *agent, jobject objectToSize)
{
    /* Answers the size in bytes, 0 when the VM is in the wrong phase, or -1 together with a
       pending exception for another error. */
    jvmtiEnv *jvmtienv = jvmti(agent);
    jlong objectSize = -1;
    jvmtiError jvmtierror = (*jvmtienv)->GetObjectSize(jvmtienv, objectToSize, &objectSize);
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return 0;
    }
    jplis_assert(jvmtierror == JVMTI_ERROR_NONE);
    if (jvmtierror != JVMTI_ERROR_NONE) {
        objectSize = -1;
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, jvmtierror);
    }
    mapThrownThrowableIfNecessary(jnienv, mapAllCheckedToInternalErrorMapper);
    return objectSize;
}

JNIEXPORT void JNICALL
appendToClassLoaderSearch(JNIEnv *jnienv, JPLISAgent *agent, jstring jarFile, jboolean isBootLoader)
{
    /* Converts the Java path to the platform's encoding and adds the jar to the bootstrap or the
       system search path. The UTF characters taken from the string are released on each path after
       they were obtained, before JVMTI is called. */
    jvmtiEnv *jvmtienv = jvmti(agent);
    char platform[MAXPATHLEN];
    jboolean isCopy;

    if (jarFile == NULL) {
        /* The JDK never passes null; a direct caller gets an exception instead of a crash. */
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, JVMTI_ERROR_NULL_POINTER);
        mapThrownThrowableIfNecessary(jnienv, mapAllCheckedToInternalErrorMapper);
        return;
    }
    /* The length is in bytes of modified UTF-8, which the converter needs, and not in characters:
       a path with one é is a byte longer than its character count. */
    jsize utf8Len = (*jnienv)->GetStringUTFLength(jnienv, jarFile);
    if (checkForAndClearThrowable(jnienv)) {
        goto done;
    }
    const char *utf8Chars = (*jnienv)->GetStringUTFChars(jnienv, jarFile, &isCopy);
    if (checkForAndClearThrowable(jnienv) || utf8Chars == NULL) {
        goto done;
    }
    int platformLen = convertUft8ToPlatformString(utf8Chars, utf8Len, platform, MAXPATHLEN);
    /* A negative answer means that no usable path was produced, for instance for want of room in
       the buffer, so JVMTI is not called. */
    if (platformLen < 0) {
        (*jnienv)->ReleaseStringUTFChars(jnienv, jarFile, utf8Chars);
        createAndThrowInternalError(jnienv);
        return;
    }
    (*jnienv)->ReleaseStringUTFChars(jnienv, jarFile, utf8Chars);
    if (checkForAndClearThrowable(jnienv)) {
        goto done;
    }
    jvmtiError jvmtierror = isBootLoader ? (*jvmtienv)->AddToBootstrapClassLoaderSearch(jvmtienv, platform)
                                         : (*jvmtienv)->AddToSystemClassLoaderSearch(jvmtienv, platform);
    /* Refused because of the phase, for instance during shutdown: the jar is not added and Java
       sees no exception. */
    if (jvmtierror == JVMTI_ERROR_WRONG_PHASE) {
        return;
    }
    if (jvmtierror != JVMTI_ERROR_NONE) {
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, jvmtierror);
    }
done:
    mapThrownThrowableIfNecessary(jnienv, mapAllCheckedToInternalErrorMapper);
}

JNIEXPORT void JNICALL
setNativeMethodPrefixes(JNIEnv *jnienv, JPLISAgent *agent, jobjectArray prefixArray, jboolean isRetransformable)
{
    /* Each environment has its own prefixes, so retransforming transformers set theirs on the
       second one. That one is not created here; if it does not exist, the assertion reports it and
       the call ends without effect. */
    jvmtiEnv *jvmtienv = isRetransformable ? agent->mRetransformerEnv.mJVMTIEnv : jvmti(agent);
    const char **prefixes = NULL;
    jstring *originForRelease = NULL;
    jint inx = 0;
    jboolean errorOccurred;
    jsize arraySize;

    jplis_assert(prefixArray != NULL);
    jplis_assert(jvmtienv != NULL);
    if (prefixArray == NULL || jvmtienv == NULL) {
        return;
    }
    arraySize = (*jnienv)->GetArrayLength(jnienv, prefixArray);
    errorOccurred = checkForThrowable(jnienv);
    jplis_assert(!errorOccurred);
    if (errorOccurred) {
        return;
    }
    /* At least one slot: JVMTI answers null for a zero-byte request, and zero prefixes is a valid call. */
    size_t slots = arraySize > 0 ? (size_t)arraySize : 1;
    /* Two parallel lists: the characters for JVMTI and, at the same index, the Java string they
       came from, which is needed to release them. */
    prefixes = (const char **)allocate(jvmtienv, slots * sizeof(char *));
    originForRelease = (jstring *)allocate(jvmtienv, slots * sizeof(jstring));
    if (prefixes == NULL || originForRelease == NULL) {
        createAndThrowThrowableFromJVMTIErrorCode(jnienv, JVMTI_ERROR_OUT_OF_MEMORY);
    } else {
        jint i;
        for (i = 0; i < arraySize; i++) {
            jstring prefixStr = (jstring)(*jnienv)->GetObjectArrayElement(jnienv, prefixArray, i);
            if (checkForThrowable(jnienv)) {
                break;
            }
            /* Null and empty prefixes are left out, and inx counts those kept. From the four
               elements a_, null, an empty string and b_ the lists get a_ at index 0 and b_ at
               index 1, and JVMTI is told 2. */
            if (prefixStr == NULL) {
                continue;
            }
            jsize prefixLen = (*jnienv)->GetStringUTFLength(jnienv, prefixStr);
            if (checkForThrowable(jnienv)) {
                break;
            }
            if (prefixLen > 0) {
                jboolean isCopy;
                const char *prefix = (*jnienv)->GetStringUTFChars(jnienv, prefixStr, &isCopy);
                if (checkForThrowable(jnienv)) {
                    break;
                }
                if (prefix != NULL) {
                    prefixes[inx] = prefix;
                    originForRelease[inx] = prefixStr;
                    ++inx;
                }
            }
        }
        /* All prefixes go to the VM in one call, so the character buffers have to stay pinned
           until it returns; the loop below releases them afterwards. */
        jvmtiError err = (*jvmtienv)->SetNativeMethodPrefixes(jvmtienv, inx, (char **)prefixes);
        jplis_assert(err == JVMTI_ERROR_NONE);
        for (i = 0; i < inx; i++) {
            (*jnienv)->ReleaseStringUTFChars(jnienv, originForRelease[i], prefixes[i]);
        }
    }
    /* Tested one by one, because one of the two allocations may have succeeded when the other
       failed. */
    if (prefixes != NULL) {
        deallocate(jvmtienv, (void *)prefixes);
    }
    if (originForRelease != NULL) {
        deallocate(jvmtienv, originForRelease);
    }
}
