#pragma once
// Registers the monitored application with the collector's HTTP service. Used only from the send
// thread; the identifier it derives is stamped into every exported trace.
#include <cstdint>
#include <string>

#include "util/qvexport.h"

class QVHttpUtil;

namespace QUORVELLE {

class QV_EXPORT QVRegisterAppTask {
public:
    QVRegisterAppTask();

    int64_t GetAppID();
    // True only when the collector answered a 200 reply whose "code" is the integer 1000.
    bool RegisterApp(std::string sn, int32_t sport);

    // The registration document for this identity, as posted.
    std::string BuildDocument(std::string sn, int32_t sport);

private:
    QVHttpUtil* http = nullptr;
    int64_t appId = 0;
};

// Internal to the library: whether a registration reply body means "registered".
bool RegistrationAccepted(const std::string& reply);
// The HTTP library's name for an error number ("Invalid" for an unknown one).
std::string HttpErrorName(int32_t err);

}  // namespace QUORVELLE
