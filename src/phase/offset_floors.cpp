// The floors of the transfers still to come, from what placements left on
// their tiles.
#include "detail/offset_floors.hpp"

#include <algorithm>

#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {

OffsetFloors::OffsetFloors(const PreparedPhase& phase, std::uint16_t tile_count)
    : floor_(phase.transfers.size(), 0),
      done_(phase.transfers.size(), false),
      uses_(phase.transfers.size()),
      waiting_(tile_count),
      placed_(tile_count) {
  for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
    const PhaseTransfer& transfer = phase.transfers[i];
    const ScheduledPayloadTiming& sender = phase.prepared[i].sender;
    std::vector<Use>& uses = uses_[i];
    if (transfer.source < tile_count) {
      uses.push_back({i, transfer.source, false, false, sender.payload_start, sender.payload_end, 0, 0});
    }
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      const ReceiveRowTiming& row = phase.prepared[i].receivers[r];
      const std::optional<std::uint32_t> source = row.source_cycles ? row.source_cycles : row.format_start_cycles;
      if (!source || !row.pointer_cycles || transfer.receivers[r] >= tile_count) continue;
      const bool into_gaps = transfer.receivers[r] != transfer.source && row.mode == ReceiveMode::Ordinary &&
                             row.source_cycles.has_value();
      uses.push_back({i, transfer.receivers[r], true, into_gaps, *source, *source + transfer.words, *row.pointer_cycles,
                      *row.pointer_cycles + transfer.words});
    }
    for (const Use& use : uses) waiting_[use.tile][use.incoming ? 1 : 0].push_back(use);
  }
}

std::uint32_t OffsetFloors::clear_of_placed(const Use& use, std::uint32_t offset) const {
  const std::vector<Placed>& placed = placed_[use.tile][use.incoming ? 1 : 0];
  // The use goes behind every placed use that ends by its own start: a
  // prefix of them, as placed uses end in the order they start.
  const auto behind = [&](const Placed& p, std::uint64_t at) {
    return p.first_end <= at + use.first_start && (!use.incoming || p.second_end <= at + use.second_start);
  };
  std::uint64_t at = offset;
  auto next = std::ranges::partition_point(placed, [&](const Placed& p) { return behind(p, at); });
  for (; next != placed.end(); ++next) {
    const bool before = at + use.first_end <= next->first_start &&
                        (!use.incoming || (use.into_gaps && at + use.second_end <= next->second_start));
    if (before) break;
    // Behind this one, then.
    at = std::max<std::uint64_t>(at, next->first_end - std::min(next->first_end, use.first_start));
    if (use.incoming) at = std::max<std::uint64_t>(at, next->second_end - std::min(next->second_end, use.second_start));
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX));
}

std::uint32_t OffsetFloors::behind(const Use& waiting, const Placed& placed) const noexcept {
  const std::uint64_t at = floor_[waiting.transfer];
  const bool before = at + waiting.first_end <= placed.first_start &&
                      (!waiting.incoming || (waiting.into_gaps && at + waiting.second_end <= placed.second_start));
  if (before) return floor_[waiting.transfer];
  std::uint64_t later = std::max<std::uint64_t>(at, placed.first_end - std::min(placed.first_end, waiting.first_start));
  if (waiting.incoming) {
    later = std::max<std::uint64_t>(later, placed.second_end - std::min(placed.second_end, waiting.second_start));
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(later, UINT32_MAX));
}

std::uint32_t OffsetFloors::clear(std::uint32_t transfer, std::uint32_t from) {
  const std::vector<Use>& uses = uses_[transfer];
  // Each tile in turn raises the offset; the one that every tile in a row
  // leaves unchanged clears them all.
  std::uint32_t offset = std::max(from, floor_[transfer]);
  for (std::size_t k = 0, cleared = 0; cleared < uses.size(); k = k + 1 == uses.size() ? 0 : k + 1) {
    const std::uint32_t next = clear_of_placed(uses[k], offset);
    cleared = next == offset ? cleared + 1 : 1;
    offset = next;
  }
  floor_[transfer] = offset;
  return offset;
}

void OffsetFloors::placed(std::uint32_t transfer, std::uint32_t offset) {
  done_[transfer] = true;
  for (const Use& use : uses_[transfer]) {
    const std::size_t kind = use.incoming ? 1 : 0;
    std::vector<Placed>& placed = placed_[use.tile][kind];
    const Placed at{offset + use.first_start, offset + use.first_end, offset + use.second_start,
                    offset + use.second_end};
    placed.insert(std::ranges::upper_bound(placed, at.first_start, {}, &Placed::first_start), at);
    std::vector<Use>& waiting = waiting_[use.tile][kind];
    for (std::size_t k = 0; k < waiting.size();) {
      if (done_[waiting[k].transfer]) {
        waiting[k] = waiting.back();
        waiting.pop_back();
        continue;
      }
      floor_[waiting[k].transfer] = behind(waiting[k], at);
      ++k;
    }
  }
}

}  // namespace vexil_exchange::detail
