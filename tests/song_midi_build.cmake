# Builds render with SONG_MIDI set to the built-in song written as a MIDI
# file (a tempo track and three note tracks), in a build tree of its own,
# and checks that it renders exactly the bytes of the built-in song.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DWRITE_SONG_MIDI=... -DRENDER=...
#         -DCXX_COMPILER=... -P song_midi_build.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

run(${WRITE_SONG_MIDI} ${WORK_DIR}/song.mid 1 3)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DRENDER_BUILD_TOOLS=OFF -DRENDER_BUILD_TESTS=OFF -DRENDER_BUILD_BENCHMARKS=OFF
    -DSONG_MIDI=${WORK_DIR}/song.mid)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target render)

execute_process(COMMAND ${WORK_DIR}/build/render OUTPUT_FILE ${WORK_DIR}/from_midi.raw ERROR_QUIET
                RESULT_VARIABLE status)
execute_process(COMMAND ${RENDER} OUTPUT_FILE ${WORK_DIR}/built_in.raw ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "render built from song.mid exited with ${status}")
endif()
file(SIZE ${WORK_DIR}/from_midi.raw size)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/from_midi.raw ${WORK_DIR}/built_in.raw
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "render built from song.mid wrote ${size} bytes unlike the built-in song's")
endif()
message(STATUS "render built from song.mid wrote the built-in song's ${size} bytes")
file(REMOVE_RECURSE ${WORK_DIR})
