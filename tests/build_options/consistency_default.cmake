# Configures the project once per build type, with everything but the library
# switched off, and checks the default of VEXIL_EXCHANGE_CONSISTENCY_CHECKS:
# on for Debug only, so that optimised builds keep their encoding incremental.
#   cmake -DSOURCE=<project> -DWORK=<scratch directory> -DGENERATOR=<generator>
#         -P consistency_default.cmake

set(expectations "Debug=ON" "Release=OFF" "RelWithDebInfo=OFF" "MinSizeRel=OFF")
file(REMOVE_RECURSE "${WORK}")
foreach(expectation IN LISTS expectations)
  string(REPLACE "=" ";" pair "${expectation}")
  list(GET pair 0 build_type)
  list(GET pair 1 expected)
  set(binary "${WORK}/${build_type}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${binary}" -G "${GENERATOR}"
            -DCMAKE_BUILD_TYPE=${build_type}
            -DVEXIL_EXCHANGE_BUILD_TESTS=OFF -DVEXIL_EXCHANGE_BUILD_BENCH=OFF
            -DVEXIL_EXCHANGE_BUILD_TOOLS=OFF -DVEXIL_EXCHANGE_INSTALL=OFF
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring a ${build_type} build failed:\n${output}")
  endif()
  load_cache("${binary}" READ_WITH_PREFIX cached_ VEXIL_EXCHANGE_CONSISTENCY_CHECKS)
  if(NOT "${cached_VEXIL_EXCHANGE_CONSISTENCY_CHECKS}" STREQUAL "${expected}")
    message(FATAL_ERROR "a ${build_type} build defaults VEXIL_EXCHANGE_CONSISTENCY_CHECKS to "
                        "'${cached_VEXIL_EXCHANGE_CONSISTENCY_CHECKS}', expected ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
