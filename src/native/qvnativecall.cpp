#include "native/qvnativecall.h"

#include "core/quorvellelogger.h"

namespace qvnative {

void LogFailure(const char* native, const char* what) noexcept {
    try {
        QUORVELLE::QVLogger::Instance()->AppendLogData(
            QUORVELLE::LOG_ERROR, std::string("native ") + native + " failed [" + what + "]");
    } catch (...) {
        // Nothing is left to report with; the call still returns normally to the JVM.
    }
}

}  // namespace qvnative
