# `cmake --install` lays out an agent home: lib/, bin/, logs/.
include(GNUInstallDirs)
install(TARGETS jvmprobe LIBRARY DESTINATION lib)
install(FILES ${APM_AGENT_JAR} DESTINATION lib)
install(DIRECTORY DESTINATION logs)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/jvmprobe/jvmprobe DESTINATION bin)
if(EXISTS /usr/bin/jattach)
  install(PROGRAMS /usr/bin/jattach DESTINATION bin)
endif()
