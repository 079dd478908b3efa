# Every dependency is a Debian package that scripts/install-deps installs.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
set(JVMPROBE_JDK17 /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "JDK 17 home")
if(NOT DEFINED ENV{JAVA_HOME})
  set(ENV{JAVA_HOME} ${JVMPROBE_JDK17})
endif()
find_package(JNI REQUIRED COMPONENTS JVM)   # jni.h and jvmti.h of the installed JDK
find_package(Java REQUIRED COMPONENTS Development)

foreach(hdr rapidjson/document.h httplib.h easylogging++.h easylogging++.cc
            concurrentqueue/concurrentqueue.h asio.hpp)
  find_file(_found_${hdr} ${hdr} PATHS /usr/include NO_DEFAULT_PATH)
  if(NOT _found_${hdr})
    message(FATAL_ERROR "Missing /usr/include/${hdr}: run scripts/install-deps")
  endif()
endforeach()
set(EASYLOGGINGPP_SOURCE /usr/include/easylogging++.cc)
find_library(CPPHTTPLIB_LIBRARY cpp-httplib PATHS /usr/lib/x86_64-linux-gnu)
if(NOT CPPHTTPLIB_LIBRARY)
  message(FATAL_ERROR "Missing libcpp-httplib.so: run scripts/install-deps")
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
