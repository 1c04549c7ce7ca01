// The floors of the transfers still to come, from what placements left on
// their tiles.
#include "detail/offset_floors.hpp"

#include <algorithm>
#include <limits>

#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange::detail {

// Keeps for each transfer a floor, an offset below which it cannot start given what is already
// placed. The constructor lists every transfer's uses relative to offset 0 and files copies by
// tile and direction as waiting. placed() turns a transfer's uses into absolute cycles and raises
// the floors of those still waiting there; clear() then searches all of a transfer's tiles for an
// offset that fits. A floor raised by placed() may still collide with earlier placements, so
// clear() has the last word.
OffsetFloors::OffsetFloors(const PreparedPhase& phase, std::uint16_t tile_count)
    : floor_(phase.transfers.size(), 0),
      waiting_(tile_count),
      placed_(tile_count) {
  first_use_.reserve(phase.transfers.size() + 1);
  for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
    first_use_.push_back(static_cast<std::uint32_t>(uses_.size()));
    const PhaseTransfer& transfer = phase.transfers[i];
    const ScheduledPayloadTiming& sender = phase.prepared[i].sender;
    if (transfer.source < tile_count) {
      uses_.push_back({i, transfer.source, false, false, sender.payload_start, sender.payload_end, 0, 0});
    }
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      const ReceiveRowTiming& row = phase.prepared[i].receivers[r];
      const auto source = receive_source_start(row, 0);
      if (!source || !row.pointer_cycles || transfer.receivers[r] >= tile_count) continue;
      const bool into_gaps = transfer.receivers[r] != transfer.source && row.mode == ReceiveMode::Ordinary &&
                             row.source_cycles.has_value();
      uses_.push_back({i, transfer.receivers[r], true, into_gaps, *source, *source + transfer.words,
                       *row.pointer_cycles, *row.pointer_cycles + transfer.words});
    }
  }
  // The extra entry closes the last range: transfers with 3 and 2 uses give 0, 3, 5.
  first_use_.push_back(static_cast<std::uint32_t>(uses_.size()));
  for (const Use& use : uses_) waiting_[use.tile][use.incoming ? 1 : 0].push_back(use);
}

namespace {

// Sums run in 64 bits and are capped here, so a large offset cannot wrap to a small one.
constexpr std::uint64_t kLastOffset = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Ending exactly where the placed use starts is early enough. A receive must fit with both
// intervals.
inline bool OffsetFloors::goes_before(const Use& use, std::uint64_t offset, const Placed& placed) noexcept {
  if (offset + use.first_end > placed.first_start) return false;
  return !use.incoming || (use.into_gaps && offset + use.second_end <= placed.second_start);
}

// The min clamps to 0 where the subtraction would wrap. Ends 40 and 45 against starts 12 and 10
// give 28 and 35, so a receive needs 35.
inline std::uint64_t OffsetFloors::offset_behind(const Use& use, const Placed& placed) noexcept {
  std::uint64_t offset = placed.first_end - std::min(placed.first_end, use.first_start);
  if (use.incoming) offset = std::max<std::uint64_t>(offset, placed.second_end - std::min(placed.second_end, use.second_start));
  return offset;
}

std::uint32_t OffsetFloors::clear_of_placed(const Use& use, std::uint32_t from) const {
  const std::vector<Placed>& placed = placed_[use.tile][use.incoming ? 1 : 0];
  // The use at `from` goes behind every placed use that ends by its own
  // start: a prefix of them, as placed uses end in the order they start.
  std::uint64_t offset = from;
  if (placed.empty() || offset_behind(use, placed.back()) <= offset) return from;
  // Skips what the use is already behind, then hops until a gap fits. A send lasting 0 to 10, from
  // 0, with 5-20, 25-40 and 60-70 placed, moves to 20, then 40, and stops before 60.
  auto next = std::ranges::partition_point(placed, [&](const Placed& p) { return offset_behind(use, p) <= offset; });
  for (; next != placed.end() && !goes_before(use, offset, *next); ++next) {
    offset = std::max(offset, offset_behind(use, *next));
  }
  return static_cast<std::uint32_t>(std::min(offset, kLastOffset));
}

std::uint32_t OffsetFloors::clear(std::uint32_t transfer) {
  const std::span<const Use> uses = uses_of(transfer);
  // Each tile in turn raises the offset; the one that every tile in a row
  // leaves unchanged clears them all.
  std::uint32_t offset = floor_[transfer];
  for (std::size_t k = 0, cleared = 0; cleared < uses.size(); k = k + 1 == uses.size() ? 0 : k + 1) {
    const std::uint32_t next = clear_of_placed(uses[k], offset);
    // A use that moves the offset is itself clear there, hence 1; the others must be asked again.
    cleared = next == offset ? cleared + 1 : 1;
    offset = next;
  }
  floor_[transfer] = offset;
  return offset;
}

void OffsetFloors::placed(std::uint32_t transfer, std::uint32_t offset) {
  for (const Use& use : uses_of(transfer)) {
    const std::size_t kind = use.incoming ? 1 : 0;
    std::vector<Placed>& placed = placed_[use.tile][kind];
    const Placed at{offset + use.first_start, offset + use.first_end, offset + use.second_start,
                    offset + use.second_end};
    // clear_of_placed searches this list by partition, so it must stay sorted by start.
    placed.insert(std::ranges::upper_bound(placed, at.first_start, {}, &Placed::first_start), at);
    std::vector<Use>& waiting = waiting_[use.tile][kind];
    for (std::size_t k = 0; k < waiting.size();) {
      const Use& other = waiting[k];
      // The placed transfer's own use leaves the tile's waiting uses; those
      // of transfers placed before left with theirs.
      if (other.transfer == transfer) {
        // Order among waiting uses does not matter; k stays put to examine the one moved in.
        waiting[k] = waiting.back();
        waiting.pop_back();
        continue;
      }
      // If the use cannot go before at its floor, no later offset lets it, so it must go behind.
      if (!goes_before(other, floor_[other.transfer], at)) {
        floor_[other.transfer] = static_cast<std::uint32_t>(
            std::min(std::max<std::uint64_t>(floor_[other.transfer], offset_behind(other, at)), kLastOffset));
      }
      ++k;
    }
  }
}

}  // namespace vexil_exchange::detail
