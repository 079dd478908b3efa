#pragma once
// A collector on loopback ports for the exporter tests: a TCP service that decodes frames (or
// misbehaves on purpose) and an HTTP service for registration and trace batches.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameDecoder.h"  // the local collector's decoder (tools/collector)

namespace exporttest {

struct Request {
    std::string path;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

class TestCollector {
public:
    enum class TcpMode {
        Read,           // read and decode frames
        CloseOnAccept,  // accept, then close at once
        NoRead,         // accept and never read
        HalfClose,      // accept, end the collector's side of the stream, go on reading frames
        // read and count frames, finding where each ends without decoding it: a peer that takes
        // little from the machine it shares with the sender, for measuring the sender
        Count,
    };

    TestCollector();
    ~TestCollector();

    uint16_t tcpPort() const { return tcpPort_; }
    uint16_t httpPort() const { return httpPort_; }
    std::string httpAddress() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

    void setTcpMode(TcpMode m) { tcpMode_.store(m); }
    void setReceiveStatus(int status) { receiveStatus_.store(status); }
    void setRegisterCode(int code) { registerCode_.store(code); }
    // HTTP status of the registration replies (a status other than 200 means not registered).
    void setRegisterStatus(int status) { registerStatus_.store(status); }
    // Decoded frames and posted bodies are kept for inspection unless this is off (long runs
    // then only count them).
    void setKeep(bool keep) { keep_.store(keep); }
    size_t postCount() const { return postCount_.load(); }

    std::vector<jvmprobe::collector::Frame> frames();
    size_t frameCount();
    int connections() const { return connections_.load(); }
    // Connections accepted while in Read mode (those the collector keeps and reads).
    int readConnections() const { return readConnections_.load(); }
    int decodeErrors() const { return decodeErrors_.load(); }
    std::vector<Request> registrations();
    std::vector<Request> batches();

    // Polls `done` until it holds or `ms` pass. The default bound is generous because sanitizer
    // builds sharing two cores run many times slower; a passing case never waits for it.
    static bool WaitFor(const std::function<bool()>& done, int ms = 60000);

    struct Conn;  // collector side of one TCP connection

private:
    struct Tcp;
    struct Http;
    void Accept();
    std::unique_ptr<Tcp> tcp_;
    std::unique_ptr<Http> http_;
    uint16_t tcpPort_ = 0, httpPort_ = 0;
    std::atomic<TcpMode> tcpMode_{TcpMode::Read};
    std::atomic<int> receiveStatus_{200};
    std::atomic<int> registerCode_{1000};
    std::atomic<int> registerStatus_{200};
    std::atomic<int> connections_{0};
    std::atomic<int> readConnections_{0};
    std::atomic<int> decodeErrors_{0};
    std::atomic<bool> keep_{true};
    std::atomic<size_t> frameCount_{0};
    std::atomic<size_t> postCount_{0};
    std::mutex mu_;
    std::vector<jvmprobe::collector::Frame> frames_;
    std::vector<Request> registrations_, batches_;
};

}  // namespace exporttest
