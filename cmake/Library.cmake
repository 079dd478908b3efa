# libjvmprobe: the objects are compiled once and linked twice, as the shared library the JVM loads
# and as a static archive that unit tests link to reach internal (hidden) functions directly.
file(GLOB_RECURSE JVMPROBE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/AgentOnLoad/*.c ${CMAKE_SOURCE_DIR}/AgentOnLoad/*.cpp
  ${CMAKE_SOURCE_DIR}/src/*.c ${CMAKE_SOURCE_DIR}/src/*.cpp)

add_library(jvmprobe_objs OBJECT ${JVMPROBE_SOURCES} ${EASYLOGGINGPP_SOURCE})
set_source_files_properties(${EASYLOGGINGPP_SOURCE} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-w")
target_include_directories(jvmprobe_objs PUBLIC
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/AgentOnLoad
  ${CMAKE_SOURCE_DIR}/AgentOnLoad/solaris/instrument ${JNI_INCLUDE_DIRS})
# easylogging++ is configured once for the whole library: no log file in the working directory,
# no crash handler (the JVM owns SIGSEGV), thread-safe, default logger id "trivial".
target_compile_definitions(jvmprobe_objs PUBLIC
  ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE ELPP_DEFAULT_LOGGER=\"trivial\"
  ELPP_DISABLE_DEFAULT_CRASH_HANDLING ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_compile_options(jvmprobe_objs PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)

set(JVMPROBE_LINK_LIBS Threads::Threads ZLIB::ZLIB ${CMAKE_DL_LIBS})

add_library(jvmprobe SHARED $<TARGET_OBJECTS:jvmprobe_objs>)
target_link_libraries(jvmprobe PRIVATE ${JVMPROBE_LINK_LIBS})
target_include_directories(jvmprobe INTERFACE $<TARGET_PROPERTY:jvmprobe_objs,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(jvmprobe INTERFACE $<TARGET_PROPERTY:jvmprobe_objs,INTERFACE_COMPILE_DEFINITIONS>)
# No dependency symbol may leave the library: a JVM hosts many libraries.
include(Exports)
target_link_options(jvmprobe PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${JVMPROBE_VERSION_SCRIPT})
set_property(TARGET jvmprobe APPEND PROPERTY LINK_DEPENDS ${JVMPROBE_VERSION_SCRIPT})
if(NOT JVMPROBE_SANITIZE)
  target_link_options(jvmprobe PRIVATE -Wl,-z,defs)
endif()

add_library(jvmprobe_static STATIC $<TARGET_OBJECTS:jvmprobe_objs>)
target_link_libraries(jvmprobe_static PUBLIC ${JVMPROBE_LINK_LIBS})
target_include_directories(jvmprobe_static PUBLIC $<TARGET_PROPERTY:jvmprobe_objs,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(jvmprobe_static PUBLIC $<TARGET_PROPERTY:jvmprobe_objs,INTERFACE_COMPILE_DEFINITIONS>)

# An agent home in the build tree, laid out as an installed one: <home>/lib/{libjvmprobe.so,apmAgent.jar}.
set(JVMPROBE_AGENT_HOME ${CMAKE_BINARY_DIR}/agent)
add_custom_command(TARGET jvmprobe POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${JVMPROBE_AGENT_HOME}/lib ${JVMPROBE_AGENT_HOME}/logs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:jvmprobe> ${JVMPROBE_AGENT_HOME}/lib/)
add_dependencies(jvmprobe apm_agent_jar)
