#pragma once
// What the collector's HTTP paths answer and record: registration, trace batches, the summary.
// The connection handling (deadlines, size limits, keep-alive) is HttpService's. Any loop thread
// may call it; it blocks only on the output's write.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "CollectorOptions.h"
#include "Recorder.h"

namespace jvmprobe {
namespace collector {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

class Endpoints {
public:
    Endpoints(const CollectorOptions& options, Recorder& recorder) : options_(options), recorder_(recorder) {}

    HttpResponse answer(const HttpRequest& req);
    // A request whose body (`declared` bytes, 0 when unknown) is over the limit, answered without
    // reading it.
    HttpResponse tooLarge(const HttpRequest& req, size_t declared);

private:
    HttpResponse registration(const HttpRequest& req);
    HttpResponse batch(const HttpRequest& req);
    HttpResponse refuse(const HttpRequest& req, unsigned status, const std::string& why, size_t bytes);

    const CollectorOptions& options_;
    Recorder& recorder_;
};

}  // namespace collector
}  // namespace jvmprobe
