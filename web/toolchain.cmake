# Debian's Emscripten, wherever `node` comes from. Debian's Emscripten runs
# its JavaScript passes with the modules Debian installs under
# /usr/share/nodejs; a node that is not Debian's own build does not look
# there, so the path is given to every step that runs it: configuring here,
# and linking through the linker launcher.
set(DEBIAN_EMSCRIPTEN /usr/share/emscripten)
if(NOT EXISTS ${DEBIAN_EMSCRIPTEN}/cmake/Modules/Platform/Emscripten.cmake)
  message(FATAL_ERROR "Debian's Emscripten is not installed (no ${DEBIAN_EMSCRIPTEN}): "
                      "sudo apt-get install -y --no-install-recommends emscripten")
endif()
set(EMSCRIPTEN_NODE_PATH "/usr/share/nodejs:/usr/lib/nodejs")
if(DEFINED ENV{NODE_PATH} AND NOT "$ENV{NODE_PATH}" MATCHES "^(${EMSCRIPTEN_NODE_PATH})?$")
  set(EMSCRIPTEN_NODE_PATH "${EMSCRIPTEN_NODE_PATH}:$ENV{NODE_PATH}")
endif()
set(ENV{NODE_PATH} "${EMSCRIPTEN_NODE_PATH}")
include(${DEBIAN_EMSCRIPTEN}/cmake/Modules/Platform/Emscripten.cmake)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env "NODE_PATH=${EMSCRIPTEN_NODE_PATH}")
