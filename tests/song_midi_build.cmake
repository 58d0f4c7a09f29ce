# Builds render with SONG_MIDI set to the built-in song written as a MIDI
# file (a tempo track and three note tracks), in a build tree of its own,
# and checks that it renders exactly the bytes of the built-in song, and that
# render_midi plays the file to the same bytes. Then builds it again with
# SONG_MIDI_OPTIONS and checks that render_midi, given the same options,
# plays what that build plays (and that the options changed the song).
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DWRITE_SONG_MIDI=... -DRENDER=...
#         -DRENDER_MIDI=... -DCXX_COMPILER=... -DGENERATOR=... -P song_midi_build.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# Runs a program that plays a song into WORK_DIR/<name>.raw; fails unless it
# exits 0.
function(play name)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${WORK_DIR}/${name}.raw ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} exited with ${status}")
  endif()
endfunction()

# Fails unless WORK_DIR/<a>.raw and WORK_DIR/<b>.raw hold the same bytes.
function(expect_same a b what)
  file(SIZE ${WORK_DIR}/${a}.raw size)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${a}.raw ${WORK_DIR}/${b}.raw
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${what}: ${a}.raw, ${size} bytes, differs from ${b}.raw")
  endif()
  message(STATUS "${what}: the same ${size} bytes")
endfunction()

run(${WRITE_SONG_MIDI} ${WORK_DIR}/song.mid 1 3)
play(built_in ${RENDER})

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DRENDER_BUILD_TOOLS=OFF -DRENDER_BUILD_TESTS=OFF -DRENDER_BUILD_BENCHMARKS=OFF
    -DSONG_MIDI=${WORK_DIR}/song.mid)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target render)
play(from_midi ${WORK_DIR}/build/render)
expect_same(from_midi built_in "render built from song.mid and the built-in song")
play(render_midi ${RENDER_MIDI} ${WORK_DIR}/song.mid)
expect_same(render_midi built_in "render_midi song.mid and the built-in song")

set(options --shift -24 --tail 100)
string(REPLACE ";" " " shown "${options}")
# Called directly, not through run(), so that the list stays one argument.
execute_process(COMMAND ${CMAKE_COMMAND} "-DSONG_MIDI_OPTIONS=${options}" ${WORK_DIR}/build RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with SONG_MIDI_OPTIONS=\"${options}\" failed (${status})")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target render)
play(from_midi_options ${WORK_DIR}/build/render)
play(render_midi_options ${RENDER_MIDI} ${options} ${WORK_DIR}/song.mid)
expect_same(render_midi_options from_midi_options "render_midi ${shown} and render built with those options")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/from_midi_options.raw ${WORK_DIR}/built_in.raw
                RESULT_VARIABLE differ)
if(differ EQUAL 0)
  message(FATAL_ERROR "SONG_MIDI_OPTIONS=\"${options}\" built render playing the built-in song unchanged")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
