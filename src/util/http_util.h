#pragma once
// The one way the engine talks to the collector's HTTP service: fixed headers and timeouts, every
// outcome reduced to an error number, a status and an optional reply body.
// Contract: one thread at a time per instance; a post blocks its caller for a bounded time (see
// HttpPost) and allocates (a few small blocks; never a copy of the body).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/qvexport.h"

namespace QUORVELLE {
class BoundedHttpClient;  // util/bounded_http_client.h
}

// What one post may cost once its connection is made (the connection itself is bounded by the
// connection timeout): the time to write the request and read the whole reply, the reply body
// kept, and all bytes read for the reply (status line, headers, chunk framing and body).
struct QVHttpBounds {
    std::chrono::milliseconds exchange{6000};
    size_t maxReplyBody = 64 * 1024;
    size_t maxReplyBytes = 128 * 1024;
};

class QV_EXPORT QVHttpUtil {
public:
    // Returned by HttpPost when InitHttp could not create a client for `host` (a scheme other than
    // http, or no usable address). Outside the HTTP library's own numbers (0 to 13).
    static constexpr int32_t kNoClient = 100;

    QVHttpUtil();
    ~QVHttpUtil();
    QVHttpUtil(const QVHttpUtil&) = delete;
    QVHttpUtil& operator=(const QVHttpUtil&) = delete;

    // Creates the client for `host` and `bounds`; keep-alive on, 6 s connection, read and write
    // timeouts.
    void InitHttp();
    // 0 when a response arrived (whatever its status), else the HTTP library's error number, or
    // kNoClient without a client. `response` receives the body only for status 200. A reply over
    // the bounds' sizes fails as a read error; no post takes longer than the connection timeout
    // plus the bounds' exchange time.
    int32_t HttpPost(const char* path, std::string body, std::string& response);
    // The same post with the `size` bytes at `data` as its body, sent from there as they are: no
    // copy of the body is made. `data` must stay unchanged until the call returns.
    int32_t PostBody(const char* path, const char* data, size_t size, std::string& response);

    // Status of the last response HttpPost received; 0 when the last post got none.
    int32_t GetLastStatus() const { return lastStatus; }
    bool HasClient() const { return client != nullptr; }

    QUORVELLE::BoundedHttpClient* client = nullptr;  // owned
    std::string host;
    QVHttpBounds bounds;  // read by InitHttp

private:
    int32_t lastStatus = 0;
    std::string noClientReason;  // why InitHttp made no client
};
