/*
 * Routes a request by its method and exact target to a registration, a trace batch or the
 * counters' summary, and turns posted bodies into JSON records for the recorder. A body is parsed
 * first and its content checked afterwards: differences from the documented shapes go into the
 * record and the problem counter but leave the answer as it is, while a batch that cannot be read
 * ends in refuse. Records are emitted before the response is returned, and each response is built
 * by reply. Counters and output live in the shared Recorder.
 */
#include "Endpoints.h"

#include <boost/beast/http/field.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "DocumentCheck.h"
#include "JsonBody.h"
#include "JsonText.h"

namespace jvmprobe {
namespace collector {

namespace http = boost::beast::http;

namespace {

void writeText(JsonWriter& w, boost::beast::string_view s) { collector::writeText(w, s.data(), s.size()); }

void writeProblems(JsonWriter& w, const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    w.Key("problems");
    w.StartArray();
    for (const auto& p : problems) collector::writeText(w, p);
    w.EndArray();
}

// Repeated fields are not merged: a header sent twice yields the same key twice in the object.
void writeHeaders(JsonWriter& w, const HttpRequest& req) {
    w.Key("headers");
    w.StartObject();
    for (const auto& field : req) {
        writeText(w, field.name_string());
        writeText(w, field.value());
    }
    w.EndObject();
}

// The four headers every request of the agent carries.
std::vector<std::string> headerProblems(const HttpRequest& req) {
    static const char* const expected[][2] = {{"content-type", "application/json"},
                                              {"routingKey", "javaTopic"},
                                              {"Version", "v2"},
                                              {"ApiEnum", "1"}};
    std::vector<std::string> problems;
    // find ignores the case of a header name, but the value must match exactly: "application/json;
    // charset=utf-8" is reported as a difference.
    for (const auto& e : expected) {
        auto it = req.find(e[0]);
        if (it == req.end()) {
            problems.push_back(std::string("header ") + e[0] + " missing");
        } else if (it->value() != e[1]) {
            problems.push_back(std::string("header ") + e[0] + " is \"" + std::string(it->value()) +
                               "\", expected \"" + e[1] + "\"");
        }
    }
    return problems;
}

// Version and keep-alive follow the request. prepare_payload derives Content-Length from the body,
// so it has to run after the body is set. An empty body goes out without a content type.
HttpResponse reply(const HttpRequest& req, unsigned status, std::string body) {
    HttpResponse res(static_cast<http::status>(status), req.version());
    res.keep_alive(req.keep_alive());
    if (!body.empty()) res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

std::string finished(rapidjson::StringBuffer& sb) { return std::string(sb.GetString(), sb.GetSize()); }

}  // namespace

// The target is compared whole, so "/summary?x=1" or a GET on a posting path falls through to 404
// and leaves no record.
HttpResponse Endpoints::answer(const HttpRequest& req) {
    const boost::beast::string_view target = req.target();
    if (req.method() == http::verb::post && target == "/v2/app/create") return registration(req);
    if (req.method() == http::verb::post && target == "/api/v2/data/receive") return batch(req);
    if (req.method() == http::verb::get && target == "/summary") {
        return reply(req, 200, summaryJson(recorder_.counters()));
    }
    return reply(req, 404, "");
}

HttpResponse Endpoints::tooLarge(const HttpRequest& req, size_t declared) {
    HttpResponse res =
        refuse(req, 413, "body over " + std::to_string(options_.maxBodyBytes) + " bytes", declared);
    // Has to follow refuse, whose reply copied the client's keep-alive wish into the response.
    res.keep_alive(false);  // the rest of the body is not read
    return res;
}

HttpResponse Endpoints::registration(const HttpRequest& req) {
    const std::string& body = req.body();
    uint64_t seq = ++recorder_.registrations;
    // With failRegistrations at 2, sequence numbers 1 and 2 are answered 1001 and number 3 gets
    // registerCode. The HTTP status stays 200 either way, even for a body that does not parse.
    int code = static_cast<int64_t>(seq) <= options_.failRegistrations ? 1001 : options_.registerCode;
    rapidjson::Document doc;
    std::string parseError = parseJsonBody(body.data(), body.size(), doc);
    std::vector<std::string> problems = headerProblems(req);
    if (!parseError.empty()) {
        problems.push_back("registration body: " + parseError);
    } else {
        std::vector<std::string> more = registrationProblems(doc);
        problems.insert(problems.end(), more.begin(), more.end());
    }
    // Counts the registration once, however many differences it has.
    if (!problems.empty()) ++recorder_.problems;
    std::string answer = "{\"code\":" + std::to_string(code) + "}";

    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();
    w.Key("kind");
    w.String("registration");
    w.Key("seq");
    w.Uint64(seq);
    writeHeaders(w, req);
    writeProblems(w, problems);
    // Without a parsed document the raw body is kept as a text value, so the record still shows
    // what arrived.
    if (!parseError.empty()) {
        w.Key("body");
        collector::writeText(w, body);
    } else {
        w.Key("document");
        writeValue(w, doc);
    }
    w.Key("reply");
    // The answer is already JSON and is embedded unescaped, so the record holds the very text that
    // is sent.
    w.RawValue(answer.data(), answer.size(), rapidjson::kObjectType);
    w.EndObject();
    recorder_.emit(finished(sb));
    return reply(req, 200, answer);
}

HttpResponse Endpoints::batch(const HttpRequest& req) {
    const std::string& body = req.body();
    rapidjson::Document doc;
    std::string why = parseJsonBody(body.data(), body.size(), doc);
    if (why.empty()) why = batchError(doc);
    if (!why.empty()) return refuse(req, 400, why, body.size());

    // Checked once and copied into each document's list, so one wrong header on a batch of three
    // raises the problem counter by three.
    std::vector<std::string> headers = headerProblems(req);
    uint64_t batch = ++recorder_.batches;
    rapidjson::SizeType size = doc.Size();
    for (rapidjson::SizeType k = 0; k < size; ++k) {
        ++recorder_.documents;
        std::vector<std::string> problems = headers;
        std::vector<std::string> more = documentProblems(doc[k]);
        problems.insert(problems.end(), more.begin(), more.end());
        if (!problems.empty()) ++recorder_.problems;
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        w.StartObject();
        w.Key("kind");
        w.String("document");
        w.Key("batch");
        w.Uint64(batch);
        w.Key("index");
        w.Uint(k);
        w.Key("batch_size");
        w.Uint(size);
        // The headers once per batch, with its first document.
        if (k == 0) writeHeaders(w, req);
        writeProblems(w, problems);
        w.Key("trace");
        writeValue(w, doc[k]);
        w.EndObject();
        recorder_.emit(finished(sb));
    }
    // By now the documents are recorded, so a configured error status affects only what the agent
    // sees; a batch sent again is recorded again under a new number.
    if (options_.dataStatus != 200) return reply(req, static_cast<unsigned>(options_.dataStatus), "");
    return reply(req, 200, "{\"code\":1000}");
}

// The code in the reply repeats the HTTP status, as in {"code":413}. The byte count is only
// reported: the body's size for a batch, the declared length for an oversized request.
HttpResponse Endpoints::refuse(const HttpRequest& req, unsigned status, const std::string& why,
                               size_t bytes) {
    ++recorder_.malformedBodies;
    std::fprintf(stderr, "jvmprobe-collector: malformed trace batch (%zu bytes): %s\n", bytes, why.c_str());
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();
    w.Key("kind");
    w.String("malformed_batch");
    w.Key("path");
    writeText(w, req.target());
    w.Key("error");
    collector::writeText(w, why);
    w.Key("bytes");
    w.Uint64(bytes);
    w.EndObject();
    recorder_.emit(finished(sb));
    return reply(req, status, "{\"code\":" + std::to_string(status) + "}");
}

}  // namespace collector
}  // namespace jvmprobe
