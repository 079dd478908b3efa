/*
 * Runs strings through a JVM living in the test process and checks the bytes that two conversion
 * helpers return, one typed for strings and one for plain object references. Both must agree on
 * the same reference, and neither may leave a Java exception pending.
 */
#include <gtest/gtest.h>

#include <string>

#include "InProcessJvm.h"
#include "util/jniToCpp.h"

using testsupport::InProcessJvm;
using testsupport::LocalRef;

namespace {

TEST(JniToCpp, GivesModifiedUtf8Bytes) {
    JNIEnv* env = InProcessJvm::env();
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {u"", ""},
        {u"plain ascii", "plain ascii"},
        {u"caf\u00e9", "caf\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        // Outside the basic plane: two three-byte surrogate sequences, not one four-byte one.
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        // U+0000 is two bytes in modified UTF-8, so it does not cut the text.
        {std::u16string(u"a\0b", 3),
         "a\xC0\x80"
         "b"},
    };
    for (const Case& c : cases) {
        // Text enters as UTF-16 units, and each unit is encoded by itself: U+1F600 is D83D DE00,
        // and D83D alone becomes ED A0 BD.
        LocalRef<jstring> s(env, testsupport::newJavaStringUtf16(env, c.text));
        EXPECT_EQ(jstring2string(env, s), c.bytes);
        EXPECT_EQ(jobject2string(env, s.get()), c.bytes);
    }
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST(JniToCpp, NullReferencesAndArrayElements) {
    JNIEnv* env = InProcessJvm::env();
    EXPECT_EQ(jstring2string(env, nullptr), "");
    EXPECT_EQ(jobject2string(env, nullptr), "");
    // The null sits between two strings, so an empty result for it must not disturb the element
    // after it.
    LocalRef<jobjectArray> array(env, testsupport::newStringArrayWithNulls(env, {"first", nullptr, "third"}));
    const char* expected[] = {"first", "", "third"};
    for (jsize i = 0; i < 3; ++i) {
        LocalRef<jobject> element(env, env->GetObjectArrayElement(array, i));
        EXPECT_EQ(jobject2string(env, element.get()), expected[i]) << i;
    }
    EXPECT_FALSE(env->ExceptionCheck());
}

}  // namespace
