// The board every test places, plans and simulates on: the m420's 1472 tiles.
#pragma once

#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::testing {

inline const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

}  // namespace vexil_exchange::testing
