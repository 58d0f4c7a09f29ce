# Installs the build in BUILD_DIR under PREFIX and checks that each of
# PROGRAMS is there, in bin/, and runs.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS=a;b -P install_check.cmake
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
endforeach()
file(REMOVE_RECURSE ${PREFIX})
