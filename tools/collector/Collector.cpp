#include "Collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DocumentCheck.h"
#include "FrameDecoder.h"

namespace jvmprobe {
namespace collector {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

struct Collector::Connection {
    int fd = -1;
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

void writeString(JsonWriter& w, const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void writeProblems(JsonWriter& w, const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    w.Key("problems");
    w.StartArray();
    for (const auto& p : problems) writeString(w, p);
    w.EndArray();
}

void writeHeaders(JsonWriter& w, const httplib::Headers& headers) {
    w.Key("headers");
    w.StartObject();
    for (const auto& h : headers) {
        // Added by the server itself, not sent by the client.
        if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" ||
            h.first == "LOCAL_PORT") {
            continue;
        }
        writeString(w, h.first);
        writeString(w, h.second);
    }
    w.EndObject();
}

// The four headers every request of the agent carries.
std::vector<std::string> headerProblems(const httplib::Request& req) {
    static const char* const expected[][2] = {
        {"content-type", "application/json"}, {"routingKey", "javaTopic"}, {"Version", "v2"}, {"ApiEnum", "1"}};
    std::vector<std::string> problems;
    for (const auto& e : expected) {
        if (!req.has_header(e[0])) {
            problems.push_back(std::string("header ") + e[0] + " missing");
        } else if (req.get_header_value(e[0]) != e[1]) {
            problems.push_back(std::string("header ") + e[0] + " is \"" + req.get_header_value(e[0]) + "\", expected \"" +
                               e[1] + "\"");
        }
    }
    return problems;
}

std::string peerName(const sockaddr_in& addr) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace

Collector::Collector(CollectorOptions options, FILE* out) : options_(std::move(options)), out_(out) {}

Collector::~Collector() { stop(); }

void Collector::emit(const std::string& line) {
    std::lock_guard<std::mutex> lock(outMutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

bool Collector::start() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        std::fprintf(stderr, "jvmprobe-collector: socket: %s\n", std::strerror(errno));
        return false;
    }
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(options_.tcpPort));
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "jvmprobe-collector: not an IPv4 address: %s\n", options_.bindAddress.c_str());
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0) {
        std::fprintf(stderr, "jvmprobe-collector: cannot listen on %s:%d: %s\n", options_.bindAddress.c_str(),
                     options_.tcpPort, std::strerror(errno));
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    tcpPort_ = ntohs(addr.sin_port);

    setupHttp();
    if (options_.httpPort == 0) {
        httpPort_ = http_->bind_to_any_port(options_.bindAddress);
    } else {
        httpPort_ = http_->bind_to_port(options_.bindAddress, options_.httpPort) ? options_.httpPort : -1;
    }
    if (httpPort_ <= 0) {
        std::fprintf(stderr, "jvmprobe-collector: cannot listen on %s:%d (HTTP)\n", options_.bindAddress.c_str(),
                     options_.httpPort);
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    started_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    httpThread_ = std::thread([this] { http_->listen_after_bind(); });
    // The server's stop() does nothing until its loop runs; a stop right after start would
    // otherwise leave the HTTP thread serving forever.
    for (int waited = 0; !http_->is_running() && waited < 10000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Collector::stop() {
    if (!started_) return;
    started_ = false;
    stopping_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    close(listenFd_);
    listenFd_ = -1;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto& c : connections_) shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& c : connections_) {
        if (c->thread.joinable()) c->thread.join();
        close(c->fd);
    }
    connections_.clear();
    http_->stop();
    if (httpThread_.joinable()) httpThread_.join();
}

void Collector::reapFinished() {
    std::lock_guard<std::mutex> lock(connMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            close((*it)->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Collector::acceptLoop() {
    while (!stopping_) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (stopping_) break;
            // EMFILE and the like: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        reapFinished();
        ++tcpConnections_;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = peerName(peer);
        Connection* raw = c.get();
        std::lock_guard<std::mutex> lock(connMutex_);
        if (stopping_) {
            close(fd);
            break;
        }
        if (!options_.tcpNoRead) raw->thread = std::thread([this, raw] { serveConnection(raw); });
        connections_.push_back(std::move(c));
    }
}

void Collector::serveConnection(Connection* c) {
    std::vector<uint8_t> buf;
    size_t start = 0;
    uint64_t framesHere = 0;
    uint8_t chunk[65536];
    bool open = true;
    while (open && !stopping_) {
        ssize_t n = recv(c->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.insert(buf.end(), chunk, chunk + n);
        while (open) {
            Frame frame;
            DecodeResult r = decodeFrame(buf.data() + start, buf.size() - start, frame);
            if (r.status == DecodeStatus::NeedMore) break;
            if (r.status == DecodeStatus::Malformed) {
                ++malformedFrames_;
                std::fprintf(stderr,
                             "jvmprobe-collector: malformed frame from %s (frame %llu of the connection, byte %zu): "
                             "%s; closing the connection\n",
                             c->peer.c_str(), static_cast<unsigned long long>(framesHere + 1), r.errorOffset,
                             r.error.c_str());
                rapidjson::StringBuffer sb;
                JsonWriter w(sb);
                w.StartObject();
                w.Key("kind");
                w.String("malformed_frame");
                w.Key("peer");
                writeString(w, c->peer);
                w.Key("frame");
                w.Uint64(framesHere + 1);
                w.Key("offset");
                w.Uint64(r.errorOffset);
                w.Key("error");
                writeString(w, r.error);
                w.EndObject();
                emit(sb.GetString());
                open = false;
                break;
            }
            start += r.consumed;
            ++framesHere;
            ++frames_;
            frameBytes_ += r.consumed;
            std::vector<std::string> problems = frameProblems(frame);
            if (!problems.empty()) ++problems_;
            std::string trace = frameToJson(frame);
            rapidjson::StringBuffer sb;
            JsonWriter w(sb);
            w.StartObject();
            w.Key("kind");
            w.String("frame");
            w.Key("peer");
            writeString(w, c->peer);
            w.Key("bytes");
            w.Uint64(r.consumed);
            w.Key("topic");
            writeString(w, frame.topic);
            w.Key("host_ip");
            writeString(w, frame.host_ip);
            writeProblems(w, problems);
            w.Key("trace");
            w.RawValue(trace.data(), trace.size(), rapidjson::kObjectType);
            w.EndObject();
            emit(sb.GetString());
            if (options_.closeAfterFrames > 0 && framesHere >= static_cast<uint64_t>(options_.closeAfterFrames)) {
                open = false;
            }
        }
        // Keep only the unfinished frame.
        if (start > 0) {
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
            start = 0;
        }
    }
    if (open && buf.size() > start) {
        // The peer went away inside a frame: nothing to decode, but worth knowing.
        ++incompleteFrames_;
        std::fprintf(stderr, "jvmprobe-collector: connection from %s closed inside a frame (%zu bytes pending)\n",
                     c->peer.c_str(), buf.size() - start);
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        w.StartObject();
        w.Key("kind");
        w.String("incomplete_frame");
        w.Key("peer");
        writeString(w, c->peer);
        w.Key("bytes");
        w.Uint64(buf.size() - start);
        w.EndObject();
        emit(sb.GetString());
    }
    shutdown(c->fd, SHUT_RDWR);
    c->done = true;
}

void Collector::setupHttp() {
    http_ = std::make_unique<httplib::Server>();
    // Replies otherwise wait for the agent's delayed ACK of their header.
    http_->set_tcp_nodelay(true);
    // The agent keeps one connection alive for all its posts.
    http_->set_keep_alive_max_count(1000000);
    http_->set_payload_max_length(64u << 20);

    http_->Post("/v2/app/create", [this](const httplib::Request& req, httplib::Response& res) {
        uint64_t seq = ++registrations_;
        int code = static_cast<int64_t>(seq) <= options_.failRegistrations ? 1001 : options_.registerCode;
        rapidjson::Document doc;
        doc.Parse(req.body.data(), req.body.size());
        std::vector<std::string> problems = headerProblems(req);
        if (doc.HasParseError()) {
            problems.push_back("registration body is not JSON");
        } else {
            std::vector<std::string> more = registrationProblems(doc);
            problems.insert(problems.end(), more.begin(), more.end());
        }
        if (!problems.empty()) ++problems_;
        std::string reply = "{\"code\":" + std::to_string(code) + "}";

        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        w.StartObject();
        w.Key("kind");
        w.String("registration");
        w.Key("seq");
        w.Uint64(seq);
        writeHeaders(w, req.headers);
        writeProblems(w, problems);
        if (doc.HasParseError()) {
            w.Key("body");
            writeString(w, req.body);
        } else {
            w.Key("document");
            doc.Accept(w);
        }
        w.Key("reply");
        w.RawValue(reply.data(), reply.size(), rapidjson::kObjectType);
        w.EndObject();
        emit(sb.GetString());
        res.set_content(reply, "application/json");
    });

    http_->Post("/api/v2/data/receive", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document doc;
        doc.Parse(req.body.data(), req.body.size());
        std::vector<std::string> headers = headerProblems(req);
        if (doc.HasParseError() || !doc.IsArray() || doc.Empty()) {
            ++malformedBodies_;
            std::string why = doc.HasParseError() ? "not JSON" : !doc.IsArray() ? "not a JSON array" : "an empty array";
            std::fprintf(stderr, "jvmprobe-collector: malformed trace batch (%zu bytes): %s\n", req.body.size(),
                         why.c_str());
            rapidjson::StringBuffer sb;
            JsonWriter w(sb);
            w.StartObject();
            w.Key("kind");
            w.String("malformed_batch");
            w.Key("error");
            writeString(w, why);
            w.Key("bytes");
            w.Uint64(req.body.size());
            w.EndObject();
            emit(sb.GetString());
            res.status = 400;
            res.set_content("{\"code\":400}", "application/json");
            return;
        }
        uint64_t batch = ++batches_;
        rapidjson::SizeType size = doc.Size();
        for (rapidjson::SizeType k = 0; k < size; ++k) {
            ++documents_;
            std::vector<std::string> problems = headers;
            std::vector<std::string> more = documentProblems(doc[k]);
            problems.insert(problems.end(), more.begin(), more.end());
            if (!problems.empty()) ++problems_;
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
            if (k == 0) writeHeaders(w, req.headers);
            writeProblems(w, problems);
            w.Key("trace");
            doc[k].Accept(w);
            w.EndObject();
            emit(sb.GetString());
        }
        res.status = options_.dataStatus;
        if (options_.dataStatus == 200) res.set_content("{\"code\":1000}", "application/json");
    });

    http_->Get("/summary", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(summaryJson(), "application/json");
    });
}

CollectorCounters Collector::counters() const {
    CollectorCounters c;
    c.frames = frames_;
    c.frameBytes = frameBytes_;
    c.documents = documents_;
    c.batches = batches_;
    c.registrations = registrations_;
    c.malformedFrames = malformedFrames_;
    c.malformedBodies = malformedBodies_;
    c.tcpConnections = tcpConnections_;
    c.problems = problems_;
    c.incompleteFrames = incompleteFrames_;
    return c;
}

namespace {

// The summary's counters in the order both forms print them. The line spells each name with
// '-' where the JSON key has '_'.
struct NamedCount {
    const char* key;
    uint64_t value;
};

std::vector<NamedCount> namedCounts(const CollectorCounters& c) {
    return {{"frames", c.frames},
            {"frame_bytes", c.frameBytes},
            {"documents", c.documents},
            {"batches", c.batches},
            {"registrations", c.registrations},
            {"malformed_frames", c.malformedFrames},
            {"malformed_batches", c.malformedBodies},
            {"incomplete_frames", c.incompleteFrames},
            {"tcp_connections", c.tcpConnections},
            {"problems", c.problems}};
}

}  // namespace

std::string Collector::summaryLine() const {
    std::string line = "summary";
    for (const NamedCount& n : namedCounts(counters())) {
        std::string name = n.key;
        std::replace(name.begin(), name.end(), '_', '-');
        line += " " + name + "=" + std::to_string(n.value);
    }
    return line;
}

std::string Collector::summaryJson() const {
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();
    for (const NamedCount& n : namedCounts(counters())) {
        w.Key(n.key);
        w.Uint64(n.value);
    }
    w.EndObject();
    return sb.GetString();
}

}  // namespace collector
}  // namespace jvmprobe
