#pragma once
// The HTTP client of the helper: cpp-httplib's client, with every exchange (writing the request,
// reading the whole reply once the connection is made) bounded in time and in bytes read, whatever
// the peer sends or how slowly. Used by one thread at a time, like the library's client; each
// exchange allocates one small read buffer.
#include <chrono>
#include <cstddef>
#include <string>

#include "util/http_util.h"
#include "util/qvhttplib.h"

namespace QUORVELLE {

// Why the last exchange was cut off by its bounds.
enum class ExchangeCut { None, Deadline, TooManyBytes };

class BoundedHttpClient final : public qvhttplib::ClientImpl {
public:
    BoundedHttpClient(const std::string& host, int port, const QVHttpBounds& limits);

    // The cut of the exchanges since the last call, and forget it.
    ExchangeCut TakeCut();

private:
    // Every exchange of the library's client runs through here once its connection is made.
    bool process_socket(const Socket& socket, std::function<bool(qvhttplib::Stream& strm)> callback) override;

    QVHttpBounds bounds;
    ExchangeCut cut = ExchangeCut::None;
};

}  // namespace QUORVELLE
