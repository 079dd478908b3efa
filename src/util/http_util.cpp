#include "util/http_util.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/quorvellelogger.h"
#include "util/bounded_http_client.h"

using QUORVELLE::BoundedHttpClient;
using QUORVELLE::ExchangeCut;
using QUORVELLE::LOG_ERROR;
using QUORVELLE::QVLogger;

namespace {

constexpr time_t kTimeoutSeconds = 6;

// Where a collector address points. `usable` is false for an address no client may be made for.
struct Target {
    bool usable = false;
    std::string scheme;
    std::string host;
    int port = 80;
};

bool allOf(const std::string& text, size_t from, size_t to, bool (*accept)(char)) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!accept(text[i])) return false;
    return true;
}
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBracketHostChar(char c) { return isDigit(c) || c == ':'; }
bool isHostChar(char c) { return c != ':' && c != '/' && c != '?' && c != '#'; }

// Reads the address the way the HTTP library reads a "scheme://host:port" text (an optional
// lower-case scheme, a host or a bracketed address of digits and colons, an optional port), except
// that only http (or no scheme) is accepted and a port that is not a TCP port number is refused
// instead of thrown at. A text of another form is taken whole as the host name, as the library
// does; the post then fails to connect.
Target parseAddress(const std::string& address) {
    Target target;
    size_t at = 0;
    const size_t sep = address.find("://");
    if (sep != std::string::npos && allOf(address, 0, sep, isLower)) {
        target.scheme = address.substr(0, sep);
        at = sep + 3;
    }
    size_t hostEnd = 0;
    if (at < address.size() && address[at] == '[') {
        const size_t close = address.find(']', at);
        if (close == std::string::npos || !allOf(address, at + 1, close, isBracketHostChar))
            at = std::string::npos;
        else {
            target.host = address.substr(at + 1, close - at - 1);
            hostEnd = close + 1;
        }
    } else {
        hostEnd = at;
        while (hostEnd < address.size() && isHostChar(address[hostEnd])) ++hostEnd;
        if (hostEnd == at)
            at = std::string::npos;
        else
            target.host = address.substr(at, hostEnd - at);
    }
    std::string digits;
    if (at != std::string::npos && hostEnd < address.size()) {
        if (address[hostEnd] == ':' && allOf(address, hostEnd + 1, address.size(), isDigit))
            digits = address.substr(hostEnd + 1);
        else
            at = std::string::npos;
    }
    if (at == std::string::npos) {
        Target whole;
        whole.usable = true;
        whole.host = address;
        return whole;
    }
    if (!target.scheme.empty() && target.scheme != "http") return target;
    if (!digits.empty()) {
        errno = 0;
        const long port = std::strtol(digits.c_str(), nullptr, 10);
        if (errno != 0 || port < 1 || port > 65535) return target;
        target.port = static_cast<int>(port);
    }
    target.usable = true;
    return target;
}

const qvhttplib::Headers& requestHeaders() {
    // Immortal: the send thread may still be posting while the process runs its exit handlers.
    // The content type travels in these headers only (the library would add a second
    // Content-Type header for a non-empty content type argument).
    static const qvhttplib::Headers* const headers =
        new qvhttplib::Headers{{"content-type", "application/json"},
                               {"routingKey", "javaTopic"},
                               {"Version", "v2"},
                               {"ApiEnum", "1"}};
    return *headers;
}

// The result of a post that got no complete reply; a reply over the bounds has a line of its own.
int32_t failure(qvhttplib::Error error, bool bodyTooLong, ExchangeCut cut, const QVHttpBounds& bounds) {
    if (bodyTooLong || cut == ExchangeCut::TooManyBytes) {
        QVLogger::Instance()->AppendLogData(
            LOG_ERROR,
            bodyTooLong
                ? "http reply body longer than " + std::to_string(bounds.maxReplyBody) + " bytes, post failed"
                : "http reply longer than " + std::to_string(bounds.maxReplyBytes) + " bytes, post failed");
        return static_cast<int32_t>(qvhttplib::Error::Read);
    }
    if (cut == ExchangeCut::Deadline)
        QVLogger::Instance()->AppendLogData(LOG_ERROR, "http post cut off: no complete reply within " +
                                                           std::to_string(bounds.exchange.count()) + " ms");
    return static_cast<int32_t>(error);
}

}  // namespace

QVHttpUtil::QVHttpUtil() = default;

QVHttpUtil::~QVHttpUtil() { delete client; }

void QVHttpUtil::InitHttp() {
    delete client;
    client = nullptr;
    noClientReason.clear();
    const Target target = parseAddress(host);
    if (!target.usable) {
        // The address itself is not logged: it may carry credentials.
        noClientReason = target.scheme.empty() || target.scheme == "http"
                             ? "invalid port in collector address"
                             : "unsupported scheme [" + target.scheme + "] in collector address";
        return;
    }
    try {
        client = new BoundedHttpClient(target.host, target.port, bounds);
        client->set_keep_alive(true);
        // A small body otherwise waits for the delayed ACK of its header (about 40 ms a post).
        client->set_tcp_nodelay(true);
        client->set_connection_timeout(kTimeoutSeconds, 0);
        client->set_read_timeout(kTimeoutSeconds, 0);
        client->set_write_timeout(kTimeoutSeconds, 0);
    } catch (...) {
        delete client;
        client = nullptr;
        noClientReason = "client creation failed";
    }
}

int32_t QVHttpUtil::HttpPost(const char* path, std::string body, std::string& response) {
    return PostBody(path, body.data(), body.size(), response);
}

int32_t QVHttpUtil::PostBody(const char* path, const char* data, size_t size, std::string& response) {
    lastStatus = 0;
    if (client == nullptr) {
        QVLogger::Instance()->AppendLogData(
            LOG_ERROR, "http post not sent, no http client: " +
                           (noClientReason.empty() ? std::string("InitHttp not called") : noClientReason));
        return kNoClient;
    }
    try {
        qvhttplib::Request request;
        request.method = "POST";
        request.path = path == nullptr ? "/" : path;
        request.headers = requestHeaders();
        if (size > 0) {
            // The library writes a request with a content provider from that provider and copies
            // the request (for a redirect) without the body; a body in `request.body` it would
            // copy. The length becomes the Content-Length header as the body's size would.
            request.content_length_ = size;
            request.content_provider_ = [body = data](size_t offset, size_t length,
                                                      qvhttplib::DataSink& sink) {
                return sink.write(body + offset, length);
            };
        }
        std::string kept;
        bool bodyTooLong = false;
        request.content_receiver = [&](const char* chunk, size_t length, uint64_t, uint64_t) {
            if (length > bounds.maxReplyBody - kept.size()) {
                bodyTooLong = true;
                return false;
            }
            kept.append(chunk, length);
            return true;
        };
        qvhttplib::Response reply;
        qvhttplib::Error error = qvhttplib::Error::Success;
        const bool answered = client->send(request, reply, error);
        const ExchangeCut cut = client->TakeCut();
        if (!answered) return failure(error, bodyTooLong, cut, bounds);
        lastStatus = reply.status;
        if (reply.status == 200) response = std::move(kept);
        return 0;
    } catch (...) {
        return static_cast<int32_t>(qvhttplib::Error::Unknown);
    }
}
