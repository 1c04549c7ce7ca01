// Internal to the library: the staged trial of one transfer, which a phase
// program builder holds by value. Installed only for that; not part of the
// interface.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <utility>
#include <vector>

#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {
struct PreparedTransfer;
}  // namespace vexil_exchange

namespace vexil_exchange::detail {

// One transfer as a builder's searches, trials and appends weigh it: its
// source, the tiles whose outgoing paths it reserves, its receivers in the
// order of the plan's receiver rows, the prepared plan and the words it
// moves. A view: it refers to the caller's tiles and plan.
struct TransferRequest {
  std::uint16_t source = 0;
  std::span<const std::uint16_t> reserved_tiles;
  std::span<const std::uint16_t> receivers;
  const PreparedTransfer& plan;
  std::uint32_t words = 0;
};

// The updated schedule of one tile touched by a transfer.
using TileUpdate = std::pair<std::uint16_t, TileProgramSchedule>;

// The trial of one transfer at one offset: the updated schedules of every
// tile it touches, the source first, each already encoded. It owns a copy of
// the plan's rows, so it outlives the caller's plan.
struct StagedTransfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> receivers;
  MulticastPlan plan;
  std::uint32_t offset = 0;
  std::uint32_t words = 0;
  std::vector<TileUpdate> updates;

  // True when all five equal the trial's.
  [[nodiscard]] bool matches(std::uint16_t other_source, std::span<const std::uint16_t> other_receivers,
                             const MulticastPlan& other_plan, std::uint32_t other_offset,
                             std::uint32_t other_words) const noexcept;

  friend bool operator==(const StagedTransfer&, const StagedTransfer&) = default;
};
std::ostream& operator<<(std::ostream& out, const StagedTransfer& staged);

// Write access to a builder's schedules, for the library's own checks.
struct PhaseProgramBuilderAccess;

}  // namespace vexil_exchange::detail
