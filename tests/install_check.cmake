# Installs the build in BUILD_DIR under PREFIX and checks what a user gets
# there: each of PROGRAMS in bin/, running; its manual page in
# share/man/man1, which `man -l` renders without a warning (where MAN names
# man); the bash completion of each of COMPLETED in
# share/bash-completion/completions, which bash loads for it; and the
# README in share/doc/PACKAGE.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS=a;b -DCOMPLETED=b -DPACKAGE=name [-DMAN=/usr/bin/man]
#         -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
foreach(program IN LISTS PROGRAMS)
  if(NOT EXISTS ${PREFIX}/bin/${program} OR IS_DIRECTORY ${PREFIX}/bin/${program})
    message(FATAL_ERROR "${program} is not installed in ${PREFIX}/bin")
  endif()
  # Each program runs and says something on standard error: how to use it,
  # given a bad command line, or, for render, which ignores it, its
  # diagnostic line before it plays into a file.
  execute_process(COMMAND ${PREFIX}/bin/${program} --no-such-option OUTPUT_FILE ${PREFIX}/out
                  ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status MATCHES "^[0-9]+$" OR errors STREQUAL "")
    message(FATAL_ERROR "the installed ${program} does not run (${status}): ${errors}")
  endif()

  file(GLOB page ${PREFIX}/share/man/man1/${program}.1 ${PREFIX}/share/man/man1/${program}.1.gz)
  if(NOT page)
    message(FATAL_ERROR "${program} has no manual page in ${PREFIX}/share/man/man1")
  endif()
  if(MAN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 ${MAN} --warnings -E UTF-8 -l ${page}
                    OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE status)
    string(TOUPPER ${program} upper)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT shown MATCHES "^${upper}\\(1\\)"
       OR NOT shown MATCHES "\nNAME\n +${program} +- " OR NOT shown MATCHES "\nEXIT STATUS\n")
      message(FATAL_ERROR "man -l ${page} does not render it (${status}): ${warnings}\n${shown}")
    endif()
  endif()
endforeach()

foreach(program IN LISTS COMPLETED)
  set(completion ${PREFIX}/share/bash-completion/completions/${program})
  execute_process(COMMAND bash -c "source '${completion}' && complete -p ${program}"
                  OUTPUT_VARIABLE registered ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT registered MATCHES "-F _${program} ${program}")
    message(FATAL_ERROR "bash does not load ${completion} for ${program} (${status}): ${errors}${registered}")
  endif()
endforeach()

if(NOT EXISTS ${PREFIX}/share/doc/${PACKAGE}/README.md)
  message(FATAL_ERROR "the README is not installed in ${PREFIX}/share/doc/${PACKAGE}")
endif()
file(REMOVE_RECURSE ${PREFIX})
