# Every dependency is a Debian package that scripts/install-deps installs.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
set(JVMPROBE_JDK17 /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "JDK 17 home")
if(NOT DEFINED ENV{JAVA_HOME})
  set(ENV{JAVA_HOME} ${JVMPROBE_JDK17})
endif()
find_package(JNI REQUIRED COMPONENTS JVM)   # jni.h and jvmti.h of the installed JDK
find_package(Java REQUIRED COMPONENTS Development)

# The release builds its tools against the compiled-in header too: on the old systems it is built
# on, Debian's compiled cpp-httplib does not exist, and the tools must not need it at run time.
option(JVMPROBE_TOOLS_HTTPLIB_HEADER "Tools compile the httplib.h of JVMPROBE_HTTPLIB_DIR instead of linking Debian's libcpp-httplib" OFF)
set(_headers rapidjson/document.h easylogging++.h easylogging++.cc concurrentqueue/concurrentqueue.h asio.hpp)
if(NOT JVMPROBE_TOOLS_HTTPLIB_HEADER)
  list(APPEND _headers httplib.h)
endif()
foreach(hdr ${_headers})
  find_file(_found_${hdr} ${hdr} PATHS /usr/include NO_DEFAULT_PATH)
  if(NOT _found_${hdr})
    message(FATAL_ERROR "Missing /usr/include/${hdr}: run scripts/install-deps")
  endif()
endforeach()
set(EASYLOGGINGPP_SOURCE /usr/include/easylogging++.cc)

# cpp-httplib compiled into libjvmprobe: the complete single header from Debian's source package,
# which scripts/fetch-httplib unpacks into a cache outside the repository.
if(DEFINED ENV{JVMPROBE_CACHE_DIR})
  set(_httplib_default $ENV{JVMPROBE_CACHE_DIR}/cpp-httplib)
else()
  set(_httplib_default /var/cache/jvmprobe/cpp-httplib)
endif()
set(JVMPROBE_HTTPLIB_DIR ${_httplib_default} CACHE PATH "Directory of the complete httplib.h 0.11.4 compiled into the library")
if(NOT EXISTS ${JVMPROBE_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "Missing ${JVMPROBE_HTTPLIB_DIR}/httplib.h: run scripts/install-deps")
endif()
file(STRINGS ${JVMPROBE_HTTPLIB_DIR}/httplib.h _httplib_version REGEX "^#define CPPHTTPLIB_VERSION ")
if(NOT _httplib_version MATCHES "\"0\\.11\\.4\"")
  message(FATAL_ERROR "${JVMPROBE_HTTPLIB_DIR}/httplib.h is not cpp-httplib 0.11.4 (${_httplib_version})")
endif()

# Debian's compiled cpp-httplib (libcpp-httplib.so, built with OpenSSL, zlib and brotli) for the
# collector and the tests' loopback servers; never linked by libjvmprobe. Its class layouts depend
# on those features, so every unit that uses /usr/include/httplib.h must see the same macros.
add_library(debian_cpp_httplib INTERFACE)
if(JVMPROBE_TOOLS_HTTPLIB_HEADER)
  target_include_directories(debian_cpp_httplib SYSTEM INTERFACE ${JVMPROBE_HTTPLIB_DIR})
else()
  find_library(CPPHTTPLIB_LIBRARY cpp-httplib PATHS /usr/lib/x86_64-linux-gnu)
  if(NOT CPPHTTPLIB_LIBRARY)
    message(FATAL_ERROR "Missing libcpp-httplib.so: run scripts/install-deps")
  endif()
  target_compile_definitions(debian_cpp_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(debian_cpp_httplib INTERFACE ${CPPHTTPLIB_LIBRARY})
endif()

# The JDK whose libjvm the in-process tests load, and the java launcher the JVM tests start.
list(GET JNI_INCLUDE_DIRS 0 _jni_inc)
get_filename_component(JVMPROBE_JAVA_HOME "${_jni_inc}" DIRECTORY)
set(JVMPROBE_JDK25 "" CACHE PATH "JDK 25 home (found under /usr/lib/jvm when empty)")
if(NOT JVMPROBE_JDK25)
  file(GLOB _jdk25 /usr/lib/jvm/*-25-* /usr/lib/jvm/*25-jdk*)
  if(_jdk25)
    list(GET _jdk25 0 _first25)
    set(JVMPROBE_JDK25 ${_first25})
  endif()
endif()
message(STATUS "JDK 17: ${JVMPROBE_JDK17}; JDK 25: ${JVMPROBE_JDK25}")

find_package(GTest)
find_package(benchmark)
