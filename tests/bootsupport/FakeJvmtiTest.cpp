// Assertion lines, the reentrancy token and the JVMTI memory wrappers over a fake jvmtiEnv that
// can answer what a real JVM will not (wrong phase, failed stores, failed allocations).
#include <jvmti.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CaptureStderr.h"
#include "JPLISAssert.h"
#include "Reentrancy.h"
#include "Utilities.h"

using bootsupport_test::captureStderr;

namespace {

// The scripted answers and the state behind the fake functions. There is one slot for all threads,
// because the fakes ignore their thread argument; separate tokens per thread need a real JVM.
struct FakeJvmti {
    jvmtiError getError = JVMTI_ERROR_NONE;
    jvmtiError setError = JVMTI_ERROR_NONE;
    jvmtiError allocError = JVMTI_ERROR_NONE;
    jvmtiError deallocError = JVMTI_ERROR_NONE;
    bool setStores = true;  // a failing store may still claim success; this leaves the slot alone
    void* slot = nullptr;
    int gets = 0, sets = 0;
};

// JVMTI functions are plain function pointers and cannot carry the fixture, so they reach it
// through this global. It is set between SetUp and TearDown, and the fakes use it unchecked, so a
// call outside a test would crash.
FakeJvmti* g_fake = nullptr;

jvmtiError JNICALL fakeGetTLS(jvmtiEnv*, jthread, void** data) {
    ++g_fake->gets;
    // On an error the caller's variable is left untouched, so the caller still sees whatever it
    // put there.
    if (g_fake->getError != JVMTI_ERROR_NONE) return g_fake->getError;
    *data = g_fake->slot;
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL fakeSetTLS(jvmtiEnv*, jthread, const void* data) {
    ++g_fake->sets;
    // The store and the returned code are separate: with setStores false and setError at NONE, the
    // call reports success although the slot keeps its old value.
    if (g_fake->setStores && g_fake->setError == JVMTI_ERROR_NONE) g_fake->slot = const_cast<void*>(data);
    return g_fake->setError;
}
jvmtiError JNICALL fakeAllocate(jvmtiEnv*, jlong size, unsigned char** mem) {
    if (g_fake->allocError != JVMTI_ERROR_NONE) return g_fake->allocError;
    *mem = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL fakeDeallocate(jvmtiEnv*, unsigned char* mem) {
    // Returns before the free, so a test that scripts an error may pass an address that was never
    // allocated.
    if (g_fake->deallocError != JVMTI_ERROR_NONE) return g_fake->deallocError;
    std::free(mem);
    return JVMTI_ERROR_NONE;
}

class BootFakeJvmti : public ::testing::Test {
protected:
    void SetUp() override {
        // The entries not filled in below stay null, so a wrapper that starts using another JVMTI
        // function crashes here until a fake is added for it.
        std::memset(&table_, 0, sizeof table_);
        table_.GetThreadLocalStorage = fakeGetTLS;
        table_.SetThreadLocalStorage = fakeSetTLS;
        table_.Allocate = fakeAllocate;
        table_.Deallocate = fakeDeallocate;
        // The C++ methods of jvmtiEnv call through this pointer. It refers to table_ itself, so a
        // test that replaces an entry changes the next call at once.
        env_.functions = &table_;
        g_fake = &fake_;
    }
    void TearDown() override { g_fake = nullptr; }
    jvmtiEnv* env() { return &env_; }

    jvmtiInterface_1_ table_;
    jvmtiEnv env_;
    FakeJvmti fake_;
};

// The value the slot must hold while a thread is inside. It has to equal the constant the token
// code stores.
void* const kInside = reinterpret_cast<void*>(0x7EFFC0BB);

// Builds the complete expected line, newline included, so a test can compare the output with
// equality.
std::string line(const char* expr, const char* module, int lineNo) {
    return std::string("*** java.lang.instrument ASSERTION FAILED ***: \"") + expr + "\" at " + module +
           " line: " + std::to_string(lineNo) + "\n";
}

TEST(BootJPLISAssert, LinesByteForByte) {
    EXPECT_EQ(captureStderr([] { JPLISAssertCondition(JNI_TRUE, "x", "m", 1); }), "");
    EXPECT_EQ(captureStderr([] { JPLISAssertCondition(JNI_FALSE, "a == b", "AgentOnLoad/JPLISAgent", 42); }),
              line("a == b", "AgentOnLoad/JPLISAgent", 42));
    EXPECT_EQ(captureStderr([] {
                  JPLISAssertConditionWithMessage(JNI_FALSE, "result == JNI_OK",
                                                  "throwThrowable failed to re-throw",
                                                  "AgentOnLoad/JavaExceptions", 7);
              }),
              "*** java.lang.instrument ASSERTION FAILED ***: \"result == JNI_OK\" with message "
              "throwThrowable failed to re-throw at AgentOnLoad/JavaExceptions line: 7\n");
    EXPECT_EQ(captureStderr([] { JPLISAssertConditionWithMessage(JNI_TRUE, "x", "y", "m", 1); }), "");
}

// Walks the slot through null, kInside, null: a second take is refused while the token is held,
// and after a release it can be taken again. A refused take is normal operation, so nothing may be
// printed.
TEST_F(BootFakeJvmti, TokenIsTakenOnceAndReleased) {
    std::string err = captureStderr([&] {
        EXPECT_TRUE(tryToAcquireReentrancyToken(env(), nullptr));
        EXPECT_EQ(fake_.slot, kInside);
        EXPECT_FALSE(tryToAcquireReentrancyToken(env(), nullptr));
        releaseReentrancyToken(env(), nullptr);
        EXPECT_EQ(fake_.slot, nullptr);
        EXPECT_TRUE(tryToAcquireReentrancyToken(env(), nullptr));
        releaseReentrancyToken(env(), nullptr);
    });
    EXPECT_EQ(err, "");
}

// Tells quiet failures from reported ones. A wrong phase refuses the token silently, other read or
// store errors refuse it with an assertion line, and a foreign value such as 0x1234 is reported
// but the token is still taken. In the failed store case the slot stays null, so reading it back
// does not give kInside and "test == expected" is printed.
TEST_F(BootFakeJvmti, TokenFailures) {
    struct Case {
        const char* what;
        jvmtiError getError, setError;
        bool setStores;
        void* initial;
        jboolean taken;
        std::string assertions;  // substring expected in stderr ("" = silent)
    } cases[] = {
        {"wrong phase on read", JVMTI_ERROR_WRONG_PHASE, JVMTI_ERROR_NONE, true, nullptr, JNI_FALSE, ""},
        {"other read error", JVMTI_ERROR_INVALID_THREAD, JVMTI_ERROR_NONE, true, nullptr, JNI_FALSE,
         "\"error == JVMTI_ERROR_NONE\" at AgentOnLoad/Reentrancy line: "},
        {"wrong phase on store", JVMTI_ERROR_NONE, JVMTI_ERROR_WRONG_PHASE, true, nullptr, JNI_FALSE, ""},
        {"failed store", JVMTI_ERROR_NONE, JVMTI_ERROR_THREAD_NOT_ALIVE, false, nullptr, JNI_FALSE,
         "\"test == expected\" at AgentOnLoad/Reentrancy line: "},
        {"foreign value", JVMTI_ERROR_NONE, JVMTI_ERROR_NONE, true, reinterpret_cast<void*>(0x1234), JNI_TRUE,
         "\"storedValue == JPLIS_CURRENTLY_OUTSIDE_TOKEN\" at AgentOnLoad/Reentrancy line: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from defaults, so the slot and the scripted errors of the previous one
        // do not carry over.
        fake_ = FakeJvmti{};
        fake_.getError = c.getError;
        fake_.setError = c.setError;
        fake_.setStores = c.setStores;
        fake_.slot = c.initial;
        jboolean taken = JNI_FALSE;
        std::string err = captureStderr([&] { taken = tryToAcquireReentrancyToken(env(), nullptr); });
        EXPECT_EQ(taken, c.taken);
        if (c.assertions.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // Searched for, not compared, because the expected text stops before the source line
            // number, which moves with edits.
            EXPECT_NE(err.find(c.assertions), std::string::npos) << err;
        }
    }
}

TEST_F(BootFakeJvmti, ReleaseWithoutTokenAndReadBackSentinel) {
    // Released while not inside: the read-back assertion names the mismatch; the slot ends null.
    std::string err = captureStderr([&] { releaseReentrancyToken(env(), nullptr); });
    EXPECT_NE(err.find("\"test == expected\" at AgentOnLoad/Reentrancy line: "), std::string::npos) << err;
    EXPECT_EQ(fake_.slot, nullptr);

    // A read that stores nothing leaves the sentinel, which never matches.
    fake_.getError = JVMTI_ERROR_NONE;
    // A lambda without captures converts to the plain function pointer the table needs. This one
    // claims success but leaves the caller's variable alone.
    table_.GetThreadLocalStorage = [](jvmtiEnv*, jthread, void**) -> jvmtiError { return JVMTI_ERROR_NONE; };
    // Null is expected and the slot is null, yet this must fail: the variable was preset to a
    // sentinel, so a read that delivered nothing cannot pass for a null value.
    err = captureStderr([&] { assertTLSValue(env(), nullptr, nullptr); });
    EXPECT_NE(err.find("\"test == expected\""), std::string::npos) << err;
    table_.GetThreadLocalStorage = [](jvmtiEnv*, jthread, void** data) -> jvmtiError {
        // Checks that the variable holds the sentinel 0x99999999 on entry, which is what makes the
        // previous check work.
        EXPECT_EQ(*data, reinterpret_cast<void*>(0x99999999));
        *data = reinterpret_cast<void*>(0x99999999);
        return JVMTI_ERROR_NONE;
    };
    err = captureStderr([&] { assertTLSValue(env(), nullptr, reinterpret_cast<void*>(0x99999999)); });
    EXPECT_EQ(err, "");

    // Wrong phase: no read-back at all.
    table_.GetThreadLocalStorage = fakeGetTLS;
    // Also sets the counters back to zero, so the count checked below belongs to the next call
    // alone.
    fake_ = FakeJvmti{};
    fake_.setError = JVMTI_ERROR_WRONG_PHASE;
    jvmtiError result = JVMTI_ERROR_NONE;
    err = captureStderr([&] { result = confirmingTLSSet(env(), nullptr, kInside); });
    EXPECT_EQ(result, JVMTI_ERROR_WRONG_PHASE);
    // Reading back after a wrong phase would fail for the same reason and print an assertion for a
    // harmless state.
    EXPECT_EQ(fake_.gets, 0);
    EXPECT_EQ(err, "");
}

TEST_F(BootFakeJvmti, AllocateAndDeallocate) {
    void* mem = nullptr;
    std::string err = captureStderr([&] { mem = allocate(env(), 64); });
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(err, "");
    err = captureStderr([&] { deallocate(env(), mem); });
    EXPECT_EQ(err, "");

    fake_.allocError = JVMTI_ERROR_OUT_OF_MEMORY;
    err = captureStderr([&] { mem = allocate(env(), 64); });
    // mem still held the address freed above, so null here shows that a failed allocation returns
    // null instead of leaving the result open.
    EXPECT_EQ(mem, nullptr);
    EXPECT_NE(err.find("\"error == JVMTI_ERROR_NONE\" at AgentOnLoad/Utilities line: "), std::string::npos)
        << err;

    fake_.deallocError = JVMTI_ERROR_ILLEGAL_ARGUMENT;
    // 0x10 is not heap memory. That is fine because the scripted error makes the fake return
    // before it reaches free.
    err = captureStderr([&] { deallocate(env(), reinterpret_cast<void*>(0x10)); });
    EXPECT_NE(err.find("\"error == JVMTI_ERROR_NONE\" with message Can't deallocate memory at "
                       "AgentOnLoad/Utilities line: "),
              std::string::npos)
        << err;
}

}  // namespace
