// The optimised placement order: list scheduling that repeatedly places the
// ready transfer with the earliest start, timed by the deferred offset search
// on a builder of its own.
#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {
namespace {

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

struct Candidate {
  std::uint32_t offset = 0;
  std::uint32_t rank = 0;
  std::uint32_t transfer = 0;
  // The queue's top is the smallest offset, then the smallest rank.
  friend bool operator<(const Candidate& a, const Candidate& b) noexcept {
    return a.offset != b.offset ? a.offset > b.offset : a.rank > b.rank;
  }
};

// One list schedule with the given tie ranks. Returns the order and the
// length the timing rules give it.
struct Schedule {
  std::vector<std::uint32_t> order;
  std::uint32_t length = 0;
};

[[nodiscard]] PhaseResult<Schedule> list_schedule(const PreparedPhase& phase, std::uint16_t tile_count,
                                                  std::span<const std::uint32_t> rank) {
  PhaseProgramBuilder builder(tile_count);
  SwitchGates gates(phase, tile_count);
  std::vector<std::vector<std::uint32_t>> waiting(tile_count);  // by source: sends not yet ready
  std::priority_queue<Candidate> queue;
  const auto search = [&](std::uint32_t i) {
    const PhaseTransfer& transfer = phase.transfers[i];
    return builder.earliest_transfer_offset_deferred(transfer.source, (*phase.planned)[i].reserved,
                                                     transfer.receivers, phase.prepared[i], transfer.words, 0);
  };
  const auto apply = [&](const std::vector<std::uint32_t>& switches) -> PhaseResult<void> {
    for (const std::uint32_t s : switches) {
      const BaseSwitch& base_switch = phase.base_switches[s];
      if (auto ok = builder.switch_outgoing_base(base_switch.tile, base_switch.register_number); !ok) {
        return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, s, ok.error()});
      }
    }
    return {};
  };
  for (std::uint16_t tile = 0; tile < tile_count; ++tile) {
    if (auto ok = apply(gates.due(tile)); !ok) return std::unexpected(ok.error());
  }
  const auto offer = [&](std::uint32_t i) -> PhaseResult<void> {
    const auto offset = search(i);
    if (!offset) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, offset.error()});
    queue.push({*offset, rank[i], i});
    return {};
  };
  for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
    const std::uint16_t source = phase.transfers[i].source;
    if (!gates.ready(i, source)) {
      waiting[source].push_back(i);
      continue;
    }
    if (auto ok = offer(i); !ok) return std::unexpected(ok.error());
  }
  Schedule schedule;
  schedule.order.reserve(phase.transfers.size());
  while (!queue.empty()) {
    Candidate top = queue.top();
    queue.pop();
    // Offsets only grow as the tiles fill: the key may be stale. Place the
    // transfer when its fresh offset still comes first, else queue it again.
    const auto offset = search(top.transfer);
    if (!offset) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, top.transfer, offset.error()});
    if (*offset != top.offset) {
      top.offset = *offset;
      if (!queue.empty() && top < queue.top()) {
        queue.push(top);
        continue;
      }
    }
    const std::uint32_t i = top.transfer;
    const PhaseTransfer& transfer = phase.transfers[i];
    auto timing = builder.append_transfer_at(transfer.source, (*phase.planned)[i].reserved, transfer.receivers,
                                             phase.prepared[i], *offset, transfer.words);
    if (!timing) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, timing.error()});
    schedule.order.push_back(i);
    const auto due = gates.placed(transfer.source);
    if (due.empty()) continue;
    if (auto ok = apply(due); !ok) return std::unexpected(ok.error());
    auto& held = waiting[transfer.source];
    std::vector<std::uint32_t> still;
    for (const std::uint32_t w : held) {
      if (!gates.ready(w, transfer.source)) {
        still.push_back(w);
      } else if (auto ok = offer(w); !ok) {
        return std::unexpected(ok.error());
      }
    }
    held = std::move(still);
  }
  for (const auto& state : builder.tile_states()) schedule.length = std::max(schedule.length, state.event_cycles);
  return schedule;
}

}  // namespace

PhaseResult<std::vector<std::uint32_t>> optimised_order(const PreparedPhase& phase, std::uint16_t tile_count,
                                                        const PlacementOptions& options) {
  static_cast<void>(options);
  for (std::size_t s = 0; s < phase.base_switches.size(); ++s) {
    const std::uint16_t tile = phase.base_switches[s].tile;
    if (tile >= tile_count) return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, s, ExchangeError::tile(tile)});
  }
  // Ties go to the transfer that moves the most words, then to input order.
  std::vector<std::uint32_t> by_size(phase.transfers.size());
  for (std::uint32_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
  std::ranges::stable_sort(by_size, std::greater<>{}, [&](std::uint32_t i) { return phase.transfers[i].words; });
  std::vector<std::uint32_t> rank(by_size.size());
  for (std::uint32_t r = 0; r < by_size.size(); ++r) rank[by_size[r]] = r;
  auto schedule = list_schedule(phase, tile_count, rank);
  if (!schedule) return std::unexpected(schedule.error());
  return std::move(schedule->order);
}

}  // namespace vexil_exchange::detail
