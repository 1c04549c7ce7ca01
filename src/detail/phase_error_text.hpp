// What a phase error says of the caller's transfers and base switches: the
// field, its value and the rule, filled in once where place_phase and
// phase_lower_bound return.
#pragma once

#include <span>

#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::detail {

[[nodiscard]] PhaseError explained(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                   std::span<const BaseSwitch> base_switches, PhaseError error);

}  // namespace vexil_exchange::detail
