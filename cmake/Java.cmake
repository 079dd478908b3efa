# jvmprobe_add_java_classes(<target> <outdir> <sources...>): compile test Java sources into a class directory.
function(jvmprobe_add_java_classes target outdir)
  set(stamp ${outdir}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${outdir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 11 -nowarn -d ${outdir} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARGN} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
