# Warning-clean is part of the contract; every target of the project gets the same flags.
add_compile_options(-Wall -Wextra)
# CI turns warnings into errors (JVMPROBE_WERROR=ON), so that a new warning fails the run instead
# of scrolling past; a developer's build keeps them as warnings.
option(JVMPROBE_WERROR "Treat compiler warnings as errors" OFF)
if(JVMPROBE_WERROR)
  add_compile_options(-Werror)
endif()
# The library's own C++ (src/) is also clean of these: a silently narrowed length or id, a local
# that hides a member, a printf-style format that is not a literal, a C cast that hides a
# const_cast or reinterpret_cast. Tests and tools are not held to them.
set(JVMPROBE_ENGINE_WARNINGS "$<$<COMPILE_LANGUAGE:CXX>:-Wshadow;-Wconversion;-Wformat=2;-Wold-style-cast>")
# Clang's -Wconversion also warns on signedness changes, which GCC's (for C++) leaves out; both
# compilers check the same set.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND JVMPROBE_ENGINE_WARNINGS "$<$<COMPILE_LANGUAGE:CXX>:-Wno-sign-conversion>")
endif()
