// What each transfer of a phase holds on each of its tiles, relative to its
// offset, and so, in a schedule, which earlier transfer each one waited for
// and how much later each could start (tile_waits.cpp). The optimised order's
// tries re-place the transfers around the chain of waits that ends a
// schedule, and let the transfers with slack wait.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {

// A transfer holds its source's outgoing path for its payload, each reserved
// tile's outgoing path from the offset to the sender's horizon, and each
// receiver's source selection and incoming payload.
class TileWaits {
 public:
  TileWaits(const PreparedPhase& phase, std::uint16_t tile_count);

  // The transfers that end `schedule`, and behind each the chain of waits:
  // the transfer it waited for on one of its tiles (the one whose use of the
  // tile ended closest before its own began, no more than `slack` cycles
  // before), then the one that one waited for, back to a transfer that
  // waited for none. Each transfer once, in no particular order.
  [[nodiscard]] std::vector<std::uint32_t> chain(const PlacementOrderTrial& schedule, std::uint32_t slack) const;

  // By transfer, how many cycles later than in `schedule` it could start,
  // with the phase no longer and every use of a tile in the same order: the
  // latest start comes back from the phase's end (less the transfer's own
  // span, `spans`) and from the latest start of what follows each of its uses
  // (less the cycles between the two uses, relative to their offsets).
  [[nodiscard]] std::vector<std::uint32_t> slacks(const PlacementOrderTrial& schedule,
                                                  std::span<const std::uint32_t> spans) const;

  // Calls `visit(tile)` for every tile the transfer uses (a tile once per use).
  template <class Visit>
  void for_each_tile(std::uint32_t transfer, const Visit& visit) const {
    for (const Use& use : uses_[transfer]) visit(use.tile);
  }

 private:
  struct Use {
    std::uint16_t tile = 0;
    bool incoming = false;
    // Outgoing: the path's cycles; incoming: the source selection's.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // Incoming: the payload's cycles.
    std::uint32_t payload_start = 0;
    std::uint32_t payload_end = 0;
  };

  struct TileUse {
    std::uint32_t transfer = 0;
    std::uint32_t use = 0;
  };

  // `after`'s use of a tile follows `before`'s in a schedule, and starts at
  // least `cycles` after it ends, counted from each one's offset.
  struct Follows {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    std::int64_t cycles = 0;
  };

  void add(std::uint32_t transfer, const Use& use);

  // The cycles between the end of `before`'s use and the start of `after`'s
  // on their tile, each at its offset: negative when they overlap.
  [[nodiscard]] static std::int64_t gap(const Use& before, std::uint32_t before_offset, const Use& after,
                                        std::uint32_t after_offset) noexcept;

  [[nodiscard]] std::optional<std::uint32_t> waited_for(const PlacementOrderTrial& schedule, std::uint32_t transfer,
                                                        std::uint32_t slack) const;

  // On every tile, each use and the next of its kind (outgoing or incoming)
  // by the cycle it starts in `schedule`.
  [[nodiscard]] std::vector<Follows> following(const PlacementOrderTrial& schedule) const;

  std::vector<std::vector<Use>> uses_;         // by transfer
  std::vector<std::vector<TileUse>> on_tile_;  // by tile
};

}  // namespace vexil_exchange::detail
