// Manual checks (the CPU benchmarks) run only when the runner is asked for
// the ignored checks with --gtest_also_run_disabled_tests.
#pragma once

#include <gtest/gtest.h>

#define VEXIL_MANUAL_CHECK()                              \
  do {                                                    \
    if (!GTEST_FLAG_GET(also_run_disabled_tests)) {       \
      GTEST_SKIP() << "manual CPU benchmark";             \
    }                                                     \
  } while (false)
