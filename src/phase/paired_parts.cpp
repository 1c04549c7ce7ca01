// Paired transfers placed in two parts, and their placement folded back to
// the caller's transfers.
#include "detail/paired_parts.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

namespace vexil_exchange::detail {

// Splits a paired transfer into its first `first_items` items and the rest. An item takes 8 bytes,
// so the second part's send address and each of its receive addresses move on by 8 times
// `first_items`: 10 items split at 4 give parts of 4 and 6, the second 32 bytes further on. An
// address that no longer fits 32 bits yields no parts.
std::optional<std::vector<PhaseTransfer>> paired_parts(const PhaseTransfer& transfer, std::uint32_t first_items) {
  assert(transfer.paired && first_items > 0 && first_items < transfer.words && "a split leaves items on both sides");
  const std::uint64_t advance = std::uint64_t{first_items} * 8U;
  // Adds in 64 bits, so a sum past the 32-bit range is seen instead of wrapping to a low address.
  const auto advanced = [&](std::uint32_t address) -> std::optional<std::uint32_t> {
    const std::uint64_t moved = address + advance;
    if (moved > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(moved);
  };
  std::vector<PhaseTransfer> parts{transfer, transfer};
  parts[0].words = first_items;
  parts[1].words = transfer.words - first_items;
  const auto send = advanced(transfer.send_address);
  if (!send) return std::nullopt;
  parts[1].send_address = *send;
  for (std::uint32_t& address : parts[1].receive_addresses) {
    const auto receive = advanced(address);
    if (!receive) return std::nullopt;
    address = *receive;
  }
  return parts;
}

std::optional<PairedSplit> split_paired_transfer(const Topology& topology, const PhaseTransfer& transfer,
                                                 const ExchangeError& refusal) {
  // Only the refusal for coincident controls is answered by a split, and one item cannot be
  // divided.
  if (!transfer.paired || transfer.words < 2 ||
      refusal != ExchangeError::schedule(ScheduleMessage::PairedReceiveCoincidentControls)) {
    return std::nullopt;
  }
  // Item counts from half the transfer outwards: the two parts then cost
  // about the same, and the counts that coincide on some row (2, and counts
  // near the row's format lead) are left behind within a few steps.
  const std::int64_t half = transfer.words / 2;
  // With 5 words, half is 2 and the counts tried are 2, 3, 1, 4; the 0 that follows is skipped,
  // since each part needs at least one item.
  for (std::int64_t distance = 0; distance <= half; ++distance) {
    for (const bool above : {true, false}) {
      const std::int64_t first = above ? half + distance : half - distance;
      if ((distance == 0 && !above) || first < 1 || first >= transfer.words) continue;
      auto parts = paired_parts(transfer, static_cast<std::uint32_t>(first));
      if (!parts) return std::nullopt;
      PairedSplit split{std::move(*parts), {}};
      for (const PhaseTransfer& part : split.parts) {
        auto planned = plan_phase_transfer(topology, part);
        // Stopping early leaves `planned` shorter than `parts`, which the size test below takes as
        // a failed count.
        if (!planned) break;
        split.planned.push_back(std::move(*planned));
      }
      if (split.planned.size() == split.parts.size()) return split;
    }
  }
  return std::nullopt;
}

// Needs the parts of one transfer to lie side by side, in the order of the caller's transfers.
// Both arguments are replaced: `transfers` then holds one entry for each caller's transfer, and
// `order` holds the callers' indices.
void fold_placed_parts(const PhaseParts& parts, std::vector<PlacedTransfer>& transfers,
                       std::vector<std::uint32_t>& order) {
  std::vector<PlacedTransfer> folded;
  folded.reserve(parts.first.size());
  for (std::size_t i = 0; i < parts.first.size(); ++i) {
    const std::uint32_t first = parts.first[i];
    // With `first` {0, 1, 3} and four parts, transfer 1 covers parts 1 to 2 and transfer 2 covers
    // part 3 alone.
    const std::uint32_t last =
        i + 1 < parts.first.size() ? parts.first[i + 1] - 1 : static_cast<std::uint32_t>(parts.owner.size() - 1);
    PlacedTransfer whole = transfers[first];
    for (std::uint32_t p = first + 1; p <= last; ++p) {
      const PlacedTransfer& part = transfers[p];
      PhaseTransferTiming& timing = whole.timing;
      timing.payload_start = std::min(timing.payload_start, part.timing.payload_start);
      timing.payload_end = std::max(timing.payload_end, part.timing.payload_end);
      timing.sender_horizon = std::max(timing.sender_horizon, part.timing.sender_horizon);
      timing.horizon = std::max(timing.horizon, part.timing.horizon);
      // Receivers are matched by position, so the parts must list them in the same order.
      for (std::size_t r = 0; r < timing.receivers.size(); ++r) {
        ScheduledPayloadTiming& receiver = timing.receivers[r];
        const ScheduledPayloadTiming& other = part.timing.receivers[r];
        receiver.payload_start = std::min(receiver.payload_start, other.payload_start);
        receiver.payload_end = std::max(receiver.payload_end, other.payload_end);
        receiver.horizon = std::max(receiver.horizon, other.horizon);
      }
      whole.validated = whole.validated && part.validated;
    }
    folded.push_back(std::move(whole));
  }
  std::vector<bool> listed(parts.first.size(), false);
  std::vector<std::uint32_t> folded_order;
  folded_order.reserve(parts.first.size());
  // A transfer takes the position of whichever of its parts is listed first: owners {0, 1, 1, 2}
  // and order {2, 0, 3, 1} fold to {1, 0, 2}.
  for (const std::uint32_t p : order) {
    const std::uint32_t i = parts.owner[p];
    if (listed[i]) continue;
    listed[i] = true;
    folded_order.push_back(i);
  }
  transfers = std::move(folded);
  order = std::move(folded_order);
}

}  // namespace vexil_exchange::detail
