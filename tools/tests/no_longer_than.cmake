# Runs the phase command on a file in the optimised order, a heuristic whose
# outcome may improve: it must exit with status 0, and its summary must
# report a phase length no longer than MOST and hold every line of LINES.
#   TOOL   the vexil-exchange executable
#   PHASE  the phase file
#   MOST   the longest phase length accepted, in cycles
#   LINES  summary lines it must hold, separated by "|"
execute_process(COMMAND "${TOOL}" phase "${PHASE}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "\nphase length: ([0-9]+) cycles\n")
  message(FATAL_ERROR "no phase length in the summary:\n${out}")
endif()
if(CMAKE_MATCH_1 GREATER MOST)
  message(FATAL_ERROR "phase length ${CMAKE_MATCH_1} cycles, longer than ${MOST}:\n${out}")
endif()
set(text "\n${out}")
string(REPLACE "|" ";" lines "${LINES}")
foreach(line IN LISTS lines)
  string(FIND "${text}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the summary lacks \"${line}\":\n${out}")
  endif()
endforeach()
