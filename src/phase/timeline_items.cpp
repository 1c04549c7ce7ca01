/*
 * Turns a placed phase into the pieces a timeline draws. transfer_bars pairs each transfer with
 * its placed timing by index and gives send, receive and hold bars carrying that index, so a
 * drawing can colour and label them. held_tiles supplies the per-transfer lists that transfer_bars
 * takes as its reserved argument. switch_bar and chain_underline convert one base switch or one
 * chain step into a cycle range.
 */
#include "detail/timeline_items.hpp"

#include <algorithm>
#include <utility>

#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::detail {

std::vector<TimelineBar> transfer_bars(std::span<const PhaseTransfer> transfers, const PlacedPhase& phase,
                                       std::span<const std::vector<std::uint16_t>> reserved) {
  std::vector<TimelineBar> bars;
  // Stops at the shorter list, so every bar's index is valid in both.
  for (std::size_t i = 0; i < phase.transfers.size() && i < transfers.size(); ++i) {
    const auto& transfer = transfers[i];
    const auto& timing = phase.transfers[i].timing;
    bars.push_back({transfer.source, BarKind::Send, timing.payload_start, timing.payload_end, i});
    for (std::size_t r = 0; r < transfer.receivers.size() && r < timing.receivers.size(); ++r) {
      bars.push_back({transfer.receivers[r], BarKind::Receive, timing.receivers[r].payload_start,
                      timing.receivers[r].payload_end, i});
    }
    // With no reserved lists the sends and receives are still produced, only without holds.
    if (i >= reserved.size()) continue;
    for (const std::uint16_t tile : reserved[i]) {
      bars.push_back({tile, BarKind::Hold, timing.payload_start, timing.sender_horizon, i});
    }
  }
  return bars;
}

TimelineBar switch_bar(std::size_t index, const BaseSwitch& base_switch, std::uint32_t effective) {
  // Stops at cycle 0, since the unsigned subtraction would otherwise wrap to a huge cycle.
  const std::uint32_t issue = effective >= kExchangeBaseWriteAdvance ? effective - kExchangeBaseWriteAdvance : 0;
  return {base_switch.tile, BarKind::Switch, issue, effective, index};
}

ChainUnderline chain_underline(const ChainStep& step) {
  return {std::min(step.ready_cycles, step.end_cycles), std::max(step.ready_cycles, step.end_cycles)};
}

PhaseResult<std::vector<std::vector<std::uint16_t>>> held_tiles(const Topology& topology,
                                                               std::span<const PhaseTransfer> transfers) {
  std::vector<std::vector<std::uint16_t>> held;
  held.reserve(transfers.size());
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    auto tiles = resolved_reserved_tiles(topology, transfers[i]);
    // The first failure ends the whole call and carries the transfer's index.
    if (!tiles) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, tiles.error()});
    held.push_back(std::move(*tiles));
  }
  return held;
}

}  // namespace vexil_exchange::detail
