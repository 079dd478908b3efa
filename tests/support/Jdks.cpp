/*
 * Holds a fixed two-entry JDK table and judges installation by execute permission on bin/java.
 */
#include "Jdks.h"

#include <unistd.h>

namespace testsupport {

bool Jdk::installed() const { return !home.empty() && access(java().c_str(), X_OK) == 0; }

const std::vector<Jdk>& allJdks() {
    static const std::vector<Jdk> jdks = {{"jdk17", JVMPROBE_JDK17}, {"jdk25", JVMPROBE_JDK25}};
    return jdks;
}

}  // namespace testsupport
