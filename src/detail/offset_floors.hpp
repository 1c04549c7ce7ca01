// Lower bounds of the offsets of transfers not yet placed, from the uses of
// each tile that placements made (offset_floors.cpp). A list schedule keys
// its queue by them, so a transfer whose tiles filled is queued again behind
// the others without a search of its timing rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {

// Two uses of one tile's outgoing path, or of its incoming source selection
// and payload, never overlap: a use goes before a placed one, ending no later
// than that one starts, or behind it, starting no earlier than it ends. A
// receive goes before a placed receive only into a gap (an ordinary receive
// on another tile than its source), with both its source selection and its
// payload. The floor of a transfer is the earliest offset from which every
// use of its tiles keeps that rule with every placed use; holds, reserved
// tiles and controls raise offsets further, and the floor leaves them to the
// search.
class OffsetFloors {
 public:
  OffsetFloors(const PreparedPhase& phase, std::uint16_t tile_count);

  // The transfer's floor as the placements since it was last found or
  // cleared raised it: each placed use that its use of a tile at the floor
  // reaches past the start of moves it behind that use.
  [[nodiscard]] std::uint32_t floor(std::uint32_t transfer) const noexcept { return floor_[transfer]; }

  // The offset a search found for the transfer: its floor from now on.
  void found(std::uint32_t transfer, std::uint32_t offset) noexcept { floor_[transfer] = offset; }

  // Raises the transfer's floor to the earliest offset at which its uses
  // clear every placed one, and returns it.
  std::uint32_t clear(std::uint32_t transfer);

  // Records the uses of `transfer`, placed at `offset`, and raises the
  // floors of the transfers not yet placed that share its tiles.
  void placed(std::uint32_t transfer, std::uint32_t offset);

 private:
  // One transfer's use of a tile, relative to its offset: the outgoing
  // payload (first), or the source selection (first) and the incoming
  // payload (second).
  struct Use {
    std::uint32_t transfer = 0;
    std::uint16_t tile = 0;
    bool incoming = false;
    bool into_gaps = false;  // a receive that may go into a gap before another
    std::uint32_t first_start = 0;
    std::uint32_t first_end = 0;
    std::uint32_t second_start = 0;
    std::uint32_t second_end = 0;
  };
  // A placed use, in cycles.
  struct Placed {
    std::uint32_t first_start = 0;
    std::uint32_t first_end = 0;
    std::uint32_t second_start = 0;
    std::uint32_t second_end = 0;
  };

  // The rule: `use` at `offset` goes before `placed`; the least offset at
  // which it goes behind it.
  [[nodiscard]] static bool goes_before(const Use& use, std::uint64_t offset, const Placed& placed) noexcept;
  [[nodiscard]] static std::uint64_t offset_behind(const Use& use, const Placed& placed) noexcept;
  // The least offset from `from` at which `use` keeps the rule with every
  // use placed on its tile.
  [[nodiscard]] std::uint32_t clear_of_placed(const Use& use, std::uint32_t from) const;

  [[nodiscard]] std::span<const Use> uses_of(std::uint32_t transfer) const noexcept {
    return std::span<const Use>(uses_).subspan(first_use_[transfer], first_use_[transfer + 1] - first_use_[transfer]);
  }

  std::vector<std::uint32_t> floor_;                                   // by transfer
  std::vector<Use> uses_;                                              // every transfer's, one after another
  std::vector<std::uint32_t> first_use_;                               // by transfer, and one past the last
  // By tile and kind, the uses not yet placed, each a copy, so that a
  // placement reads those of its tiles one after another.
  std::vector<std::array<std::vector<Use>, 2>> waiting_;
  std::vector<std::array<std::vector<Placed>, 2>> placed_;             // by tile and kind, in cycle order
};

}  // namespace vexil_exchange::detail
