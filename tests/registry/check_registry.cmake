# Compares the checks the self-check executable registers with the list in
# checks.txt, so that no registered check goes missing or appears unlisted,
# makes sure that a filter matching no check runs nothing and succeeds, and
# that a default run skips exactly the two manual benchmarks.
#   cmake -DSELFCHECK=<executable> -DCHECKS=<checks.txt> -P check_registry.cmake

execute_process(COMMAND ${SELFCHECK} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the checks failed: ${status}")
endif()

# The listing names a suite on a line of its own ("lib.") followed by its
# checks, indented.
string(REPLACE "\n" ";" lines "${listing}")
set(registered "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_]+)")
    list(APPEND registered "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT registered)

file(STRINGS ${CHECKS} expected)
list(SORT expected)

set(missing ${expected})
list(REMOVE_ITEM missing ${registered})
set(unlisted ${registered})
list(REMOVE_ITEM unlisted ${expected})
list(LENGTH registered registered_count)
list(LENGTH expected expected_count)
if(missing OR unlisted OR NOT registered_count EQUAL expected_count)
  list(JOIN missing "\n  " missing_text)
  list(JOIN unlisted "\n  " unlisted_text)
  message(FATAL_ERROR "the registry differs from ${CHECKS}: ${registered_count} registered, "
                      "${expected_count} listed\nmissing:\n  ${missing_text}\nunlisted:\n  ${unlisted_text}")
endif()

execute_process(COMMAND ${SELFCHECK} --gtest_filter=no_registered_check_has_this_name
                OUTPUT_VARIABLE filtered RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT filtered MATCHES "Running 0 tests")
  message(FATAL_ERROR "a filter matching no check must run nothing and succeed (status ${status}):\n${filtered}")
endif()

# A default run runs every check but the two manual benchmarks, which it
# reports as skipped.
list(LENGTH expected listed_count)
math(EXPR default_count "${listed_count} - 2")
execute_process(COMMAND ${SELFCHECK} OUTPUT_VARIABLE default_run RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT default_run MATCHES "\\[  PASSED  \\] ${default_count} tests"
   OR NOT default_run MATCHES "\\[  SKIPPED \\] 2 tests" OR NOT default_run MATCHES "manual CPU benchmark")
  message(FATAL_ERROR "a default run must pass ${default_count} checks and skip 2 (status ${status}):\n${default_run}")
endif()
foreach(benchmark IN ITEMS encoding.benchmark_incremental_encoding encoding.benchmark_receive_validation)
  if(NOT default_run MATCHES "\\[  SKIPPED \\] ${benchmark}")
    message(FATAL_ERROR "a default run must skip ${benchmark}")
  endif()
endforeach()
