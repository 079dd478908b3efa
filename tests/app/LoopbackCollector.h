/*
 * Runs an HTTP server on a thread of its own, while the test queues replies and reads the recorded
 * requests from outside. The handler and the public methods share the queues and the record under
 * one mutex. The constructor returns after the port is bound and the server reports running, or
 * after about a second of waiting.
 */
#pragma once
// A stand-in for the collector's HTTP service on a free loopback port: it records every request
// and answers with the replies queued by the test, for every path or for one path (the last one
// repeats; 200 {"code":1000} when none was queued).
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace apptest {

class LoopbackCollector {
public:
    struct Request {
        std::string path;
        httplib::Headers headers;
        std::string body;
    };
    struct Reply {
        int status;
        std::string body;
    };

    LoopbackCollector() {
        // The pattern matches every path, but only POST requests are recorded and answered here.
        server.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back({req.path, req.headers, req.body});
            auto own = byPath.find(req.path);
            // A path with a queue of its own never falls back to the general one; if its queue is
            // empty it gets the default reply.
            std::deque<Reply>& queue = own == byPath.end() ? replies : own->second;
            Reply reply = queue.empty() ? Reply{200, R"({"code":1000})"} : queue.front();
            // The last reply stays: after Answer({A, B}) the requests get A, B, B and so on.
            if (queue.size() > 1) queue.pop_front();
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        });
        // Bound before the thread starts, so Address() has the real port from the outset.
        port = server.bind_to_any_port("127.0.0.1");
        listener = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LoopbackCollector() {
        // Makes listen_after_bind return; without it the join would never end.
        server.stop();
        listener.join();
    }
    LoopbackCollector(const LoopbackCollector&) = delete;
    LoopbackCollector& operator=(const LoopbackCollector&) = delete;

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port); }
    void Answer(std::vector<Reply> sequence) {
        std::lock_guard<std::mutex> lock(mutex);
        // Replaces whatever was still queued.
        replies.assign(sequence.begin(), sequence.end());
    }
    void Answer(const std::string& path, std::vector<Reply> sequence) {
        std::lock_guard<std::mutex> lock(mutex);
        byPath[path].assign(sequence.begin(), sequence.end());
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::vector<Request> Requests(const std::string& path) {
        std::vector<Request> out;
        // Requests() takes the lock and returns a copy, so this method must not lock the mutex
        // itself, and moving out of the elements leaves the record intact.
        for (Request& r : Requests())
            if (r.path == path) out.push_back(std::move(r));
        return out;
    }

private:
    httplib::Server server;
    int port = -1;
    std::thread listener;
    std::mutex mutex;
    std::vector<Request> requests;
    std::deque<Reply> replies;
    std::map<std::string, std::deque<Reply>> byPath;
};

}  // namespace apptest
