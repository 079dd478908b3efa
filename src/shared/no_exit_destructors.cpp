// Nothing with static storage in this library is ever destroyed.
//
// The engine's threads (log writer, send thread, monitor) are detached and never stopped, so they
// keep running while the process runs its exit handlers. Every destructor of a static object that
// such a thread can reach would pull the object from under it: the library's own, and those of
// the header-only libraries compiled in (cpp-httplib's regular expressions, Asio's error
// categories, easylogging++'s storage), which are function-local statics out of our reach. The
// library is linked with --wrap=__cxa_atexit, so the registration of every such destructor made
// by code inside the library arrives here and is dropped: the objects stay alive until the
// process is gone, and the memory goes with it. The library is never unloaded while it runs (a
// JVM keeps its agents), so nothing is lost but the pointless clean-up.
//
// One registration is passed on: the iostream initialiser of each unit that includes <iostream>.
// Its destructor only flushes the standard streams, which stay alive anyway, and the last one to
// run does the flush the host program expects at exit.
//
// This also means the library must not register exit handlers of its own (atexit() goes through
// the same call): it has none.

extern "C" {

// The linker's --wrap names these two; they cannot be spelt otherwise.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __real___cxa_atexit(void (*destructor)(void*), void* object, void* dso);

// std::ios_base::Init::~Init()
void iostreamInitDestructor(void*) __asm__("_ZNSt8ios_base4InitD1Ev");

// NOLINTNEXTLINE(bugprone-reserved-identifier)
__attribute__((visibility("hidden"))) int __wrap___cxa_atexit(void (*destructor)(void*), void* object,
                                                              void* dso) {
    if (destructor == &iostreamInitDestructor) return __real___cxa_atexit(destructor, object, dso);
    return 0;
}

}  // extern "C"
