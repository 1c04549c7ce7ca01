// Topology and transfer plans: tile numbering, route timing, point-to-point, multicast and paired plans, and plan addressing (cycles, word addresses).
#pragma once

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {}  // namespace vexil_exchange
