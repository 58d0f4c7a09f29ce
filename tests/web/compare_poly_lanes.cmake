# Runs the poly path's lane check built for WebAssembly (under Node.js) and
# for the host, and requires both to pass and to print the same digest:
# WebAssembly's SIMD lanes make the very bits the host's doubles make.
#   cmake -DNODE=... -DWASM=poly_lanes.js -DNATIVE=poly_lanes -P compare_poly_lanes.cmake
function(run_lanes result)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(STRIP "${out}" out)
  message(STATUS "${ARGN}: ${out}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${err}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()
run_lanes(wasm ${NODE} ${WASM})
run_lanes(native ${NATIVE})
if(NOT wasm STREQUAL native)
  message(FATAL_ERROR "WebAssembly's poly lanes (${wasm}) are not the host's (${native})")
endif()
