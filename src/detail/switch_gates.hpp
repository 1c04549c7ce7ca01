// Which sends of each tile may be placed next, given the base switches
// between them: the list schedules and the order search keep every switch
// between the same sends of its tile.
#pragma once

#include <cstdint>
#include <vector>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {

// Which sends of a tile may go next: a tile's sends are cut into segments by
// its base switches, and a segment's sends are ready once every earlier
// segment is placed and the switch between them applied.
class SwitchGates {
 public:
  SwitchGates(const PreparedPhase& phase, std::uint16_t tile_count)
      : segment_(phase.transfers.size()),
        remaining_(tile_count, std::vector<std::uint32_t>(1, 0)),
        switches_(tile_count),
        current_(tile_count, 0) {
    for (const PlacementStep& step : given_steps(phase)) {
      if (step.is_switch) {
        const std::uint16_t tile = phase.base_switches[step.index].tile;
        switches_[tile].push_back(step.index);
        remaining_[tile].push_back(0);
        continue;
      }
      const std::uint16_t source = phase.transfers[step.index].source;
      segment_[step.index] = static_cast<std::uint32_t>(remaining_[source].size() - 1);
      ++remaining_[source].back();
    }
  }

  [[nodiscard]] bool ready(std::uint32_t transfer, std::uint16_t source) const noexcept {
    return segment_[transfer] == current_[source];
  }

  // Marks a send of `source` placed; returns the switches now due, in order.
  [[nodiscard]] std::vector<std::uint32_t> placed(std::uint16_t source) {
    --remaining_[source][current_[source]];
    return due(source);
  }

  // The switches due on `tile` before anything is placed.
  [[nodiscard]] std::vector<std::uint32_t> due(std::uint16_t tile) {
    std::vector<std::uint32_t> switches;
    while (current_[tile] < switches_[tile].size() && remaining_[tile][current_[tile]] == 0) {
      switches.push_back(switches_[tile][current_[tile]]);
      ++current_[tile];
    }
    return switches;
  }

 private:
  std::vector<std::uint32_t> segment_;                 // by transfer
  std::vector<std::vector<std::uint32_t>> remaining_;  // by tile, by segment: sends not yet placed
  std::vector<std::vector<std::uint32_t>> switches_;   // by tile, in order
  std::vector<std::uint32_t> current_;                 // by tile: switches applied
};

}  // namespace vexil_exchange::detail
