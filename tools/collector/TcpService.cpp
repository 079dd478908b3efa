#include "TcpService.h"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <memory>
#include <vector>

#include "FrameDecoder.h"
#include "FrameScanner.h"
#include "JsonText.h"

namespace jvmprobe {
namespace collector {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

// A connection's buffer starts at one small read; while reads keep filling it (an agent streaming
// frames) it doubles up to kStreamingBytes, and it grows further only to hold one large frame.
constexpr size_t kReadBytes = 16384;
constexpr size_t kStreamingBytes = 262144;
constexpr size_t kMaxBuffer = kMaxFrameBytes + kStreamingBytes;

std::string peerName(const tcp::socket& socket) {
    boost::system::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "?";
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace

class TcpService::FrameConnection : public Session, public std::enable_shared_from_this<FrameConnection> {
public:
    FrameConnection(TcpService& service, tcp::socket socket)
        : Session(service.sessions()),
          service_(service),
          socket_(std::move(socket)),
          peer_(peerName(socket_)) {}

    void open() {
        if (!admitted(weak_from_this())) {
            ++service_.recorder().refusedConnections;
            boost::system::error_code ignored;
            socket_.close(ignored);
            return;
        }
        ++service_.recorder().tcpConnections;
        if (service_.options().tcpNoRead) {
            // Held open and never read; only an error or the collector's stop ends it.
            socket_.async_wait(tcp::socket::wait_error,
                               [self = shared_from_this()](boost::system::error_code) {});
            return;
        }
        readMore();
    }

    void close() override {
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

private:
    void readMore() {
        if (buffer_.size() - used_ < kReadBytes || (readFilled_ && buffer_.size() < kStreamingBytes)) {
            buffer_.resize(std::min(kMaxBuffer, std::max(buffer_.size() * 2, used_ + kReadBytes)));
        }
        socket_.async_read_some(
            net::buffer(buffer_.data() + used_, buffer_.size() - used_),
            [self = shared_from_this()](boost::system::error_code ec, size_t n) { self->onRead(ec, n); });
    }

    void onRead(boost::system::error_code ec, size_t n) {
        if (ec) {
            if (!stopping_ && used_ > 0) recordIncomplete();
            return;
        }
        readFilled_ = used_ + n == buffer_.size();
        used_ += n;
        if (consumeFrames()) {
            readMore();
        } else {
            boost::system::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
            socket_.close(ignored);
        }
    }

    // Decodes every whole frame buffered; false when the connection is to be closed. A frame is
    // first decoded straight away, which for one that arrived whole is all it costs; one that is
    // not all there yet is left to the scanner until its end has arrived, then decoded once more.
    bool consumeFrames() {
        size_t start = 0;
        bool keep = true;
        while (keep) {
            const uint8_t* at = buffer_.data() + start;
            const size_t have = used_ - start;
            if (have == 0) break;
            if (scanning_ && scanner_.scan(at, have) == FrameScanner::Status::NeedMore) break;
            Frame frame;
            DecodeResult r = decodeFrame(at, have, frame);
            if (r.status == DecodeStatus::NeedMore && !scanning_) {
                scanning_ = true;
                scanner_.reset();
                if (scanner_.scan(at, have) == FrameScanner::Status::NeedMore) break;
            }
            if (r.status != DecodeStatus::Complete) {
                if (r.status == DecodeStatus::NeedMore) {
                    // The scanner saw an end the decoder does not: never expected, but not a hang.
                    r.error = "the frame's layout ends where its fields do not";
                    r.errorOffset = have;
                }
                flushLines();
                recordMalformed(r);
                return false;
            }
            start += r.consumed;
            scanning_ = false;
            recordFrame(frame, r.consumed);
            const int closeAfter = service_.options().closeAfterFrames;
            if (closeAfter > 0 && framesHere_ >= static_cast<uint64_t>(closeAfter)) keep = false;
        }
        flushLines();
        // Keep only the unfinished frame, at the start of the buffer.
        if (start > 0) {
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(used_), buffer_.begin());
            used_ -= start;
        }
        if (used_ == 0 && buffer_.size() > kStreamingBytes) {
            std::vector<uint8_t>().swap(buffer_);  // a large frame is over: give its memory back
        }
        return keep;
    }

    void recordFrame(const Frame& frame, size_t bytes) {
        Recorder& rec = service_.recorder();
        ++framesHere_;
        ++rec.frames;
        rec.frameBytes += bytes;
        std::vector<std::string> problems = frameProblems(frame);
        if (!problems.empty()) ++rec.problems;
        // Written straight after the lines before it, in one buffer a connection kept between
        // reads: a frame line is several KB.
        if (lines_.GetSize() != 0) lines_.Put('\n');
        LineWriter w(lines_);
        w.StartObject();
        w.Key("kind");
        w.String("frame");
        w.Key("peer");
        writeText(w, peer_);
        w.Key("bytes");
        w.Uint64(bytes);
        w.Key("topic");
        writeText(w, frame.topic);
        w.Key("host_ip");
        writeText(w, frame.host_ip);
        if (!problems.empty()) {
            w.Key("problems");
            w.StartArray();
            for (const auto& p : problems) writeText(w, p);
            w.EndArray();
        }
        w.plainKey("trace");
        writeFrame(w, frame);
        w.EndObject();
    }

    // The frames of one read go out in one write.
    void flushLines() {
        if (lines_.GetSize() == 0) return;
        service_.recorder().emit(lines_.GetString(), lines_.GetSize());
        lines_.Clear();  // keeps its capacity for the next read
    }

    void recordMalformed(const DecodeResult& r) {
        ++service_.recorder().malformedFrames;
        std::fprintf(
            stderr,
            "jvmprobe-collector: malformed frame from %s (frame %llu of the connection, byte %zu): %s; "
            "closing the connection\n",
            peer_.c_str(), static_cast<unsigned long long>(framesHere_ + 1), r.errorOffset, r.error.c_str());
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        w.StartObject();
        w.Key("kind");
        w.String("malformed_frame");
        w.Key("peer");
        writeText(w, peer_);
        w.Key("frame");
        w.Uint64(framesHere_ + 1);
        w.Key("offset");
        w.Uint64(r.errorOffset);
        w.Key("error");
        writeText(w, r.error);
        w.EndObject();
        service_.recorder().emit(sb.GetString(), sb.GetSize());
    }

    void recordIncomplete() {
        ++service_.recorder().incompleteFrames;
        std::fprintf(stderr,
                     "jvmprobe-collector: connection from %s closed inside a frame (%zu bytes pending)\n",
                     peer_.c_str(), used_);
        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        w.StartObject();
        w.Key("kind");
        w.String("incomplete_frame");
        w.Key("peer");
        writeText(w, peer_);
        w.Key("bytes");
        w.Uint64(used_);
        w.EndObject();
        service_.recorder().emit(sb.GetString(), sb.GetSize());
    }

    TcpService& service_;
    tcp::socket socket_;
    const std::string peer_;
    bool stopping_ = false;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;  // bytes of buffer_ received and not yet part of a decoded frame
    bool readFilled_ = false;
    FrameScanner scanner_;
    bool scanning_ = false;  // the frame at the buffer's start is incomplete; the scanner follows it
    uint64_t framesHere_ = 0;
    rapidjson::StringBuffer lines_;  // decoded frames' lines not yet written, joined by '\n'
};

void TcpService::start() { serve<FrameConnection>(*this); }

}  // namespace collector
}  // namespace jvmprobe
