// Runs on arm64 (under qemu-user in the tests): loads libjvmprobe-arm64.so, calls every native of
// the table twice with zero arguments and checks that each answers 0 where it has a result.
// Prints one line per native so the test can count them against the reference list.
#include <dlfcn.h>

#include <cstdio>
#include <type_traits>

#include "native/qvnativetable.h"

namespace {

template <class Fn>
struct ZeroCall;

template <class R, class... A>
struct ZeroCall<R(A...)> {
    static bool run(void* sym) {
        auto fn = reinterpret_cast<R (*)(A...)>(sym);
        if constexpr (std::is_void_v<R>) {
            fn(A{}...);
            return true;
        } else {
            return fn(A{}...) == R(0);
        }
    }
};

int failures = 0;

void check(void* lib, const char* name, bool (*run)(void*)) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        std::printf("MISSING %s\n", name);
        ++failures;
        return;
    }
    bool ok = run(sym) && run(sym);  // accepted any number of times
    std::printf("%s %s\n", ok ? "CALLED" : "NONZERO", name);
    if (!ok) ++failures;
}

#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)
#define QV_CALL_NATIVE(cls, result, method, params) \
    check(lib, QV_STR(QV_NATIVE_NAME(cls, method)), &ZeroCall<result params>::run);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <libjvmprobe-arm64.so>\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 2;
    }
    QV_ARM64_NATIVES(QV_CALL_NATIVE)
    dlclose(lib);
    return failures == 0 ? 0 : 1;
}
