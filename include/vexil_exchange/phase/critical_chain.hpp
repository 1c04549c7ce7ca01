// The chain of waits of a placed phase: what sets its length, step by step
// back to cycle 0, and how much later each transfer could start without
// lengthening the phase (cycles from the phase start, logical tiles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

// What a step of the chain waited for before it could go.
enum class ChainWait : std::uint8_t {
  // Nothing: it starts at the phase start.
  Start = 0,
  // A send of the step's tile: the source's previous send, or a send of a
  // tile the transfer holds.
  Send = 1,
  // A receive on the step's tile: the tile's previous incoming payload had
  // to end (or drain) first.
  Receive = 2,
  // A hold of the step's tile: a transfer that reserved the tile held its
  // outgoing path until its sender horizon.
  Hold = 3,
  // A base-switch write on the step's tile: a send waits for the new base to
  // take effect, and a receive control never issues during the write.
  BaseSwitch = 4,
  // Alignment cycles only: nothing before it binds, yet it starts later, by
  // a cycle here and there for an encodable send pair or a control that
  // must not share a send's first cycles.
  Alignment = 5,
};

// The word the tool, the report and the bindings use for `wait`.
[[nodiscard]] std::string_view to_string(ChainWait wait) noexcept;

// One step of the chain: a transfer (or a base-switch write) on a tile that
// waited for `waited_for`, released by `after_transfer` or
// `after_base_switch` (input indices) at `ready_cycles`. Its own waiting part
// went at `start_cycles` (`lost_cycles` later than it was released: the
// cycles that alignment or a control in the way cost), and at `end_cycles`
// it released the step after it in time (for the first step: the phase end).
// The steps cover the phase from cycle 0 to its end without gaps: each
// step's `end_cycles` is the `ready_cycles` of the step before it in the
// chain.
struct ChainStep {
  // Exactly one of `transfer` and `base_switch` is set.
  std::optional<std::size_t> transfer;
  std::optional<std::size_t> base_switch;
  std::uint16_t tile = 0;
  ChainWait waited_for = ChainWait::Start;
  std::optional<std::size_t> after_transfer;
  std::optional<std::size_t> after_base_switch;
  std::uint32_t ready_cycles = 0;
  std::uint32_t start_cycles = 0;
  std::uint32_t end_cycles = 0;

  [[nodiscard]] std::uint32_t lost_cycles() const noexcept { return start_cycles - ready_cycles; }
  // The part of the phase length this step accounts for; negative when its
  // own start lies after the event with which it released the next step.
  [[nodiscard]] std::int64_t cycles() const noexcept {
    return std::int64_t{end_cycles} - std::int64_t{ready_cycles};
  }

  friend bool operator==(const ChainStep&, const ChainStep&) = default;
};

// A step as one line reads: `cycles 130-168: transfer 50 on tile 40 after
// the receive of transfer 31 (2 cycles lost)`; a step that ends before it is
// released reads `cycles 198-210 (overlapping by 12): ...`.
[[nodiscard]] std::string to_string(const ChainStep& step);

struct CriticalChain {
  // From the step that ends the phase back to the one released at cycle 0.
  // Empty for a phase without transfers.
  std::vector<ChainStep> steps;
  // By transfer input index: how many cycles later the transfer could start,
  // everything it delays moving with it, without lengthening the phase.
  std::vector<std::uint32_t> slack;

  friend bool operator==(const CriticalChain&, const CriticalChain&) = default;
};

// The chain of waits and the slack of `phase`, placed by place_phase from
// `transfers` and `base_switches` on `topology`. It only reads the placement:
// every constraint a transfer met at its offset (its source's previous send
// and base switch, the holds on its source, the sends and holds of the tiles
// it reserves, the previous receive and base switches of each receiver) is
// measured, the one that released it last is the step's wait, and the
// remaining cycles are lost. Errors: those of planning the transfers, by
// transfer index.
[[nodiscard]] PhaseResult<CriticalChain> critical_chain(const Topology& topology,
                                                        std::span<const PhaseTransfer> transfers,
                                                        std::span<const BaseSwitch> base_switches,
                                                        const PlacedPhase& phase);

// The tiles a reader of the chain wants to see, in tile order: each step's
// tile and the source and receivers of each transfer on the chain.
[[nodiscard]] std::vector<std::uint16_t> chain_tiles(const CriticalChain& chain,
                                                     std::span<const PhaseTransfer> transfers);

}  // namespace vexil_exchange
