/*
 * Creates, inspects, maps and throws Java exceptions from native code over JNI. Helpers that look
 * up classes or methods clear any exception their own JNI call raises and answer null, so a failed
 * creation travels up as null until forceFallback substitutes the shared internal error. Callers
 * that start with an exception pending must first take it off the thread with preserveThrowable,
 * because most JNI calls are not allowed while one is pending. The mapping path does this itself:
 * it preserves, chooses a replacement and throws again.
 */
#include <stddef.h>

#include "JavaExceptions.h"
#include "JPLISAssert.h"
#include "Utilities.h"

#define THIS_FILE "AgentOnLoad/JavaExceptions"

/*
 * Thrown in place of an exception that cannot be created (typically when the heap is exhausted).
 * Made once at start-up, before any other agent thread runs; after a dynamic attach it does not
 * exist and throwing "the fallback" throws nothing.
 */
static jthrowable sFallbackInternalError = NULL;

static jthrowable
fallbackError(void)
{
    /* Acquire pairs with the release store in initializeFallbackError, so a thread that sees a
       non-null reference also sees everything written before it was published. */
    return __atomic_load_n(&sFallbackInternalError, __ATOMIC_ACQUIRE);
}

JNIEXPORT jboolean JNICALL
checkForThrowable(JNIEnv *jnienv)
{
    return (*jnienv)->ExceptionCheck(jnienv);
}

JNIEXPORT jboolean JNICALL
isSafeForJNICalls(JNIEnv *jnienv)
{
    /* JNI permits only a small set of calls, mainly exception handling and releasing resources,
       while an exception is pending; creating objects or looking up classes is not among them. */
    return !(*jnienv)->ExceptionCheck(jnienv);
}

JNIEXPORT void JNICALL
logThrowable(JNIEnv *jnienv)
{
    /* ExceptionDescribe also clears the exception it prints, so a caller that still needs it has
       to preserve it beforehand. */
    if (checkForThrowable(jnienv)) {
        (*jnienv)->ExceptionDescribe(jnienv);
    }
}

JNIEXPORT jboolean JNICALL
checkForAndClearThrowable(JNIEnv *jnienv)
{
    /* The state is read before clearing, so the answer tells whether there was an exception
       although none is pending afterwards. */
    jboolean hasException = checkForThrowable(jnienv);
    if (hasException) {
        (*jnienv)->ExceptionClear(jnienv);
    }
    return hasException;
}

/* Takes the pending exception off the thread and hands it to the caller as a local reference, or
   null if there was none. Pair it with restoreThrowable around JNI work that needs a clean
   exception state. */
JNIEXPORT jthrowable JNICALL
preserveThrowable(JNIEnv *jnienv)
{
    jthrowable outstandingException = (*jnienv)->ExceptionOccurred(jnienv);
    /* ExceptionOccurred returns the exception but leaves it pending, so it has to be cleared
       separately. */
    if (outstandingException != NULL) {
        (*jnienv)->ExceptionClear(jnienv);
    }
    return outstandingException;
}

JNIEXPORT void JNICALL
throwThrowable(JNIEnv *jnienv, jthrowable exception)
{
    /* Null means there is nothing to throw, which lets the result of preserveThrowable be restored
       without a test. A caller cannot assume an exception is pending after this returns. */
    if (exception != NULL) {
        jint result = (*jnienv)->Throw(jnienv, exception);
        jplis_assert_msg(result == JNI_OK, "throwThrowable failed to re-throw");
    }
}

JNIEXPORT void JNICALL
restoreThrowable(JNIEnv *jnienv, jthrowable preservedException)
{
    throwThrowable(jnienv, preservedException);
}

JNIEXPORT jboolean JNICALL
isUnchecked(JNIEnv *jnienv, jthrowable exception)
{
    /* Null counts as unchecked, so code that maps only checked exceptions leaves it alone. */
    if (exception == NULL) {
        return JNI_TRUE;
    }
    return isInstanceofClassName(jnienv, exception, "java/lang/Error") ||
           isInstanceofClassName(jnienv, exception, "java/lang/RuntimeException");
}

/* Whether the JNI call just made raised an exception; none is expected here, so it is cleared. */
static jboolean
clearedUnexpectedThrowable(JNIEnv *jnienv)
{
    jboolean errorOutstanding = checkForAndClearThrowable(jnienv);
    /* The assertion only reports; the return value is what makes callers discard the result of the
       failed call. */
    jplis_assert(!errorOutstanding);
    return errorOutstanding;
}

/* The instance method `name` `signature` of `klass`, or NULL. */
static jmethodID
methodOf(JNIEnv *jnienv, jclass klass, const char *name, const char *signature)
{
    /* A method that is not found leaves a NoSuchMethodError pending; the next line clears it, and
       the caller sees only null. */
    jmethodID method = (*jnienv)->GetMethodID(jnienv, klass, name, signature);
    return clearedUnexpectedThrowable(jnienv) ? NULL : method;
}

/* `result`, the outcome of the JNI call just made, or NULL when that call raised an exception. */
static jobject
resultOrNull(JNIEnv *jnienv, jobject result)
{
    /* C evaluates the argument before entering this function, so the JNI call has already run and
       the check sees the exception it raised. */
    return clearedUnexpectedThrowable(jnienv) ? NULL : result;
}

/*
 * The class of `object` (a local reference), or NULL: JNI has no answer for the class of null, and
 * asking it crashes the VM.
 */
static jclass
classOf(JNIEnv *jnienv, jobject object)
{
    if (object == NULL) {
        return NULL;
    }
    return (jclass)resultOrNull(jnienv, (*jnienv)->GetObjectClass(jnienv, object));
}

/* Builds an exception without throwing it, through the constructor that takes a single String; a
   null message is passed on as a null detail message. Any failing step yields null with its
   exception cleared. Enter with no exception pending, otherwise the first check would clear the
   caller's exception and take it for a failed class lookup. */
JNIEXPORT jthrowable JNICALL
createThrowable(JNIEnv *jnienv, const char *className, jstring message)
{
    jthrowable exception = NULL;
    jclass exceptionClass;
    jmethodID constructor;

    jplis_assert(className != NULL);
    jplis_assert(isSafeForJNICalls(jnienv));
    if (className == NULL) {
        return NULL;
    }

    exceptionClass = (*jnienv)->FindClass(jnienv, className);
    if (clearedUnexpectedThrowable(jnienv) || exceptionClass == NULL) {
        return NULL;
    }

    constructor = methodOf(jnienv, exceptionClass, "<init>", "(Ljava/lang/String;)V");
    if (constructor != NULL) {
        exception =
            (jthrowable)resultOrNull(jnienv, (*jnienv)->NewObject(jnienv, exceptionClass, constructor, message));
    }
    (*jnienv)->DeleteLocalRef(jnienv, exceptionClass);
    return exception;
}

JNIEXPORT jthrowable JNICALL
createInternalError(JNIEnv *jnienv, jstring message)
{
    return createThrowable(jnienv, "java/lang/InternalError", message);
}

JNIEXPORT jboolean JNICALL
initializeFallbackError(JNIEnv *jnienv)
{
    jthrowable localReference;

    jplis_assert(isSafeForJNICalls(jnienv));
    /* A repeated call keeps the existing object and reports success, so no second global reference
       is made. */
    if (fallbackError() != NULL) {
        return JNI_TRUE;
    }
    localReference = createInternalError(jnienv, NULL);
    if (localReference != NULL) {
        /* A local reference is valid only in its own thread and until the native method returns;
           the global one lets any thread throw this object later. */
        jthrowable globalReference = (jthrowable)(*jnienv)->NewGlobalRef(jnienv, localReference);
        (*jnienv)->DeleteLocalRef(jnienv, localReference);
        __atomic_store_n(&sFallbackInternalError, globalReference, __ATOMIC_RELEASE);
    }
    /* Reads the stored value again because NewGlobalRef can itself return null, in which case
       there is still no fallback. */
    return fallbackError() != NULL;
}

/* Keeps a non-null argument and replaces null with the shared error. The result can still be null
   when no fallback has been created. */
JNIEXPORT jthrowable JNICALL
forceFallback(jthrowable potentialException)
{
    return potentialException != NULL ? potentialException : fallbackError();
}

JNIEXPORT jthrowable JNICALL
createThrowableFromJVMTIErrorCode(JNIEnv *jnienv, jvmtiError errorCode)
{
    const char *throwableClassName = NULL;
    const char *message = NULL;
    jstring messageString = NULL;

    /* Every branch, including the default, sets a class name, so createThrowable below never
       receives null for it. Codes without a text of their own produce an exception with a null
       detail message. For example, JVMTI_ERROR_NAMES_DONT_MATCH gives a NoClassDefFoundError
       saying "class names don't match", while JVMTI_ERROR_FAILS_VERIFICATION gives a VerifyError
       with no message. */
    switch (errorCode) {
    case JVMTI_ERROR_INVALID_CLASS:
        throwableClassName = "java/lang/InternalError";
        message = "class redefinition failed: invalid class";
        break;
    case JVMTI_ERROR_INVALID_CLASS_FORMAT:
        throwableClassName = "java/lang/ClassFormatError";
        break;
    case JVMTI_ERROR_CIRCULAR_CLASS_DEFINITION:
        throwableClassName = "java/lang/ClassCircularityError";
        break;
    case JVMTI_ERROR_FAILS_VERIFICATION:
        throwableClassName = "java/lang/VerifyError";
        break;
    case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_ADDED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "class redefinition failed: attempted to add a method";
        break;
    case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_SCHEMA_CHANGED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "class redefinition failed: attempted to change the schema (add/remove fields)";
        break;
    case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_HIERARCHY_CHANGED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "class redefinition failed: attempted to change superclass or interfaces";
        break;
    case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_DELETED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "class redefinition failed: attempted to delete a method";
        break;
    case JVMTI_ERROR_UNSUPPORTED_VERSION:
        throwableClassName = "java/lang/UnsupportedClassVersionError";
        break;
    case JVMTI_ERROR_NAMES_DONT_MATCH:
        throwableClassName = "java/lang/NoClassDefFoundError";
        message = "class names don't match";
        break;
    case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_CLASS_MODIFIERS_CHANGED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "class redefinition failed: attempted to change the class modifiers";
        break;
    case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_MODIFIERS_CHANGED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "class redefinition failed: attempted to change method modifiers";
        break;
    case JVMTI_ERROR_UNMODIFIABLE_CLASS:
        /* This is the one checked exception in the table; redefineClassMapper lets it through
           unchanged. */
        throwableClassName = "java/lang/instrument/UnmodifiableClassException";
        break;
    case JVMTI_ERROR_NULL_POINTER:
        throwableClassName = "java/lang/NullPointerException";
        break;
    case JVMTI_ERROR_ILLEGAL_ARGUMENT:
        throwableClassName = "java/lang/IllegalArgumentException";
        break;
    case JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED:
        throwableClassName = "java/lang/UnsupportedOperationException";
        message = "unsupported operation";
        break;
    case JVMTI_ERROR_OUT_OF_MEMORY:
        throwableClassName = "java/lang/OutOfMemoryError";
        break;
    default:
        /* JVMTI_ERROR_NOT_AVAILABLE, JVMTI_ERROR_MUST_POSSESS_CAPABILITY and everything unforeseen */
        throwableClassName = "java/lang/InternalError";
        break;
    }

    if (message != NULL) {
        jboolean errorOutstanding;
        messageString = (*jnienv)->NewStringUTF(jnienv, message);
        errorOutstanding = checkForAndClearThrowable(jnienv);
        jplis_assert_msg(!errorOutstanding, "can't create exception java string");
        /* Losing the text is tolerated: the exception is still created with the right class, only
           without its message. */
        if (errorOutstanding) {
            messageString = NULL;
        }
    }
    return createThrowable(jnienv, throwableClassName, messageString);
}

JNIEXPORT void JNICALL
createAndThrowInternalError(JNIEnv *jnienv)
{
    jthrowable internalError = createInternalError(jnienv, NULL);
    /* If creation failed, the preallocated error is thrown instead, which needs no new Java object
       at this point. */
    throwThrowable(jnienv, forceFallback(internalError));
}

JNIEXPORT void JNICALL
createAndThrowThrowableFromJVMTIErrorCode(JNIEnv *jnienv, jvmtiError errorCode)
{
    jthrowable throwable = createThrowableFromJVMTIErrorCode(jnienv, errorCode);
    throwThrowable(jnienv, forceFallback(throwable));
}

JNIEXPORT jstring JNICALL
getMessageFromThrowable(JNIEnv *jnienv, jthrowable exception)
{
    jclass exceptionClass;
    jmethodID method;
    jstring message = NULL;

    exceptionClass = classOf(jnienv, exception);
    if (exceptionClass == NULL) {
        return NULL;
    }

    /* Uses toString rather than getMessage, so the text also carries the class name. An exception
       thrown by an overridden toString is cleared and gives null. */
    method = methodOf(jnienv, exceptionClass, "toString", "()Ljava/lang/String;");
    if (method != NULL) {
        message = (jstring)resultOrNull(jnienv, (*jnienv)->CallObjectMethod(jnienv, exception, method));
    }
    (*jnienv)->DeleteLocalRef(jnienv, exceptionClass);
    return message;
}

JNIEXPORT jthrowable JNICALL
mapAllCheckedToInternalErrorMapper(JNIEnv *jnienv, jthrowable throwableToMap)
{
    jthrowable mappedThrowable;
    jstring message;

    jplis_assert(throwableToMap != NULL);
    jplis_assert(isSafeForJNICalls(jnienv));
    jplis_assert(!isUnchecked(jnienv, throwableToMap));

    /* The original type survives only as text: a java.io.IOException with message "x" becomes an
       InternalError whose message is "java.io.IOException: x". It is not attached as a cause, and
       if the text cannot be obtained the error has a null message. */
    message = getMessageFromThrowable(jnienv, throwableToMap);
    mappedThrowable = createInternalError(jnienv, message);
    if (message != NULL) {
        (*jnienv)->DeleteLocalRef(jnienv, message);
    }
    return mappedThrowable;
}

JNIEXPORT jthrowable JNICALL
redefineClassMapper(JNIEnv *jnienv, jthrowable throwableToMap)
{
    jplis_assert(isSafeForJNICalls(jnienv));
    jplis_assert(!isUnchecked(jnienv, throwableToMap));

    /* These two are the checked exceptions that Instrumentation.redefineClasses declares, so Java
       callers expect them as they are; other checked exceptions become an InternalError. */
    if (throwableToMap != NULL &&
        (isInstanceofClassName(jnienv, throwableToMap, "java/lang/ClassNotFoundException") ||
         isInstanceofClassName(jnienv, throwableToMap, "java/lang/instrument/UnmodifiableClassException"))) {
        return throwableToMap;
    }
    return mapAllCheckedToInternalErrorMapper(jnienv, throwableToMap);
}

JNIEXPORT void JNICALL
mapThrownThrowableIfNecessary(JNIEnv *jnienv, CheckedExceptionMapper mapper)
{
    /* The exception must come off the thread first, since the type tests and the mapper make JNI
       calls of their own. */
    jthrowable originalThrowable = preserveThrowable(jnienv);
    jthrowable resultThrowable;

    if (originalThrowable == NULL) {
        return;
    }
    if (isUnchecked(jnienv, originalThrowable)) {
        /* Errors and runtime exceptions need no declaration in Java, so the same object is thrown
           again and the mapper is not called. */
        resultThrowable = originalThrowable;
    } else {
        /*
         * A mapper answers null only when it could not create the replacement. Returning quietly
         * then would report the failed operation as a success, so the fallback error stands in
         * for it where one exists.
         */
        resultThrowable = mapper(jnienv, originalThrowable);
    }
    throwThrowable(jnienv, forceFallback(resultThrowable));
}
