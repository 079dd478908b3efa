/*
 * Runs one string check on the test's thread and on a new one, which env() must first attach.
 */
#include <gtest/gtest.h>

#include <thread>

#include "InProcessJvm.h"

using testsupport::InProcessJvm;

TEST(InProcessJvm, StringsRoundTripOnMainAndOtherThreads) {
    auto check = [] {
        JNIEnv* env = InProcessJvm::env();
        testsupport::LocalRef<jstring> s(env, testsupport::newJavaString(env, "abc"));
        EXPECT_EQ(env->GetStringUTFLength(s), 3);
    };
    check();
    std::thread(check).join();
}
