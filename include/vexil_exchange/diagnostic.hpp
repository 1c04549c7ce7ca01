// Program diagnostics: instruction decoder, plan program listing and tile program validation (word addresses, cycles).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
