// Memory regions of a phase: every send and receive region checked against
// the end of tile memory and, unless the caller reuses buffers on purpose,
// against the other regions of its tile (byte addresses, logical tiles).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange {
namespace {

struct Region {
  std::uint16_t tile = 0;
  std::uint32_t first = 0;
  std::uint64_t end = 0;  // one past the last byte
  std::size_t transfer = 0;
  bool send = false;
};

[[nodiscard]] std::vector<Region> phase_regions(std::span<const PhaseTransfer> transfers) {
  std::vector<Region> regions;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PhaseTransfer& transfer = transfers[i];
    const std::uint64_t bytes = transfer_region_bytes(transfer);
    regions.push_back({transfer.source, transfer.send_address, transfer.send_address + bytes, i, true});
    const std::size_t receives = std::min(transfer.receivers.size(), transfer.receive_addresses.size());
    for (std::size_t r = 0; r < receives; ++r) {
      const std::uint32_t address = transfer.receive_addresses[r];
      regions.push_back({transfer.receivers[r], address, address + bytes, i, false});
    }
  }
  return regions;
}

[[nodiscard]] PhaseError conflict_error(std::size_t index, const MemoryConflict& conflict) {
  ScheduleMessage message = ScheduleMessage::RegionPastTileMemoryEnd;
  switch (conflict.kind) {
    case MemoryConflictKind::None:
    case MemoryConflictKind::PastMemoryEnd:
      message = ScheduleMessage::RegionPastTileMemoryEnd;
      break;
    case MemoryConflictKind::ReceiveOverReceive:
      message = ScheduleMessage::OverlappingReceiveRegions;
      break;
    case MemoryConflictKind::ReceiveOverSend:
      message = ScheduleMessage::ReceiveRegionOverlapsSendRegion;
      break;
  }
  return PhaseError{PhaseErrorSite::Transfer, index, ExchangeError::schedule(message), conflict};
}

// The conflict of receive region `receive` with the earlier-starting region
// `other` of its tile, which shares bytes with it.
[[nodiscard]] std::pair<std::size_t, MemoryConflict> overlap(const Region& receive, const Region& other,
                                                             std::uint32_t first, std::uint64_t end) {
  if (other.send) {
    return {receive.transfer, {MemoryConflictKind::ReceiveOverSend, receive.tile, first, end, other.transfer, false}};
  }
  // Two receives: named by the later transfer, meeting the earlier one.
  const std::size_t later = std::max(receive.transfer, other.transfer);
  const std::size_t earlier = std::min(receive.transfer, other.transfer);
  return {later, {MemoryConflictKind::ReceiveOverReceive, receive.tile, first, end, earlier, false}};
}

}  // namespace

PhaseResult<void> check_memory_regions(std::span<const PhaseTransfer> transfers, bool allow_memory_overlap) {
  std::vector<Region> regions = phase_regions(transfers);
  // The ends first: no caller may run a region off its tile's memory.
  for (const Region& region : regions) {
    if (region.end <= kTileMemoryEnd) continue;
    return std::unexpected(conflict_error(region.transfer, {MemoryConflictKind::PastMemoryEnd, region.tile,
                                                            region.first, region.end, region.transfer, region.send}));
  }
  if (allow_memory_overlap) return {};

  // One sweep per tile in address order: each region meets the earlier-
  // starting receive and send regions that reach furthest. If a region shares
  // bytes with any earlier-starting one of a kind, it shares them with that
  // one. Sends may share bytes with sends.
  std::ranges::sort(regions, {}, [](const Region& r) { return std::tuple(r.tile, r.first, r.transfer, r.send); });
  std::optional<std::pair<std::size_t, MemoryConflict>> found;
  const auto keep = [&](std::pair<std::size_t, MemoryConflict> candidate) {
    const auto rank = [](const std::pair<std::size_t, MemoryConflict>& c) {
      return std::tuple(std::max(c.first, c.second.other), std::min(c.first, c.second.other), c.second.tile,
                        c.second.first);
    };
    if (!found || rank(candidate) < rank(*found)) found = candidate;
  };
  const Region* furthest_receive = nullptr;
  const Region* furthest_send = nullptr;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const Region& region = regions[k];
    if (k > 0 && regions[k - 1].tile != region.tile) furthest_receive = furthest_send = nullptr;
    const auto shared_end = [&](const Region* other) { return std::min(region.end, other->end); };
    if (furthest_receive != nullptr && furthest_receive->end > region.first) {
      keep(region.send ? overlap(*furthest_receive, region, region.first, shared_end(furthest_receive))
                       : overlap(region, *furthest_receive, region.first, shared_end(furthest_receive)));
    }
    if (!region.send && furthest_send != nullptr && furthest_send->end > region.first) {
      keep(overlap(region, *furthest_send, region.first, shared_end(furthest_send)));
    }
    const Region*& furthest = region.send ? furthest_send : furthest_receive;
    if (furthest == nullptr || region.end > furthest->end) furthest = &region;
  }
  if (found) return std::unexpected(conflict_error(found->first, found->second));
  return {};
}

}  // namespace vexil_exchange
