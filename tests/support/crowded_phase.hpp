// Small crowded phases for the placement and bound tests: a few transfers
// among the tiles of three neighbouring pairs of the board, so that nearly
// every two share a tile (ordinary multicasts, loopbacks and paired
// transfers), each of which places alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "detail/rng.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::testing {

// Between `fewest` and `most` transfers, drawn from `rng`.
inline std::vector<PhaseTransfer> crowded_phase(const Topology& board, detail::SplitMix64& rng, std::size_t fewest,
                                                std::size_t most) {
  // Logical pairs are neighbours: 2k and 2k + 1.
  const auto first = static_cast<std::uint16_t>(2 * rng.below(board.tile_count() / 2 - 3));
  const auto tile = [&] { return static_cast<std::uint16_t>(first + rng.below(6)); };
  std::vector<PhaseTransfer> phase;
  const std::size_t count = rng.between(fewest, most);
  while (phase.size() < count) {
    const std::uint16_t source = tile();
    std::vector<std::uint16_t> receivers;
    const bool paired = rng.chance(1, 3);
    const auto words = static_cast<std::uint32_t>(rng.between(1, paired ? 40 : 80));
    for (std::uint64_t r = rng.between(1, 3); r > 0; --r) {
      const std::uint16_t receiver = tile();
      if (std::ranges::find(receivers, receiver) != receivers.end()) continue;
      if (receiver == source && !rng.chance(1, 4)) continue;
      receivers.push_back(receiver);
      if (paired) receivers.push_back(*board.paired_logical(receiver));
    }
    std::vector<std::uint32_t> addresses(receivers.size(), 0x60000);
    PhaseTransfer transfer{source, std::move(receivers), words, paired, std::nullopt, 0x40000, std::move(addresses)};
    if (!plan_phase_transfer(board, transfer)) continue;
    if (!place_phase(board, std::vector<PhaseTransfer>{transfer}, {}, {})) continue;
    phase.push_back(std::move(transfer));
  }
  return phase;
}

}  // namespace vexil_exchange::testing
