// The HTTP client helper against a real HTTP server on loopback: result numbers, the reply body
// rule, the fixed headers, and addresses no client may be made for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "LoopbackCollector.h"
#include "LoopbackListener.h"
#include "util/http_util.h"

using apptest::LoopbackCollector;

namespace {
// Blocks of at least largeBlockThreshold bytes taken through operator new by a thread that set it.
std::atomic<size_t> armedLargeBlocks{0};
thread_local size_t largeBlockThreshold = 0;  // 0: not counted
}  // namespace

// Counts large blocks for the thread that armed the count; every other allocation as usual. The
// deletes match the new (a sanitizer checks that they do).
void* operator new(size_t size) {
    if (largeBlockThreshold != 0 && size >= largeBlockThreshold) armedLargeBlocks.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // free() is what the new above used
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

struct PostOutcome {
    int32_t result;
    int32_t status;
    std::string response;
};

PostOutcome post(const std::string& address, const std::string& body = "{}") {
    QVHttpUtil http;
    http.host = address;
    http.InitHttp();
    std::string response = "before";
    int32_t result = http.HttpPost("/api/v2/data/receive", body, response);
    return {result, http.GetLastStatus(), response};
}

TEST(HttpUtil, ReplyBodyOnlyForStatus200) {
    LoopbackCollector collector;
    struct Case {
        int status;
        std::string body;
        std::string expectedResponse;
    };
    const Case cases[] = {
        {200, "accepted", "accepted"}, {200, "", ""},
        {201, "created", "before"},    {204, "", "before"},
        {404, "missing", "before"},    {500, "broken", "before"},
        {503, "", "before"},
    };
    for (const Case& c : cases) {
        collector.Answer({{c.status, c.body}});
        PostOutcome out = post(collector.Address());
        EXPECT_EQ(out.result, 0) << c.status;
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.response, c.expectedResponse) << c.status;
    }
}

// At most 64 KiB of reply body is kept; a longer one fails the post as a read error.
TEST(HttpUtil, ReplyBodyLimitIsInclusive) {
    LoopbackCollector collector;
    const size_t limit = QVHttpBounds().maxReplyBody;
    ASSERT_EQ(limit, 65536u);
    struct Case {
        int status;
        size_t size;
        int32_t result;
        size_t kept;
    };
    const Case cases[] = {{200, limit, 0, limit}, {200, limit + 1, 4, 6}, {500, limit + 1, 4, 6}};
    for (const Case& c : cases) {
        collector.Answer({{c.status, std::string(c.size, 'b')}});
        PostOutcome out = post(collector.Address());
        EXPECT_EQ(out.result, c.result) << c.status << " " << c.size;
        EXPECT_EQ(out.response.size(), c.kept) << c.status << " " << c.size;  // 6: "before"
    }
}

// An empty body leaves the request's head as the only write, sent before the reply is read.
TEST(HttpUtil, FixedRequestHeadersAndBody) {
    for (const std::string body : {R"([{"trace_id":"t1"}])", ""}) {
        LoopbackCollector collector;
        ASSERT_EQ(post(collector.Address(), body).result, 0);
        auto requests = collector.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& req = requests[0];
        EXPECT_EQ(req.path, "/api/v2/data/receive");
        EXPECT_EQ(req.body, body);
        EXPECT_EQ(req.headers.count("content-type"), 1u);
        auto value = [&](const char* name) {
            auto it = req.headers.find(name);
            return it == req.headers.end() ? std::string("<absent>") : it->second;
        };
        EXPECT_EQ(value("content-type"), "application/json");
        EXPECT_EQ(value("routingKey"), "javaTopic");
        EXPECT_EQ(value("Version"), "v2");
        EXPECT_EQ(value("ApiEnum"), "1");
        EXPECT_EQ(value("Content-Length"), std::to_string(body.size()));
    }
}

TEST(HttpUtil, OneHelperPostsManyTimes) {
    LoopbackCollector collector;
    QVHttpUtil http;
    http.host = collector.Address();
    http.InitHttp();
    std::string response;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(http.HttpPost("/v2/app/create", "{}", response), 0);
    EXPECT_EQ(collector.Requests().size(), 5u);
}

// A trace batch is posted from the caller's buffer: no copy of it is made on the way to the socket,
// by the helper or by the HTTP library (a batch is tens to hundreds of kilobytes, posted many times
// a second). The by-value form takes what the caller moves into it.
TEST(HttpUtil, PostCopiesNoBody) {
    LoopbackCollector collector;
    QVHttpUtil http;
    http.host = collector.Address();
    http.InitHttp();
    const size_t size = 256 * 1024;
    const std::string body = "[" + std::string(size - 2, 'x') + "]";
    std::string response;
    ASSERT_EQ(http.PostBody("/api/v2/data/receive", body.data(), body.size(), response), 0);
    std::string moved = body;
    // Counts the large blocks `post` takes on this thread.
    auto largeBlocksOf = [&](const std::function<int32_t()>& post) {
        armedLargeBlocks = 0;
        largeBlockThreshold = size;
        EXPECT_EQ(post(), 0);
        largeBlockThreshold = 0;
        return armedLargeBlocks.load();
    };
    EXPECT_EQ(
        largeBlocksOf([&] { return http.PostBody("/api/v2/data/receive", body.data(), size, response); }),
        0u);
    EXPECT_EQ(
        largeBlocksOf([&] { return http.HttpPost("/api/v2/data/receive", std::move(moved), response); }), 0u);
    auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.body, body);
        auto length = request.headers.find("Content-Length");
        ASSERT_NE(length, request.headers.end());
        EXPECT_EQ(length->second, std::to_string(size));
    }
}

TEST(HttpUtil, AddressForms) {
    LoopbackCollector collector;
    const std::string hostPort = collector.Address().substr(std::string("http://").size());
    EXPECT_EQ(post(hostPort).result, 0) << "no scheme";
    EXPECT_EQ(post(collector.Address()).result, 0);
    EXPECT_EQ(collector.Requests().size(), 2u);
}

TEST(HttpUtil, FailuresReportTheLibraryNumberAndKeepTheResponse) {
    testsupport::ClosedPort refusing;
    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port());
    struct Case {
        std::string address;
        int32_t result;
    };
    const Case cases[] = {
        {closed, 2},        // Connection
        {"", 2},            // no collector configured: the library fails to connect
        {"127.0.0.1:", 2},  // not an address the pattern reads: taken whole as host name
    };
    for (const Case& c : cases) {
        PostOutcome out = post(c.address);
        EXPECT_EQ(out.result, c.result) << c.address;
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.response, "before");
    }
}

// A collector that accepts the connection and never answers: the read gives up after 6 s.
TEST(HttpUtil, SilentCollectorTimesOutAsReadError) {
    testsupport::LoopbackListener silent(0, 4);
    ASSERT_TRUE(silent.listening()) << silent.error();
    const auto start = std::chrono::steady_clock::now();
    PostOutcome out = post("127.0.0.1:" + std::to_string(silent.port()));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.result, 4);  // Read
    EXPECT_EQ(out.response, "before");
    EXPECT_GE(waited, std::chrono::milliseconds(5900));
    EXPECT_LT(waited, std::chrono::seconds(9));
}

TEST(HttpUtil, AddressesWithoutAClientFailEveryPost) {
    LoopbackCollector collector;
    const std::string hostPort = collector.Address().substr(std::string("http://").size());
    const std::string addresses[] = {"https://" + hostPort, "ftp://" + hostPort, "http://127.0.0.1:0",
                                     "http://127.0.0.1:65536", "http://127.0.0.1:99999999999999999999"};
    for (const std::string& address : addresses) {
        QVHttpUtil http;
        http.host = address;
        http.InitHttp();
        EXPECT_FALSE(http.HasClient()) << address;
        std::string response = "before";
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(http.HttpPost("/v2/app/create", "{}", response), QVHttpUtil::kNoClient) << address;
            EXPECT_EQ(response, "before");
        }
    }
    // Posting before InitHttp is refused the same way.
    QVHttpUtil uninitialised;
    std::string response;
    EXPECT_EQ(uninitialised.HttpPost("/", "{}", response), QVHttpUtil::kNoClient);
    EXPECT_TRUE(collector.Requests().empty());
}

}  // namespace
