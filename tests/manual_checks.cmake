# CTest passes --gtest_also_run_disabled_tests to every discovered test, which
# would run the manual CPU benchmarks in every test run. They stay manual:
# run them with the self-check executable itself.
set_tests_properties(encoding.benchmark_incremental_encoding encoding.benchmark_receive_validation
                     PROPERTIES DISABLED TRUE)
