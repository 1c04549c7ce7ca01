// Lower bounds of the offsets of transfers not yet placed, raised by each
// placement on the tiles they share (offset_floors.cpp). A list schedule
// keys its queue by them, so a transfer whose tile filled is queued again
// behind the others without a search of its timing rules.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {

// Two uses of one tile's outgoing path, or of its incoming source selection
// and payload, never overlap, and a transfer whose use at its floor already
// reaches past the start of a placed one cannot go before it at any later
// offset: it goes behind, no earlier than the placed use ends. That raises
// its floor. A receive goes before a placed one only into a gap (an
// ordinary receive on another tile than its source), and a send before a
// placed send when its payload ends before the other starts. Holds, reserved
// tiles and controls raise offsets further; the floor leaves them to the
// search.
class OffsetFloors {
 public:
  explicit OffsetFloors(const PreparedPhase& phase, std::uint16_t tile_count);

  [[nodiscard]] std::uint32_t floor(std::uint32_t transfer) const noexcept { return floor_[transfer]; }

  // The offset a search found for the transfer: its floor from now on.
  void found(std::uint32_t transfer, std::uint32_t offset) noexcept { floor_[transfer] = offset; }

  // Raises the floors of the transfers not yet placed that share a tile with
  // `transfer`, placed at `offset`.
  void placed(std::uint32_t transfer, std::uint32_t offset);

 private:
  // One transfer's use of a tile, relative to its offset: the outgoing
  // payload (first), or the source selection (first) and the incoming
  // payload (second).
  struct Use {
    std::uint32_t transfer = 0;
    bool incoming = false;
    bool into_gaps = false;  // a receive that may go into a gap before another
    std::uint32_t first_start = 0;
    std::uint32_t first_end = 0;
    std::uint32_t second_start = 0;
    std::uint32_t second_end = 0;
  };

  void add(std::uint16_t tile, const Use& use);
  [[nodiscard]] std::int64_t behind(const Use& waiting, const Use& placed, std::int64_t offset) const noexcept;

  std::vector<std::uint32_t> floor_;          // by transfer
  std::vector<bool> done_;                    // by transfer: placed
  std::vector<std::vector<Use>> on_tile_;     // by tile: the uses of transfers not yet placed
  std::vector<std::vector<std::pair<std::uint16_t, Use>>> uses_;  // by transfer
};

}  // namespace vexil_exchange::detail
