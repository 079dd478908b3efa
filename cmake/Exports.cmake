# Generates the linker version script: the C names listed in cmake/exports/*.exports, the engine's
# QUORVELLE namespace, nothing else. Dependencies' symbols (and std:: instantiations over them)
# therefore never leave the library.
file(GLOB JVMPROBE_EXPORT_LISTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports/*.exports)
set(_names "")
foreach(list ${JVMPROBE_EXPORT_LISTS})
  file(STRINGS ${list} _lines)
  foreach(line ${_lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      string(APPEND _names "    ${line};\n")
    endif()
  endforeach()
endforeach()
set(JVMPROBE_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/libjvmprobe.map)
file(WRITE ${JVMPROBE_VERSION_SCRIPT}.in "{\n  global:\n${_names}\
    extern \"C++\" {\n      QUORVELLE::*;\n      \"typeinfo for QUORVELLE::*\";\n\
      \"typeinfo name for QUORVELLE::*\";\n      \"vtable for QUORVELLE::*\";\n\
      \"TLS init function for QUORVELLE::*\";\n      \"TLS wrapper function for QUORVELLE::*\";\n    };\n\
  local: *;\n};\n")
configure_file(${JVMPROBE_VERSION_SCRIPT}.in ${JVMPROBE_VERSION_SCRIPT} COPYONLY)
