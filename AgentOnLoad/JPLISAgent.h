#ifndef JVMPROBE_JPLISAGENT_H
#define JVMPROBE_JPLISAGENT_H

/*
 * The JPLIS agent: the record that ties one JVMTI agent to the JDK's sun.instrument.InstrumentationImpl,
 * its creation, capabilities, event handlers, the start of the Java agent class, the relay of
 * class-file loads to the Java transformer, and the instrumentation services on the record.
 *
 * The JDK's own instrumentation natives read the record through the handle the instrumentation object
 * holds, so the first 112 bytes keep the layout those natives expect. Fields after them are this
 * library's own and start behind a zeroed reserve, which newer JDKs may read as fields of their own.
 */

#include <stddef.h>
#include <jni.h>
#include <jvmti.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _JPLISAgent JPLISAgent;
typedef struct _JPLISEnvironment JPLISEnvironment;

struct _JPLISEnvironment {
    jvmtiEnv *mJVMTIEnv;    /* the JVMTI environment of this group */
    JPLISAgent *mAgent;     /* back pointer to the owning record */
    jboolean mRetransforms; /* true only for the retransforming environment */
};

/* Bytes kept zeroed after the published layout (room for fields newer JDK natives read). */
#define JPLIS_AGENT_RESERVED_TAIL 64

struct _JPLISAgent {
    JavaVM *mJavaVM;
    JPLISEnvironment mPrimaryEnv;
    JPLISEnvironment mRetransformerEnv;
    jobject mInstrumentationImpl;
    jmethodID mPremainCaller;
    jmethodID mAgentmainCaller;
    jmethodID mTransform;
    jboolean mCanRedefine;
    jboolean mRedefineOn;
    jboolean mCanSetPrefix;
    jboolean mPrefixOn;
    char *mClassName;
    char *mOptionText;
    /* ---- end of the 112-byte layout the JDK reads ---- */
    unsigned char mReservedForJDK[JPLIS_AGENT_RESERVED_TAIL];
    /* mTransform takes a leading java.lang.Module (JDK 9 and later). */
    jboolean mTransformTakesModule;
};

/* Initialisation codes. */
typedef enum {
    JPLIS_INIT_ERROR_NONE = 0,
    JPLIS_INIT_ERROR_CANNOT_CREATE_NATIVE_AGENT = 1,
    JPLIS_INIT_ERROR_FAILURE = 2,
    JPLIS_INIT_ERROR_ALLOCATION_FAILURE = 3,
    JPLIS_INIT_ERROR_AGENT_CLASS_NOT_SPECIFIED = 4
} JPLISInitializationError;

#define JPLIS_INSTRUMENTIMPL_CLASSNAME "sun/instrument/InstrumentationImpl"
#define JPLIS_INSTRUMENTIMPL_CONSTRUCTOR_METHODNAME "<init>"
#define JPLIS_INSTRUMENTIMPL_CONSTRUCTOR_METHODSIGNATURE "(JZZ)V"
/* JDK 21 and later: a fourth flag that asks for the dynamic-load warning. */
#define JPLIS_INSTRUMENTIMPL_CONSTRUCTOR_METHODSIGNATURE_WARN "(JZZZ)V"
#define JPLIS_INSTRUMENTIMPL_PREMAININVOKER_METHODNAME "loadClassAndStartAgent"
#define JPLIS_INSTRUMENTIMPL_PREMAININVOKER_METHODSIGNATURE                                                       \
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"
#define JPLIS_INSTRUMENTIMPL_AGENTMAININVOKER_METHODNAME "loadClassAndCallAgentmain"
#define JPLIS_INSTRUMENTIMPL_AGENTMAININVOKER_METHODSIGNATURE "(Ljava/lang/String;Ljava/lang/String;)V"
#define JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODNAME "transform"
#define JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODSIGNATURE                                                            \
    "(Ljava/lang/ClassLoader;Ljava/lang/String;Ljava/lang/Class;Ljava/security/ProtectionDomain;[BZ)[B"
/* JDK 9 and later: the module of the class comes first. */
#define JPLIS_INSTRUMENTIMPL_TRANSFORM_METHODSIGNATURE_MODULE                                                     \
    "(Ljava/lang/Module;Ljava/lang/ClassLoader;Ljava/lang/String;Ljava/lang/Class;"                               \
    "Ljava/security/ProtectionDomain;[BZ)[B"
#define JPLIS_AGENT_START_METHODNAME "doInit"

/* ---- agent core ---- */
JNIEXPORT JPLISInitializationError JNICALL createNewJPLISAgent(JavaVM *vm, JPLISAgent **agent_ptr);
JNIEXPORT JPLISInitializationError JNICALL initializeJPLISAgent(JPLISAgent *agent, JavaVM *vm, jvmtiEnv *jvmtienv);
JNIEXPORT JPLISAgent *JNICALL allocateJPLISAgent(jvmtiEnv *jvmtienv);
JNIEXPORT void JNICALL deallocateJPLISAgent(jvmtiEnv *jvmtienv, JPLISAgent *agent);
JNIEXPORT JPLISInitializationError JNICALL recordCommandLineData(JPLISAgent *agent, const char *agentClass,
                                                                 const char *optionsString);
JNIEXPORT void JNICALL deallocateCommandLineData(JPLISAgent *agent);
JNIEXPORT void JNICALL checkCapabilities(JPLISAgent *agent);
JNIEXPORT void JNICALL addRedefineClassesCapability(JPLISAgent *agent);
JNIEXPORT void JNICALL enableNativeMethodPrefixCapability(jvmtiEnv *jvmtienv);
JNIEXPORT void JNICALL addNativeMethodPrefixCapability(JPLISAgent *agent);
JNIEXPORT void JNICALL addOriginalMethodOrderCapability(JPLISAgent *agent);
JNIEXPORT jvmtiEnv *JNICALL retransformableEnvironment(JPLISAgent *agent);
JNIEXPORT JPLISEnvironment *JNICALL getJPLISEnvironment(jvmtiEnv *jvmtienv);

JNIEXPORT void JNICALL eventHandlerVMInit(jvmtiEnv *jvmtienv, JNIEnv *jnienv, jthread thread);
JNIEXPORT void JNICALL eventHandlerClassFileLoadHook(jvmtiEnv *jvmtienv, JNIEnv *jnienv,
                                                     jclass class_being_redefined, jobject loader,
                                                     const char *name, jobject protectionDomain,
                                                     jint class_data_len, const unsigned char *class_data,
                                                     jint *new_class_data_len, unsigned char **new_class_data);

JNIEXPORT jboolean JNICALL setLivePhaseEventHandlers(JPLISAgent *agent);
JNIEXPORT jboolean JNICALL createInstrumentationImpl(JNIEnv *jnienv, JPLISAgent *agent);
/* Both of the above, as every start of the agent needs them; false (nothing asserted) when one fails. */
JNIEXPORT jboolean JNICALL startInstrumentation(JNIEnv *jnienv, JPLISAgent *agent);
JNIEXPORT jboolean JNICALL processJavaStart(JPLISAgent *agent, JNIEnv *jnienv);
JNIEXPORT jboolean JNICALL startJavaAgent(JPLISAgent *agent, JNIEnv *jnienv, const char *classname,
                                          const char *optionsString, jmethodID agentMainMethod);
JNIEXPORT jboolean JNICALL startJavaAgentAttach(JPLISAgent *agent, JNIEnv *jnienv, const char *classname,
                                                const char *optionsString, jmethodID agentMainMethod);
JNIEXPORT jboolean JNICALL commandStringIntoJavaStrings(JNIEnv *jnienv, const char *classname,
                                                        const char *methodname, const char *optionsString,
                                                        jstring *outputClassname, jstring *outputMethodname,
                                                        jstring *outputOptionsString);
JNIEXPORT jboolean JNICALL commandStringIntoJavaStringsAttach(JNIEnv *jnienv, const char *classname,
                                                              const char *optionsString, jstring *outputClassname,
                                                              jstring *outputOptionsString);
JNIEXPORT jboolean JNICALL invokeJavaAgentMainMethod(JNIEnv *jnienv, jobject instrumentationImpl,
                                                     jmethodID mainCallingMethod, jstring className,
                                                     jstring methodName, jstring optionsString);
JNIEXPORT jboolean JNICALL invokeJavaAgentMainMethodAttach(JNIEnv *jnienv, jobject instrumentationImpl,
                                                           jmethodID mainCallingMethod, jstring className,
                                                           jstring optionsString);
JNIEXPORT void JNICALL transformClassFile(JPLISAgent *agent, JNIEnv *jnienv, jobject loader, const char *name,
                                          jclass classBeingRedefined, jobject protectionDomain,
                                          jint class_data_len, const unsigned char *class_data,
                                          jint *new_class_data_len, unsigned char **new_class_data,
                                          jboolean is_retransformer);

/* ---- instrumentation services ---- */
typedef jvmtiError (*ClassListFetcher)(jvmtiEnv *jvmtiEnv, jobject classLoader, jint *classCount,
                                       jclass **classes);

JNIEXPORT jboolean JNICALL isModifiableClass(JNIEnv *jnienv, JPLISAgent *agent, jclass clazz);
JNIEXPORT jboolean JNICALL isRetransformClassesSupported(JNIEnv *jnienv, JPLISAgent *agent);
JNIEXPORT void JNICALL setHasRetransformableTransformers(JNIEnv *jnienv, JPLISAgent *agent, jboolean has);
JNIEXPORT void JNICALL retransformClasses(JNIEnv *jnienv, JPLISAgent *agent, jobjectArray classes);
JNIEXPORT void JNICALL redefineClasses(JNIEnv *jnienv, JPLISAgent *agent, jobjectArray classDefinitions);
JNIEXPORT jobjectArray JNICALL getAllLoadedClasses(JNIEnv *jnienv, JPLISAgent *agent);
JNIEXPORT jobjectArray JNICALL getInitiatedClasses(JNIEnv *jnienv, JPLISAgent *agent, jobject classLoader);
JNIEXPORT jobjectArray JNICALL commonGetClassList(JNIEnv *jnienv, JPLISAgent *agent, jobject classLoader,
                                                  ClassListFetcher fetcher);
JNIEXPORT jvmtiError JNICALL getAllLoadedClassesClassListFetcher(jvmtiEnv *jvmtienv, jobject classLoader,
                                                                 jint *classCount, jclass **classes);
JNIEXPORT jvmtiError JNICALL getInitiatedClassesClassListFetcher(jvmtiEnv *jvmtienv, jobject classLoader,
                                                                 jint *classCount, jclass **classes);
JNIEXPORT jobjectArray JNICALL getObjectArrayFromClasses(JNIEnv *jnienv, jclass *classes, jint classCount);
JNIEXPORT jlong JNICALL getObjectSize(JNIEnv *jnienv, JPLISAgent *agent, jobject objectToSize);
JNIEXPORT void JNICALL appendToClassLoaderSearch(JNIEnv *jnienv, JPLISAgent *agent, jstring jarFile,
                                                 jboolean isBootLoader);
JNIEXPORT void JNICALL setNativeMethodPrefixes(JNIEnv *jnienv, JPLISAgent *agent, jobjectArray prefixArray,
                                               jboolean isRetransformable);

#ifdef __cplusplus
}
#endif

#endif
