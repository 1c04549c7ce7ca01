// List scheduling of a phase: the ready transfer with the smallest key goes
// next, each at its earliest offset by the deferred search, receives into
// the gaps earlier placements left (list_schedule.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "detail/phase_placement.hpp"
#include "detail/placement_progress.hpp"

namespace vexil_exchange::detail {

// What list scheduling prefers: among ready transfers, the smallest key: the
// earliest offset, plus the transfer's delay (its colour class, when classes
// go one after another), less its lead (how late it ended in earlier tries,
// and a seeded jitter), less the backlog of words on its tiles; on equal
// keys, the smallest rank.
struct Priority {
  std::vector<std::int64_t> lead;
  std::vector<std::uint32_t> rank;
  // A delay added to the key of each transfer (empty: none).
  std::vector<std::int64_t> delay;
  // The backlog counts in the key divided by 2 to this power.
  unsigned backlog_shift = 0;
  // 0: the backlog is the words of a transfer's busiest tile and half those
  // of the next busiest. Otherwise the busiest tile's and those of every
  // other tile of the transfer divided by 2 to this power: a wide multicast
  // holds many busy tiles at once.
  unsigned other_tiles_shift = 0;
};

// Places every transfer of a phase in the order of a priority, each at its
// earliest offset by the deferred search, on a builder of its own that puts
// receives into the gaps earlier placements left on their tiles.
// The transfers of `kept` go first, in its order, each at its offset there,
// where they still go there; `stint`, when given, hears each transfer placed.
[[nodiscard]] PhaseResult<PlacementOrderTrial> list_schedule(const PreparedPhase& phase, std::uint16_t tile_count,
                                                             const Priority& priority,
                                                             std::span<const PlacedAt> kept = {},
                                                             ProgressStint* stint = nullptr);

// A transfer's own length from its offset to its end, the same wherever it
// is placed: the latest horizon of its sender and receivers at offset 0.
[[nodiscard]] std::vector<std::uint32_t> own_spans(const PreparedPhase& phase);

// The first priority: ties go to the transfer with the longest own span (it
// ends furthest behind its start), then to the most words, then to input
// order.
[[nodiscard]] Priority first_priority(const PreparedPhase& phase, std::span<const std::uint32_t> spans);

}  // namespace vexil_exchange::detail
