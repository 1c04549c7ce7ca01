// Write access to a phase program builder's tile schedules, for checks that
// lay out a schedule by hand where no sequence of transfers reaches it.
#pragma once

#include <cstdint>

#include "vexil_exchange/phase/builder.hpp"

namespace vexil_exchange::detail {

struct PhaseProgramBuilderAccess {
  static TileProgramSchedule& tile(PhaseProgramBuilder& builder, std::uint16_t tile) {
    return builder.tile_states_[tile];
  }
};

}  // namespace vexil_exchange::detail
