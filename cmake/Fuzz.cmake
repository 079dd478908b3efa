# libFuzzer targets for the parsers and decoders of hostile input.
#
# Every tests/fuzz/fuzz_<name>.cpp defines LLVMFuzzerTestOneInput and is built two ways:
#   - always: fuzz_<name>_replay, the harness with a small driver that runs each file of
#     tests/fuzz/corpus/fuzz_<name>/ once (a ctest test, label unit, so the seeds and every crash
#     reproducer kept there run in the ordinary suites and under ASan+UBSan);
#   - with clang and -DJVMPROBE_FUZZ=ON: fuzz_<name>, a libFuzzer binary (-fsanitize=fuzzer,address),
#     all of them built by the target `jvmprobe_fuzzers`. The object groups it links are then built
#     with coverage instrumentation. scripts/fuzz configures such a build and runs each for a bounded
#     time.
option(JVMPROBE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(JVMPROBE_FUZZ_ENABLED OFF)
if(JVMPROBE_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_C_COMPILER_ID MATCHES "Clang")
    set(JVMPROBE_FUZZ_ENABLED ON)
  else()
    message(WARNING "JVMPROBE_FUZZ needs clang (CC=clang CXX=clang++); fuzzers are not built")
  endif()
endif()

# The jvmprobe code a harness may reach: the three object groups and, where built, the collector's
# frame decoder.
function(_jvmprobe_fuzz_libs out)
  set(libs jvmprobe_boot jvmprobe_native jvmprobe_engine)
  if(TARGET jvmprobe_collector_core)
    list(APPEND libs jvmprobe_collector_core)
  endif()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

if(JVMPROBE_FUZZ_ENABLED)
  add_custom_target(jvmprobe_fuzzers)
  # Coverage feedback from the code under test, not only from the harness.
  # RapidJSON 1.1.0 (Debian 12) adds an offset to the null pointer of an empty stack, which clang's
  # pointer-overflow check reports in every use of its Writer. That one check is made recoverable so
  # that tests/fuzz/ubsan.supp can silence it for RapidJSON's stack.h alone; every other finding
  # still ends the run (scripts/fuzz runs with halt_on_error=1).
  set(JVMPROBE_FUZZ_FLAGS -fsanitize-recover=pointer-overflow)
  foreach(group jvmprobe_boot_objs jvmprobe_engine_objs jvmprobe_native_objs jvmprobe_collector_core)
    if(TARGET ${group})
      target_compile_options(${group} PRIVATE -fsanitize=fuzzer-no-link,address ${JVMPROBE_FUZZ_FLAGS})
    endif()
  endforeach()
endif()

# jvmprobe_fuzz_harness(<source> [LIBS <extra libs>])
function(jvmprobe_fuzz_harness source)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  _jvmprobe_fuzz_libs(libs)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})

  add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE ${libs} ${F_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
  set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT 120)

  if(JVMPROBE_FUZZ_ENABLED)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address ${JVMPROBE_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${name} PRIVATE ${libs} ${F_LIBS})
    add_dependencies(jvmprobe_fuzzers ${name})
  endif()
endfunction()
