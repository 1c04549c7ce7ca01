# Runs the tool once and checks its exit status, and optionally its standard
# output against a golden file, its error line, and files it must not leave.
#   TOOL        the vexil-exchange executable
#   ARGS        its arguments, separated by "|"
#   STATUS      the expected exit status
#   INPUT       optional file fed to standard input
#   STDOUT      optional golden file that standard output must equal
#   STDERR      optional exact text of standard error (one line, no newline)
#   NO_STDERR   when true, standard error must be empty
#   ABSENT      optional path that must not exist afterwards
#   OUTPUT_TO   optional file standard output goes to (such as /dev/full)
string(REPLACE "|" ";" arguments "${ARGS}")
if(ABSENT)
  file(REMOVE "${ABSENT}")
endif()
set(input_option)
if(INPUT)
  set(input_option INPUT_FILE "${INPUT}")
endif()
set(output_option OUTPUT_VARIABLE out)
if(OUTPUT_TO)
  set(output_option OUTPUT_FILE "${OUTPUT_TO}")
endif()
execute_process(COMMAND "${TOOL}" ${arguments} ${input_option}
  RESULT_VARIABLE status ${output_option} ERROR_VARIABLE err)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(STDOUT)
  file(READ "${STDOUT}" want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "standard output differs from ${STDOUT}:\n${out}")
  endif()
endif()
if(DEFINED STDERR)
  if(NOT err STREQUAL "${STDERR}\n")
    message(FATAL_ERROR "standard error:\n${err}\nexpected:\n${STDERR}")
  endif()
endif()
if(NO_STDERR AND NOT err STREQUAL "")
  message(FATAL_ERROR "standard error is not empty:\n${err}")
endif()
if(ABSENT AND EXISTS "${ABSENT}")
  message(FATAL_ERROR "${ABSENT} was written")
endif()
