#pragma once
// The one way the engine talks to the collector's HTTP service: fixed headers and timeouts, every
// outcome reduced to an error number, a status and an optional reply body.
#include <cstdint>
#include <string>

#include "util/qvexport.h"

namespace qvhttplib {  // cpp-httplib, compiled in (util/qvhttplib.h)
class Client;
}

class QV_EXPORT QVHttpUtil {
public:
    // Returned by HttpPost when InitHttp could not create a client for `host` (a scheme other than
    // http, or no usable address). Outside the HTTP library's own numbers (0 to 13).
    static constexpr int32_t kNoClient = 100;

    QVHttpUtil();
    ~QVHttpUtil();
    QVHttpUtil(const QVHttpUtil&) = delete;
    QVHttpUtil& operator=(const QVHttpUtil&) = delete;

    // Creates the client for `host`; keep-alive on, 6 s connection, read and write timeouts.
    void InitHttp();
    // 0 when a response arrived (whatever its status), else the HTTP library's error number, or
    // kNoClient without a client. `response` receives the body only for status 200.
    int32_t HttpPost(const char* path, std::string body, std::string& response);

    // Status of the last response HttpPost received; 0 when the last post got none.
    int32_t GetLastStatus() const { return lastStatus; }
    bool HasClient() const { return client != nullptr; }

    qvhttplib::Client* client = nullptr;  // owned
    std::string host;

private:
    int32_t lastStatus = 0;
    std::string noClientReason;  // why InitHttp made no client
};
