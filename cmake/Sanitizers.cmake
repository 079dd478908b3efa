# JVMPROBE_SANITIZE=address,undefined or thread instruments every target, the library included.
if(JVMPROBE_SANITIZE)
  set(_san "-fsanitize=${JVMPROBE_SANITIZE}")
  add_compile_options(${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(${_san})
endif()
