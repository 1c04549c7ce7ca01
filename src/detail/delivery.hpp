// The delivery check with its verdict per transfer, for the phase report.
#pragma once

#include <span>
#include <vector>

#include "vexil_exchange/simulation/delivery.hpp"

namespace vexil_exchange::detail {

// check_delivery's result, and for each transfer (by index) whether every
// receiver holds every word it sent.
struct DeliveredPhase {
  DeliveryCheck check;
  std::vector<bool> delivered;
};

[[nodiscard]] Result<DeliveredPhase> delivered_phase(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                                     std::span<const PhaseTransfer> transfers);

}  // namespace vexil_exchange::detail
