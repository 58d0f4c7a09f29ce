# Configures the project with SONG_MIDI set to what cannot be a song file and
# checks that each is refused at configure time with its own message.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P song_midi_configure.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/folder.mid)

# Configures with SONG_MIDI set to `value`; fails unless that is refused
# with an error matching `expected`.
function(refused value expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DRENDER_BUILD_TOOLS=OFF
            -DRENDER_BUILD_TESTS=OFF -DRENDER_BUILD_BENCHMARKS=OFF "-DSONG_MIDI=${value}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${WORK_DIR}/build)
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
  if(status EQUAL 0)
    message(FATAL_ERROR "SONG_MIDI=${value} was accepted")
  endif()
  if(NOT errors MATCHES "${expected}")
    message(FATAL_ERROR "SONG_MIDI=${value}: the error does not say \"${expected}\": ${errors}")
  endif()
endfunction()

refused("${WORK_DIR}/folder.mid" "is a directory: name a Standard MIDI File in it")
refused("${WORK_DIR}/missing.mid" "no such file: [^ ]*missing[.]mid")
refused("${WORK_DIR}/a\;b.mid" "holds a '.' or a newline, which the build cannot pass")
refused("${WORK_DIR}/line\nbreak.mid" "holds a '.' or a newline, which the build cannot pass")
file(REMOVE_RECURSE ${WORK_DIR})
