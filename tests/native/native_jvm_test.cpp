// The natives in real JVMs: with the agent loaded every one of them binds by its JNI name and can be
// called, whichever loader defines the native classes. -Xcheck:jni makes the JVM report any JNI
// misuse by the natives (a null string handed to GetStringUTFChars, for instance).
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Jdks.h"
#include "native/qvnativetable.h"

using testsupport::Jdk;

namespace {

// The Java descriptor a native's C signature stands for; the Java side prints the descriptor of
// what it declares, so a type that differs between the two shows (the JVM binds by name only).
template <class T>
struct Code;
template <>
struct Code<void> {
    static std::string get() { return "V"; }
};
template <>
struct Code<jboolean> {
    static std::string get() { return "Z"; }
};
template <>
struct Code<jint> {
    static std::string get() { return "I"; }
};
template <>
struct Code<jlong> {
    static std::string get() { return "J"; }
};
template <>
struct Code<jstring> {
    static std::string get() { return "Ljava/lang/String;"; }
};
template <>
struct Code<jbyteArray> {
    static std::string get() { return "[B"; }
};
template <>
struct Code<jobjectArray> {
    static std::string get() { return "[Ljava/lang/String;"; }
};

template <class Fn>
struct Descriptor;
template <class R, class... A>
struct Descriptor<R(JNIEnv*, jobject, A...)> {
    static std::string get() { return "(" + (std::string() + ... + Code<A>::get()) + ")" + Code<R>::get(); }
};

#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)
#define QV_DESCRIBE(cls, result, method, params) \
    {QV_STR(QV_NATIVE_NAME(cls, method)), Descriptor<result params>::get()},

// The JNI name and descriptor of every native the library defines, a row of the table each.
const std::pair<std::string, std::string> kTableRows[] = {QV_X86_64_NATIVES(QV_DESCRIBE)};

std::set<std::string> definedNatives(bool withDescriptor) {
    std::set<std::string> out;
    for (const auto& [name, descriptor] : kTableRows)
        out.insert(withDescriptor ? name + " " + descriptor : name);
    return out;
}

std::set<std::string> calledNatives(const std::string& out, bool withDescriptor) {
    std::set<std::string> called;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CALLED ", 0) != 0) continue;
        line = line.substr(7);
        called.insert(withDescriptor ? line : line.substr(0, line.find(' ')));
    }
    return called;
}

struct SurfaceCase {
    const char* name;
    bool withAgent;
    std::vector<std::string> mainArgs;
};

class NativeSurfaceTest : public ::testing::TestWithParam<Jdk> {};

TEST_P(NativeSurfaceTest, EveryNativeBindsAndAnswersAsSpecified) {
    const Jdk& jdk = GetParam();
    SKIP_UNLESS_INSTALLED(jdk);
    const std::set<std::string> expected = definedNatives(false);
    ASSERT_EQ(expected.size(), std::size(kTableRows)) << "the table names a native twice";

    const SurfaceCase cases[] = {
        {"classes on the application class path", true, {"app"}},
        {"classes defined by a child class loader", true, {"child", JVMPROBE_AGENT_JAR}},
        // The control: without the agent nothing binds, so the calls above really reached it.
        {"no agent", false, {"app"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {jdk.java(), "-Xcheck:jni"};
        if (c.withAgent)
            argv.push_back(std::string("-agentpath:") + JVMPROBE_AGENT_LIB + "=" + JVMPROBE_AGENT_HOME);
        argv.insert(argv.end(), {"-cp", std::string(JVMPROBE_AGENT_JAR) + ":" + NATIVE_TEST_CLASSES,
                                 "com.quorvelle.test.NativeSurfaceMain"});
        argv.insert(argv.end(), c.mainArgs.begin(), c.mainArgs.end());
        auto r = testsupport::runProcess(argv, std::chrono::seconds(60));
        ASSERT_FALSE(r.timedOut) << r.describe();
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find("FATAL ERROR"), std::string::npos) << r.describe();
        EXPECT_EQ(all.find("WARNING in native method"), std::string::npos) << r.describe();
        if (c.withAgent) {
            EXPECT_EQ(r.exitCode, 0) << r.describe();
            EXPECT_NE(r.out.find("SURFACE OK"), std::string::npos) << r.describe();
            EXPECT_EQ(calledNatives(r.out, false), expected) << r.describe();
            EXPECT_EQ(calledNatives(r.out, true), definedNatives(true)) << r.describe();
        } else {
            EXPECT_NE(r.exitCode, 0) << r.describe();
            EXPECT_TRUE(calledNatives(r.out, false).empty()) << r.describe();
            EXPECT_NE(r.out.find("UnsatisfiedLinkError"), std::string::npos) << r.describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jdks, NativeSurfaceTest, ::testing::ValuesIn(testsupport::allJdks()),
                         testsupport::JdkName());

}  // namespace
