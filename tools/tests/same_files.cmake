# Runs the tool twice with the same arguments ("|"-separated ARGS, each run
# writing to its own OUTPUT) and checks that both outputs equal EXPECTED.
string(REPLACE "|" ";" arguments "${ARGS}")
foreach(run first second)
  execute_process(COMMAND "${TOOL}" ${arguments} --output "${WORK}-${run}.json" RESULT_VARIABLE status
    OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "run ${run} failed with ${status}: ${err}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}-${run}.json" "${EXPECTED}"
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "run ${run} wrote a file that differs from ${EXPECTED}")
  endif()
endforeach()
