// What a placement raises the floors of the transfers still to come to.
#include "detail/offset_floors.hpp"

#include <algorithm>

#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {

OffsetFloors::OffsetFloors(const PreparedPhase& phase, std::uint16_t tile_count)
    : floor_(phase.transfers.size(), 0),
      done_(phase.transfers.size(), false),
      on_tile_(tile_count),
      uses_(phase.transfers.size()) {
  for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
    const PhaseTransfer& transfer = phase.transfers[i];
    const ScheduledPayloadTiming& sender = phase.prepared[i].sender;
    add(transfer.source, {i, false, false, sender.payload_start, sender.payload_end, 0, 0});
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      const ReceiveRowTiming& row = phase.prepared[i].receivers[r];
      const std::optional<std::uint32_t> source = row.source_cycles ? row.source_cycles : row.format_start_cycles;
      if (!source || !row.pointer_cycles) continue;
      const bool into_gaps = transfer.receivers[r] != transfer.source && row.mode == ReceiveMode::Ordinary &&
                             row.source_cycles.has_value();
      add(transfer.receivers[r], {i, true, into_gaps, *source, *source + transfer.words, *row.pointer_cycles,
                                  *row.pointer_cycles + transfer.words});
    }
  }
}

void OffsetFloors::add(std::uint16_t tile, const Use& use) {
  if (tile >= on_tile_.size()) return;
  on_tile_[tile].push_back(use);
  uses_[use.transfer].emplace_back(tile, use);
}

std::int64_t OffsetFloors::behind(const Use& waiting, const Use& placed, std::int64_t offset) const noexcept {
  const std::int64_t at = floor_[waiting.transfer];
  const auto start = [](std::int64_t base, std::uint32_t cycles) { return base + cycles; };
  if (!waiting.incoming) {
    if (start(at, waiting.first_end) <= start(offset, placed.first_start)) return at;
    return std::max(at, start(offset, placed.first_end) - waiting.first_start);
  }
  const bool before = waiting.into_gaps && start(at, waiting.first_end) <= start(offset, placed.first_start) &&
                      start(at, waiting.second_end) <= start(offset, placed.second_start);
  if (before) return at;
  return std::max({at, start(offset, placed.first_end) - waiting.first_start,
                   start(offset, placed.second_end) - waiting.second_start});
}

void OffsetFloors::placed(std::uint32_t transfer, std::uint32_t offset) {
  done_[transfer] = true;
  for (const auto& [tile, use] : uses_[transfer]) {
    std::vector<Use>& waiting = on_tile_[tile];
    for (std::size_t k = 0; k < waiting.size();) {
      const Use& other = waiting[k];
      if (done_[other.transfer]) {
        waiting[k] = waiting.back();
        waiting.pop_back();
        continue;
      }
      if (other.incoming == use.incoming) {
        floor_[other.transfer] = static_cast<std::uint32_t>(behind(other, use, offset));
      }
      ++k;
    }
  }
}

}  // namespace vexil_exchange::detail
