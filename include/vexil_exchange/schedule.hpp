// Tile schedules: sender payload timing, the per-tile schedule record and its operations (cycles).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
