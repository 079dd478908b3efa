#pragma once
// The JDKs the JVM tests run on: JDK 17 always, JDK 25 when one is installed under /usr/lib/jvm.
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct Jdk {
    std::string label;  // "jdk17", "jdk25"
    std::string home;   // empty when not installed
    std::string java() const { return home + "/bin/java"; }
    std::string tool(const std::string& name) const { return home + "/bin/" + name; }
    bool installed() const;
};

// gtest prints a parameter through this; without it a Jdk shows as raw bytes.
inline void PrintTo(const Jdk& jdk, std::ostream* os) { *os << jdk.label; }

// Both JDK slots, installed or not, so that a parameterised test shows a visible skip for a missing one.
const std::vector<Jdk>& allJdks();

// Name generator for INSTANTIATE_TEST_SUITE_P over allJdks().
struct JdkName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.label;
    }
};

// GTEST_SKIP() unless the JDK is installed; use at the top of a parameterised JVM test.
#define SKIP_UNLESS_INSTALLED(jdk)                                                                     \
    do {                                                                                               \
        if (!(jdk).installed()) GTEST_SKIP() << (jdk).label << " is not installed under /usr/lib/jvm"; \
    } while (0)

}  // namespace testsupport
