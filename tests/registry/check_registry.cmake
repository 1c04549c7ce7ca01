# Compares the checks the self-check executable registers with the list in
# checks.txt, so that no registered check goes missing or appears unlisted,
# and makes sure that a filter matching no check runs nothing and succeeds.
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
