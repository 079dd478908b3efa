// Hostile texts for the bootstrap's two splitters. The input up to its first NUL is the argument
// text for parseArgumentTail (jar path and options); the rest is a Boot-Class-Path value for
// appendBootClassPath over a fake jvmtiEnv that records what reaches the bootstrap search.
// Checked: the split reassembles the text; every absolute entry added is in normal form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "InvocationAdapter.h"
#include "JPLISAgent.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> added;
const char* const kJar = "/home/apm/lib/apmAgent.jar";

jvmtiError JNICALL addToBoot(jvmtiEnv*, const char* path) {
    added.emplace_back(path);
    return JVMTI_ERROR_NONE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool muted = [] {
        // The splitters report progress on stdout; only their answers matter here.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)muted;

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string tail = input.substr(0, nul);
    std::string value = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    std::vector<char> tailCopy(tail.begin(), tail.end());
    tailCopy.push_back('\0');
    char* name = nullptr;
    char* options = nullptr;
    check(parseArgumentTail(tailCopy.data(), &name, &options) == 0);
    check(name != nullptr);
    std::string rebuilt = options ? std::string(name) + "=" + options : std::string(name);
    check(rebuilt == tail);
    check(std::strchr(name, '=') == nullptr);
    std::free(name);
    std::free(options);

    static jvmtiInterface_1_ table = [] {
        jvmtiInterface_1_ t;
        std::memset(&t, 0, sizeof t);
        t.AddToBootstrapClassLoaderSearch = &addToBoot;
        return t;
    }();
    _jvmtiEnv env;
    env.functions = &table;
    JPLISAgent agent;
    std::memset(&agent, 0, sizeof agent);
    agent.mPrimaryEnv.mJVMTIEnv = &env;
    added.clear();
    std::vector<char> valueCopy(value.begin(), value.end());
    valueCopy.push_back('\0');
    appendBootClassPath(&agent, kJar, valueCopy.data());
    for (const auto& path : added) {
        if (path == kJar) continue;
        check(!path.empty() && path[0] == '/');
        check(path.find("//") == std::string::npos);
        check(path.size() == 1 || path.back() != '/');
    }
    return 0;
}
