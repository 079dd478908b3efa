# libjvmprobe is compiled as three object groups, so that a unit test links only the area it tests:
#   boot    AgentOnLoad/   (C-linkage bootstrap)
#   engine  src/util/, src/core/ and the easylogging++ back end
#   native  src/native/    (JNI natives; calls into the engine)
# The shared library the JVM loads links all three; each group is also a static archive that
# unit tests link to reach internal (hidden) functions directly.
set(JVMPROBE_INCLUDES ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/AgentOnLoad
    ${CMAKE_SOURCE_DIR}/AgentOnLoad/solaris/instrument ${JNI_INCLUDE_DIRS})
# easylogging++ is configured once for the whole library: no log file in the working directory,
# no crash handler (the JVM owns SIGSEGV), thread-safe, default logger id "trivial".
set(JVMPROBE_DEFINES ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE ELPP_DEFAULT_LOGGER=\"trivial\"
    ELPP_DISABLE_DEFAULT_CRASH_HANDLING ASIO_STANDALONE ASIO_NO_DEPRECATED)
set(JVMPROBE_LINK_LIBS Threads::Threads ZLIB::ZLIB ${CMAKE_DL_LIBS})

function(jvmprobe_group name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARGN})
  add_library(jvmprobe_${name}_objs OBJECT ${srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.c)
  target_include_directories(jvmprobe_${name}_objs PUBLIC ${JVMPROBE_INCLUDES})
  target_compile_definitions(jvmprobe_${name}_objs PUBLIC ${JVMPROBE_DEFINES})
  target_compile_options(jvmprobe_${name}_objs PRIVATE -fvisibility=hidden
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
  add_library(jvmprobe_${name} STATIC $<TARGET_OBJECTS:jvmprobe_${name}_objs>)
  target_include_directories(jvmprobe_${name} PUBLIC ${JVMPROBE_INCLUDES})
  target_compile_definitions(jvmprobe_${name} PUBLIC ${JVMPROBE_DEFINES})
  target_link_libraries(jvmprobe_${name} PUBLIC ${JVMPROBE_LINK_LIBS})
endfunction()

jvmprobe_group(boot ${CMAKE_SOURCE_DIR}/AgentOnLoad/*.c ${CMAKE_SOURCE_DIR}/AgentOnLoad/*.cpp)
jvmprobe_group(engine ${CMAKE_SOURCE_DIR}/src/util/*.cpp ${CMAKE_SOURCE_DIR}/src/core/*.cpp)
# The engine's detached threads run on while the process exits, so no static object may be
# destroyed at exit (src/shared/no_exit_destructors.cpp): the shared library is linked this way,
# and so is every program that links the engine's archive, so that tests exit as a host does.
add_library(jvmprobe_no_exit_destructors STATIC ${CMAKE_SOURCE_DIR}/src/shared/no_exit_destructors.cpp)
target_compile_options(jvmprobe_no_exit_destructors PRIVATE -fvisibility=hidden)
target_link_options(jvmprobe_no_exit_destructors INTERFACE -Wl,--wrap=__cxa_atexit)
target_link_libraries(jvmprobe_engine PUBLIC jvmprobe_no_exit_destructors)
target_sources(jvmprobe_engine_objs PRIVATE ${EASYLOGGINGPP_SOURCE})
# The HTTP client is compiled in without TLS, zlib or brotli (no CPPHTTPLIB_*_SUPPORT macro): the
# collector address is http only, and the library needs no runtime library beyond libc, libm,
# libstdc++, libgcc_s and zlib. Only the engine sees this header (util/qvhttplib.h).
target_include_directories(jvmprobe_engine_objs SYSTEM PRIVATE ${JVMPROBE_HTTPLIB_DIR})
set_source_files_properties(${EASYLOGGINGPP_SOURCE} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-w")
jvmprobe_group(native ${CMAKE_SOURCE_DIR}/src/native/*.cpp)
foreach(group engine native)
  target_compile_options(jvmprobe_${group}_objs PRIVATE ${JVMPROBE_ENGINE_WARNINGS})
endforeach()
target_link_libraries(jvmprobe_native PUBLIC jvmprobe_engine)

add_library(jvmprobe SHARED $<TARGET_OBJECTS:jvmprobe_boot_objs> $<TARGET_OBJECTS:jvmprobe_engine_objs>
            $<TARGET_OBJECTS:jvmprobe_native_objs>)
target_link_libraries(jvmprobe PRIVATE ${JVMPROBE_LINK_LIBS} jvmprobe_no_exit_destructors)
target_include_directories(jvmprobe INTERFACE ${JVMPROBE_INCLUDES})
target_compile_definitions(jvmprobe INTERFACE ${JVMPROBE_DEFINES})
# No dependency symbol may leave the library: a JVM hosts many libraries.
include(Exports)
target_link_options(jvmprobe PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${JVMPROBE_VERSION_SCRIPT})
set_property(TARGET jvmprobe APPEND PROPERTY LINK_DEPENDS ${JVMPROBE_VERSION_SCRIPT})
if(NOT JVMPROBE_SANITIZE)
  target_link_options(jvmprobe PRIVATE -Wl,-z,defs)
endif()

# An agent home in the build tree, laid out as an installed one: <home>/lib/{libjvmprobe.so,apmAgent.jar}.
set(JVMPROBE_AGENT_HOME ${CMAKE_BINARY_DIR}/agent)
add_custom_command(TARGET jvmprobe POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${JVMPROBE_AGENT_HOME}/lib ${JVMPROBE_AGENT_HOME}/logs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:jvmprobe> ${JVMPROBE_AGENT_HOME}/lib/)
add_dependencies(jvmprobe apm_agent_jar)
