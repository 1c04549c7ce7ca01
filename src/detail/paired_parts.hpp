// Paired transfers placed in two parts: a paired transfer whose receive
// controls would fall on one cycle is moved as two paired transfers of
// consecutive items and addresses (item counts, byte addresses).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::detail {

// The two parts of `transfer` when the first moves `first_items` items
// (0 < first_items < transfer.words): the first from the transfer's
// addresses, the second from those addresses advanced by first_items x 8
// bytes, together the same items into the same bytes.
// Nothing when an advanced address would pass 32 bits.
[[nodiscard]] std::optional<std::vector<PhaseTransfer>> paired_parts(const PhaseTransfer& transfer,
                                                                     std::uint32_t first_items);

// A paired transfer that cannot be planned because two of a receiver's
// controls would take effect on one cycle (Schedule("paired receive
// coincident controls"), which some item counts meet on every receiver
// row), planned as two parts that both plan: the first part's item count
// is the one nearest half the transfer's for which both do. Nothing when
// the transfer is not such a one or no split plans.
struct PairedSplit {
  std::vector<PhaseTransfer> parts;
  std::vector<PlannedPhaseTransfer> planned;
};
[[nodiscard]] std::optional<PairedSplit> split_paired_transfer(const Topology& topology,
                                                               const PhaseTransfer& transfer,
                                                               const ExchangeError& refusal);

// The transfers of a phase as they are placed, when some are split: the
// parts in input order, each split transfer's two parts one after the
// other; the base switches with `after_transfer` naming the last part of
// their transfer; and for each part the input index of its transfer.
struct PhaseParts {
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
  std::vector<std::uint32_t> owner;  // by part
  std::vector<std::uint32_t> first;  // by input transfer: its first part
};

// Folds the placement of the parts back to the caller's transfers, by input
// index: a split transfer's offset is its first part's, its timing spans
// both parts (first start to last end of its sender and each receiver, the
// later horizons), and it counts as validated when both parts were. The
// order lists each input index once, where its first placed part went.
void fold_placed_parts(const PhaseParts& parts, std::vector<PlacedTransfer>& transfers,
                       std::vector<std::uint32_t>& order);

}  // namespace vexil_exchange::detail
