#include "detail/order_search.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "detail/builder_access.hpp"
#include "detail/switch_gates.hpp"

namespace vexil_exchange::detail {
namespace {

// A small phase renamed onto tiles 0 to k - 1, each tile by its first use:
// the same transfers, plans, holds and switches. A builder weighs a tile by
// what is placed on it, never by its name, so the orders place alike here,
// and a builder of k tiles costs a fraction of the board's to copy.
// `phase` views the transfers and switches held here, so it stays in place.
struct CompactPhase {
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
  PreparedPhase phase;
  std::uint16_t tile_count = 0;

  CompactPhase(const CompactPhase&) = delete;
  CompactPhase& operator=(const CompactPhase&) = delete;
  CompactPhase(const PreparedPhase& board, std::uint16_t board_tiles) {
    std::vector<std::optional<std::uint16_t>> names(board_tiles);
    const auto rename = [&](std::uint16_t tile) {
      if (!names[tile]) names[tile] = tile_count++;
      return *names[tile];
    };
    const auto renamed = [&](std::span<const std::uint16_t> tiles) {
      std::vector<std::uint16_t> out(tiles.size());
      std::ranges::transform(tiles, out.begin(), rename);
      return out;
    };
    phase.prepared = board.prepared;
    phase.planned = std::make_unique<std::vector<PlannedPhaseTransfer>>();
    for (std::size_t i = 0; i < board.transfers.size(); ++i) {
      PhaseTransfer& transfer = transfers.emplace_back(board.transfers[i]);
      transfer.source = rename(transfer.source);
      transfer.receivers = renamed(transfer.receivers);
      PlannedPhaseTransfer held = (*board.planned)[i];
      held.reserved = renamed(held.reserved);
      if (auto& parties = phase.prepared[i].parties) {
        parties->source = transfer.source;
        parties->receivers = transfer.receivers;
      }
      phase.planned->push_back(std::move(held));
    }
    for (BaseSwitch base_switch : board.base_switches) {
      base_switch.tile = rename(base_switch.tile);
      base_switches.push_back(base_switch);
    }
    phase.transfers = transfers;
    phase.base_switches = base_switches;
  }
};

// The search of searched_order, on a phase renamed onto its own tiles.
class OrderSearch {
 public:
  OrderSearch(const PreparedPhase& phase, std::uint16_t tile_count, std::uint32_t bound, bool deferred,
              std::uint64_t budget, const std::atomic<bool>& settled,
              std::uint32_t below = std::numeric_limits<std::uint32_t>::max())
      : phase_(phase),
        tile_count_(tile_count),
        bound_(bound),
        deferred_(deferred),
        budget_(budget),
        settled_(settled),
        limit_(below),
        to_receive_(tile_count, 0) {
    for (const PhaseTransfer& transfer : phase.transfers) {
      for (const std::uint16_t r : transfer.receivers) to_receive_[r] += transfer.words;
    }
  }

  [[nodiscard]] std::optional<OrderCandidate> run() {
    PhaseProgramBuilder builder(tile_count_);
    SwitchGates gates(phase_, tile_count_);
    for (std::uint16_t tile = 0; tile < tile_count_; ++tile) {
      if (!apply(builder, gates.due(tile))) return std::nullopt;
    }
    std::vector<bool> placed(phase_.transfers.size(), false);
    order_.clear();
    // Without a budget, one pass allows every order: depth first.
    for (std::uint64_t allowance = budget_ == kEveryOrder ? kEveryOrder : 0; !done(); ++allowance) {
      strayed_ = false;
      extend(builder, gates, placed, 0, allowance);
      if (!strayed_) break;  // every order was within the allowance
    }
    return std::move(best_);
  }

 private:
  [[nodiscard]] bool apply(PhaseProgramBuilder& builder, const std::vector<std::uint32_t>& switches) const {
    for (const std::uint32_t s : switches) {
      const BaseSwitch& base_switch = phase_.base_switches[s];
      if (!builder.switch_outgoing_base(base_switch.tile, base_switch.register_number)) return false;
    }
    return true;
  }

  [[nodiscard]] bool done() const noexcept {
    return (best_ && best_->length <= bound_) || tried_ >= budget_ || settled_.load(std::memory_order_relaxed);
  }

  // The ready transfers, the earliest start by the timing rules first (then
  // by index); one that no rule admits is left out.
  [[nodiscard]] std::vector<std::uint32_t> ready(const PhaseProgramBuilder& builder, const SwitchGates& gates,
                                                 const std::vector<bool>& placed) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_start;
    for (std::uint32_t i = 0; i < placed.size(); ++i) {
      const PhaseTransfer& transfer = phase_.transfers[i];
      if (placed[i] || !gates.ready(i, transfer.source)) continue;
      const auto start = PhaseProgramBuilderAccess::timing_offset(builder, transfer.source, (*phase_.planned)[i].reserved,
                                                                  transfer.receivers, phase_.prepared[i],
                                                                  transfer.words, 0);
      if (start) by_start.emplace_back(*start, i);
    }
    std::ranges::sort(by_start);
    std::vector<std::uint32_t> ready(by_start.size());
    std::ranges::transform(by_start, ready.begin(), [](const auto& started) { return started.second; });
    return ready;
  }

  // True when the receives still to come already make the partial order
  // last as long as the best one.
  [[nodiscard]] bool receives_too_long(const PhaseProgramBuilder& builder, const PhaseTransfer& added) const {
    for (const std::uint16_t r : added.receivers) {
      if (to_receive_[r] == 0) continue;
      const auto& stream = builder.tile_states()[r].receive_stream();
      const std::uint64_t drained = stream ? stream->pointer_end_cycles : 0;
      if (drained + to_receive_[r] >= limit_) return true;
    }
    return false;
  }

  // The orders that extend `order_` with a discrepancy of at most `allowance`.
  void extend(const PhaseProgramBuilder& builder, const SwitchGates& gates, std::vector<bool>& placed,
              std::uint32_t length, std::uint64_t allowance) {
    if (order_.size() == placed.size()) {
      // The switches' writes count too, on any tile.
      for (const auto& state : builder.tile_states()) length = std::max(length, state.event_cycles());
      if (length < limit_) {
        best_ = OrderCandidate{order_, {}, length, false};
        limit_ = length;
      }
      return;
    }
    std::uint64_t rank = 0;
    for (const std::uint32_t i : ready(builder, gates, placed)) {
      if (done()) return;
      if (rank > allowance) {
        strayed_ = true;
        return;
      }
      const std::uint64_t left = allowance - rank++;
      const PhaseTransfer& transfer = phase_.transfers[i];
      const auto& reserved = (*phase_.planned)[i].reserved;
      tried_ += 1 + transfer.receivers.size() + reserved.size();
      PhaseProgramBuilder next = builder;
      const auto offset =
          deferred_ ? next.earliest_transfer_offset_deferred(transfer.source, reserved, transfer.receivers,
                                                             phase_.prepared[i], transfer.words, 0)
                    : next.earliest_transfer_offset(transfer.source, reserved, transfer.receivers,
                                                    phase_.prepared[i], transfer.words, 0);
      if (!offset) continue;
      if (!next.append_transfer_at(transfer.source, reserved, transfer.receivers, phase_.prepared[i], *offset,
                                   transfer.words)) {
        continue;
      }
      // Appends never shorten a tile, so the touched tiles' horizons only add.
      std::uint32_t longer = length;
      for (const auto& tile : {std::span<const std::uint16_t>(&transfer.source, 1),
                               std::span<const std::uint16_t>(transfer.receivers),
                               std::span<const std::uint16_t>(reserved)}) {
        for (const std::uint16_t t : tile) longer = std::max(longer, next.tile_event_cycles(t).value_or(0));
      }
      if (longer >= limit_) continue;
      for (const std::uint16_t r : transfer.receivers) to_receive_[r] -= transfer.words;
      SwitchGates after = gates;
      if (!receives_too_long(next, transfer) && apply(next, after.placed(transfer.source))) {
        placed[i] = true;
        order_.push_back(i);
        extend(next, after, placed, longer, left);
        order_.pop_back();
        placed[i] = false;
      }
      for (const std::uint16_t r : transfer.receivers) to_receive_[r] += transfer.words;
    }
  }

  const PreparedPhase& phase_;
  std::uint16_t tile_count_;
  std::uint32_t bound_;
  bool deferred_;
  std::uint64_t budget_;
  const std::atomic<bool>& settled_;  // the given order met the bound
  std::uint32_t limit_;
  std::uint64_t tried_ = 0;
  bool strayed_ = false;  // an order was left out for its discrepancy
  std::vector<std::uint64_t> to_receive_;  // by tile: words of the transfers not yet placed
  std::vector<std::uint32_t> order_;
  std::optional<OrderCandidate> best_;
};

}  // namespace

std::optional<OrderCandidate> searched_order(
    const PreparedPhase& phase, std::uint16_t tile_count, std::uint32_t bound, bool deferred, std::uint64_t budget,
    const std::atomic<bool>& settled, std::uint32_t below) {
  if (below <= bound) return std::nullopt;
  const CompactPhase compact(phase, tile_count);
  return OrderSearch(compact.phase, compact.tile_count, bound, deferred, budget, settled, below).run();
}

}  // namespace vexil_exchange::detail
