# JVMPROBE_SANITIZE=address,undefined or thread instruments every target, the library included.
if(JVMPROBE_SANITIZE)
  set(_san "-fsanitize=${JVMPROBE_SANITIZE}")
  add_compile_options(${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(${_san})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Instrumented, GCC 12 reports false "may be used uninitialized" inside libstdc++ (<regex>'s
    # std::function states, which the HTTP client and some tests use); the uninstrumented build
    # keeps that warning, as an error in CI.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(JVMPROBE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # ThreadSanitizer does not model std::atomic_thread_fence, which the queue's and asio's headers
    # use; GCC says so for each use. It stays a warning: the TSan tests are what check that code.
    add_compile_options(-Wno-error=tsan)
  endif()
endif()
