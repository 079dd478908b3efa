/*
 * Loads libjvm at run time and creates one JVM that all callers share. Options gather in a list
 * that createVm() reads once, on the first call of vm(); later additions have no effect. env()
 * goes through vm() and then finds or makes the calling thread's attachment. Setup failures end in
 * fail(), which aborts the process, so callers need no error path.
 */
#include "InProcessJvm.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testsupport {
namespace {

// Built on first use and never destroyed, so addOption() works even from another file's static
// initialiser.
std::vector<std::string>& pendingOptions() {
    static std::vector<std::string>* options = new std::vector<std::string>();
    return *options;
}

JavaVM* g_vm = nullptr;
std::once_flag g_once;

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "InProcessJvm: %s: %s\n", what, detail ? detail : "");
    std::abort();
}

void createVm() {
    std::string lib = std::string(JVMPROBE_JAVA_HOME) + "/lib/server/libjvm.so";
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) fail("cannot load libjvm", dlerror());
    using CreateFn = jint (*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<CreateFn>(dlsym(handle, "JNI_CreateJavaVM"));
    if (!create) fail("no JNI_CreateJavaVM in", lib.c_str());

    // -Xrs keeps the JVM out of the test process's signal handling (gtest, sanitizers).
    std::vector<std::string> texts = {"-Xrs", "-Xmx256m", "-XX:-UsePerfData", "-Xss1m"};
    if (const char* cp = std::getenv("JVMPROBE_TEST_CLASSPATH"))
        texts.push_back(std::string("-Djava.class.path=") + cp);
    // Added options follow the built-in ones, so a later -Xmx512m wins over -Xmx256m.
    for (const auto& o : pendingOptions()) texts.push_back(o);
    // Each optionString points into texts, so texts must be complete before this loop and outlive
    // the create call.
    std::vector<JavaVMOption> options(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        options[i].optionString = const_cast<char*>(texts[i].c_str());
        options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    // With JNI_FALSE a misspelt option makes creation fail, and so aborts, instead of being
    // silently ignored.
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    jint rc = create(&g_vm, reinterpret_cast<void**>(&env), &args);
    if (rc != JNI_OK) fail("JNI_CreateJavaVM failed", std::to_string(rc).c_str());
}

}  // namespace

void InProcessJvm::addOption(const std::string& option) { pendingOptions().push_back(option); }

JavaVM* InProcessJvm::vm() {
    std::call_once(g_once, createVm);
    return g_vm;
}

JNIEnv* InProcessJvm::env() {
    JavaVM* jvm = vm();
    JNIEnv* env = nullptr;
    if (jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK) return env;
    // A daemon attachment does not hold up JVM shutdown if the thread never detaches.
    if (jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
        fail("AttachCurrentThread failed", "");
    return env;
}

jstring newJavaString(JNIEnv* env, const std::string& modifiedUtf8) {
    return env->NewStringUTF(modifiedUtf8.c_str());
}

jstring newJavaStringUtf16(JNIEnv* env, const std::u16string& text) {
    // The explicit length lets embedded zero characters through, whereas NewStringUTF stops at the
    // first zero byte.
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

jobjectArray newStringArray(JNIEnv* env, const std::vector<std::string>& items) {
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(items.size()), stringClass, nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        jstring s = env->NewStringUTF(items[i].c_str());
        env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
        // Releasing each element's reference keeps the number of live local references constant,
        // however long the list is.
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(stringClass);
    return array;
}

jobjectArray newStringArrayWithNulls(JNIEnv* env, const std::vector<const char*>& items) {
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(items.size()), stringClass, nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        // The array starts out filled with null, so skipping an entry leaves a Java null at that
        // index.
        if (!items[i]) continue;
        jstring s = env->NewStringUTF(items[i]);
        env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(stringClass);
    return array;
}

}  // namespace testsupport
