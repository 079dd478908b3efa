// jvmprobe-collector: a local stand-in for the collector that shows exactly what an agent sends.
//
//   jvmprobe-collector [--tcp-port N] [--http-port N] [--bind ADDR] [--output FILE] ...
//
// The first line on standard output is "tcp-port=N http-port=M" (the ports actually bound, so 0
// picks free ones). Every received trace is then one JSON line on standard output or in FILE;
// SIGTERM or SIGINT stops the services and prints a "summary ..." line on standard output.
// GET /summary on the HTTP port answers the same counters as JSON while running.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "Collector.h"

namespace {

void usage(FILE* to) {
    std::fprintf(
        to,
        "usage: jvmprobe-collector [options]\n"
        "  --tcp-port N            TCP frame service port (0: any free port; default 0)\n"
        "  --http-port N           HTTP service port (0: any free port; default 0)\n"
        "  --bind ADDR             IPv4 address of both services (default 127.0.0.1)\n"
        "  --output FILE           write the JSON lines to FILE instead of standard output\n"
        "  --max-connections N     open connections per service; more are closed at once (default 1024)\n"
        "  --max-body-bytes N      HTTP request body limit, larger ones get 413 (default 16777216)\n"
        "  --head-timeout S        seconds for an HTTP request head, idle keep-alive included (default 10)\n"
        "  --body-timeout S        seconds for an HTTP request body after its head (default 30)\n"
        "  --register-code N       \"code\" of the registration reply (default 1000)\n"
        "  --fail-registrations N  answer the first N registrations with code 1001\n"
        "  --data-status N         HTTP status of /api/v2/data/receive (default 200)\n"
        "  --close-after-frames N  close each TCP connection after N frames\n"
        "  --tcp-no-read           accept TCP connections but never read them\n");
}

bool intArg(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1000000000) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    jvmprobe::collector::CollectorOptions options;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "jvmprobe-collector: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](int& out) {
            const char* v = value();
            if (!intArg(v, out)) {
                std::fprintf(stderr, "jvmprobe-collector: %s: not a number: %s\n", arg.c_str(), v);
                std::exit(2);
            }
        };
        auto atLeastOne = [&](auto& out) {
            int v = 0;
            number(v);
            if (v < 1) {
                std::fprintf(stderr, "jvmprobe-collector: %s must be at least 1\n", arg.c_str());
                std::exit(2);
            }
            out = static_cast<std::remove_reference_t<decltype(out)>>(v);
        };
        if (arg == "--tcp-port")
            number(options.tcpPort);
        else if (arg == "--http-port")
            number(options.httpPort);
        else if (arg == "--bind")
            options.bindAddress = value();
        else if (arg == "--output")
            output = value();
        else if (arg == "--max-connections")
            atLeastOne(options.maxConnections);
        else if (arg == "--max-body-bytes")
            atLeastOne(options.maxBodyBytes);
        else if (arg == "--head-timeout")
            atLeastOne(options.headTimeoutSeconds);
        else if (arg == "--body-timeout")
            atLeastOne(options.bodyTimeoutSeconds);
        else if (arg == "--register-code")
            number(options.registerCode);
        else if (arg == "--fail-registrations")
            number(options.failRegistrations);
        else if (arg == "--data-status")
            number(options.dataStatus);
        else if (arg == "--close-after-frames")
            number(options.closeAfterFrames);
        else if (arg == "--tcp-no-read")
            options.tcpNoRead = true;
        else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "jvmprobe-collector: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (options.tcpPort > 65535 || options.httpPort > 65535) {
        std::fprintf(stderr, "jvmprobe-collector: a port is at most 65535\n");
        return 2;
    }

    FILE* out = stdout;
    if (!output.empty()) {
        out = std::fopen(output.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "jvmprobe-collector: cannot write %s: %s\n", output.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // The stop signals are taken by sigwait below, never by a handler; every thread started
    // from here on inherits the mask. A peer that goes away must not kill the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int rc = 0;
    {
        jvmprobe::collector::Collector collector(options, out);
        if (!collector.start()) return 1;
        std::printf("tcp-port=%d http-port=%d\n", collector.tcpPort(), collector.httpPort());
        std::fflush(stdout);

        int sig = 0;
        sigwait(&stopSignals, &sig);
        collector.stop();
        std::printf("%s\n", collector.summaryLine().c_str());
        std::fflush(stdout);
    }
    if (out != stdout) std::fclose(out);
    return rc;
}
