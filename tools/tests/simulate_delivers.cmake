# Simulates a phase file, first generating it when GENERATE is given: the
# command must exit with status 0 and print only "N of N transfers delivered
# intact, 0 faults", N being every transfer of the file (and what is not
# modelled, when the file holds base switches).
#   TOOL      the vexil-exchange executable
#   PHASE     the phase file (written first when GENERATE is given)
#   GENERATE  optional generate arguments, separated by "|"
#   OPTIONS   optional further simulate arguments, separated by "|"
if(GENERATE)
  string(REPLACE "|" ";" arguments "${GENERATE}")
  execute_process(COMMAND "${TOOL}" generate ${arguments} -o "${PHASE}" -q RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "generate: exit status ${status}\n${err}")
  endif()
endif()
file(READ "${PHASE}" phase)
string(JSON transfers LENGTH "${phase}" transfers)
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND "${TOOL}" simulate "${PHASE}" ${options}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0" OR NOT out MATCHES "^${transfers} of ${transfers} transfers delivered intact, 0 faults(; [0-9]+ outgoing base writes not modelled)?\n$")
  message(FATAL_ERROR "simulate: exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
