# Runs the fuzzer for SECONDS seconds from the seed folder SEEDS, collecting
# new inputs in WORK_DIR/corpus (never in SEEDS) and any failing input in
# WORK_DIR/artifacts.
file(MAKE_DIRECTORY ${WORK_DIR}/corpus ${WORK_DIR}/artifacts)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix=${WORK_DIR}/artifacts/ ${WORK_DIR}/corpus ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK_DIR}/artifacts/*)
  message(FATAL_ERROR "the fuzzer failed (${status}); failing inputs: ${found}")
endif()
