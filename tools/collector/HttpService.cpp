/*
 * Runs each connection as a chain of asynchronous steps: head, body, answer from the endpoints,
 * reply, then the next head while keep-alive holds. Each pending handler holds a shared_ptr to its
 * connection, so the object outlives its own operation. A failed read or write closes the stream
 * and starts nothing further, which ends the chain.
 */
#include "HttpService.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace jvmprobe {
namespace collector {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;

namespace {

// Request line and headers together; the agent's are a few hundred bytes.
constexpr uint32_t kMaxHeadBytes = 65536;

}  // namespace

class HttpService::HttpConnection : public Session, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(HttpService& service, tcp::socket socket)
        : Session(service.sessions()), service_(service), stream_(std::move(socket)) {}

    // Separate from the constructor because weak_from_this() and shared_from_this() work only once
    // a shared_ptr owns the object.
    void open() {
        if (!admitted(weak_from_this())) {
            ++service_.recorder().refusedConnections;
            stream_.close();
            return;
        }
        // Replies otherwise wait for the client's delayed ACK of their head.
        boost::system::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        readHead();
    }

    // Posted so that the stream is touched on its own executor, whichever thread calls. A pending
    // read or write then completes with an error, and its handler ends the chain.
    void close() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
    }

private:
    void readHead() {
        // A parser handles a single message, so each request gets a new one with its limits set
        // again. buffer_ is kept, since it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kMaxHeadBytes);
        parser_->body_limit(service_.options().maxBodyBytes);
        stream_.expires_after(std::chrono::seconds(service_.options().headTimeoutSeconds));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec) {
        // A declared Content-Length above the limit fails here, before any body is read; a chunked
        // body declares none and can only fail in onBody().
        if (ec == http::error::body_limit) return answerTooLarge();
        if (ec) return stream_.close();  // timeout, a client that went away, or no HTTP
        stream_.expires_after(std::chrono::seconds(service_.options().bodyTimeoutSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec) {
        if (ec == http::error::body_limit) return answerTooLarge();
        if (ec) return stream_.close();
        send(service_.endpoints_.answer(parser_->get()));
    }

    void answerTooLarge() {
        // The declared length as sent (the parser refused it, so it is a number).
        const auto field = parser_->get().find(http::field::content_length);
        // 0 when the field is absent, as with a chunked body. The copy gives strtoull the
        // terminating zero that the field's view lacks.
        size_t declared = field == parser_->get().end()
                              ? 0
                              : std::strtoull(std::string(field->value()).c_str(), nullptr, 10);
        send(service_.endpoints_.tooLarge(parser_->get(), declared));
    }

    void send(HttpResponse res) {
        // Kept in a member because async_write refers to the message until its handler runs.
        response_ = std::move(res);
        parser_.reset();  // the request's body is no longer needed
        stream_.expires_after(std::chrono::seconds(service_.options().bodyTimeoutSeconds));
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || !self->response_.keep_alive()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                self->stream_.close();
                return;
            }
            self->readHead();
        });
    }

    HttpService& service_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{kMaxHeadBytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpResponse response_;
};

// Defined here because HttpConnection is a complete type only in this file.
void HttpService::start() { serve<HttpConnection>(*this); }

}  // namespace collector
}  // namespace jvmprobe
