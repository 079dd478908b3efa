# The name lists derived from the one native table (src/native/qvnativetable.h), so that a native
# is added in the table alone: the preprocessor expands the table's rows exactly as the compiler
# does for the library, and the names become
#   <dir>/native.exports      what libjvmprobe.so exports (the x86-64 rows), read like cmake/exports/*.exports
#   <dir>/natives-arm64.txt   what libjvmprobe-arm64.so exports (every row)
# Included by the build (each configure; the table is a configure dependency), or run as a script
# where no build tree is at hand:
#   cmake -DNATIVE_NAMES_DIR=<dir> [-DNATIVE_NAMES_CXX=<c++>] -P cmake/NativeNames.cmake
set(_jvmprobe_native_names_root ${CMAKE_CURRENT_LIST_DIR}/..)

# <out>: the JNI names of the rows of table macro <list>, in table order.
function(_jvmprobe_expand_native_list out compiler list)
  set(source ${_jvmprobe_native_names_root}/cmake/native-names.cpp)
  execute_process(
    COMMAND ${compiler} -E -P -x c++ -I${_jvmprobe_native_names_root}/src -DQV_NATIVE_LIST=${list} ${source}
    OUTPUT_VARIABLE expanded ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "expanding ${list} of src/native/qvnativetable.h failed:\n${errors}")
  endif()
  string(REGEX MATCHALL "Java_[A-Za-z0-9_]+" names "${expanded}")
  if(NOT names)
    message(FATAL_ERROR "${list} of src/native/qvnativetable.h expands to no native")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(_jvmprobe_write_name_list file header)
  string(REPLACE ";" "\n" body "${ARGN}")
  # Written through configure_file so that an unchanged list keeps its time stamp (no relink).
  file(WRITE ${file}.in "# Generated from src/native/qvnativetable.h by cmake/NativeNames.cmake.\n# ${header}\n${body}\n")
  configure_file(${file}.in ${file} COPYONLY)
endfunction()

function(jvmprobe_native_names dir compiler)
  _jvmprobe_expand_native_list(x86_64 ${compiler} QV_X86_64_NATIVES)
  _jvmprobe_expand_native_list(arm64 ${compiler} QV_ARM64_NATIVES)
  _jvmprobe_write_name_list(${dir}/native.exports
    "The JNI natives of libjvmprobe.so, bound by the JVM through these standard names." ${x86_64})
  _jvmprobe_write_name_list(${dir}/natives-arm64.txt
    "The JNI natives of libjvmprobe-arm64.so." ${arm64})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT NATIVE_NAMES_DIR)
    message(FATAL_ERROR "usage: cmake -DNATIVE_NAMES_DIR=<dir> [-DNATIVE_NAMES_CXX=<c++>] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT NATIVE_NAMES_CXX)
    set(NATIVE_NAMES_CXX c++)
  endif()
  jvmprobe_native_names(${NATIVE_NAMES_DIR} ${NATIVE_NAMES_CXX})
else()
  set(JVMPROBE_NATIVE_NAMES_DIR ${CMAKE_BINARY_DIR}/native-names)
  jvmprobe_native_names(${JVMPROBE_NATIVE_NAMES_DIR} ${CMAKE_CXX_COMPILER})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${_jvmprobe_native_names_root}/src/native/qvnativetable.h ${_jvmprobe_native_names_root}/cmake/native-names.cpp)
endif()
