// The project's seeded generator (phase/seeded_generator.hpp) under the name
// the library's own code and the tests draw their cases from.
#pragma once

#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange::detail {

using SplitMix64 = vexil_exchange::SplitMix64;

}  // namespace vexil_exchange::detail
