# Runs the fuzzer for SECONDS seconds on inputs of at most MAX_LEN bytes
# from the seed folders SEEDS (a list), collecting new inputs in
# WORK_DIR/corpus (never in a seed folder) and any failing input in
# WORK_DIR/artifacts. Mutations may reach MAX_LEN from the start
# (-len_control=0), rather than from the largest seed's length upward. An
# input that takes more than a second fails the run: the largest seed, 255
# KB, takes 140 ms (read, converted six ways, twice each, and its mends
# undone), and took 2.6 s while the reader's cost grew with the square of
# the tracks.
file(MAKE_DIRECTORY ${WORK_DIR}/corpus ${WORK_DIR}/artifacts)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=${MAX_LEN} -len_control=0 -timeout=1 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${WORK_DIR}/artifacts/ ${WORK_DIR}/corpus ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK_DIR}/artifacts/*)
  message(FATAL_ERROR "the fuzzer failed (${status}); failing inputs: ${found}")
endif()
