#pragma once
// Runs a function with file descriptor 2 redirected to a temporary file and returns what was
// written there (the assertion lines, ExceptionDescribe output).
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace bootsupport_test {

inline std::string captureStderr(const std::function<void()>& fn) {
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        fn();
        return "<no capture>";
    }
    int saved = dup(2);
    dup2(fileno(sink), 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(sink);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) text.append(buf, n);
    std::fclose(sink);
    return text;
}

}  // namespace bootsupport_test
