// The lower bound of a phase: no placement of its transfers can be shorter.
// Its terms: each transfer's own span; how long one serial resource of a
// tile needs at least to serve its uses (serial_span.cpp); how far apart two
// transfers that share tiles must start (pair_separations.cpp); sets of
// transfers in turn (excluding_sets.cpp); and the windows of offsets, which
// let these act on one another (offset_windows.cpp). Here they are weighed
// in turn, and the first to reach the bound names what sets it.
#include "detail/lower_bound.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "detail/phase_placement.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {

PhaseResult<ExplainedLowerBound> prepared_lower_bound(const PreparedPhase& phase) {
  // Per tile: incoming payloads, incoming source selections, outgoing
  // payloads. Each serves one transfer at a time on every tile.
  using Uses = std::vector<SerialUse>;
  std::vector<Uses> payloads;
  std::vector<Uses> sources;
  std::vector<Uses> sends;
  // Per tile, for the pair term: its receives, and its outgoing path.
  std::vector<std::vector<TileUse>> receiving;
  std::vector<std::vector<TileUse>> outgoing;
  const auto on_tile = []<class Use>(std::vector<std::vector<Use>>& uses, std::uint16_t tile) -> std::vector<Use>& {
    if (uses.size() <= tile) uses.resize(tile + std::size_t{1});
    return uses[tile];
  };
  // The bound so far and what set it: the term, the transfers it weighs (by
  // part index), or the resource of `shared` below whose transfers they are.
  std::uint64_t bound = 0;
  LowerBoundTerm term = LowerBoundTerm::None;
  std::vector<std::uint32_t> weighed;
  std::optional<std::size_t> resource;
  const auto raise = [&](TermSpan span, LowerBoundTerm by) {
    if (span.cycles <= bound) return;
    bound = span.cycles;
    term = by;
    weighed = std::move(span.transfers);
    resource = span.resource;
  };
  std::vector<ScheduledReceiverWindow> windows;
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const PhaseTransfer& transfer = phase.transfers[i];
    const PreparedTransfer& prepared = phase.prepared[i];
    const ScheduledPayloadTiming& sender = prepared.sender;
    // The transfer at offset 0: a receive's timing relative to its offset is
    // the same behind any previous receive; only the events it adds differ.
    windows.clear();
    std::uint64_t horizon = sender.horizon;
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      auto window = scheduled_receive_window(prepared.receivers[r], 0, transfer.words, std::nullopt);
      if (!window) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, window.error()});
      horizon = std::max<std::uint64_t>(horizon, window->horizon);
      windows.push_back(std::move(*window));
    }
    const auto index = static_cast<std::uint32_t>(i);
    raise({horizon, {index}, {}}, LowerBoundTerm::Transfer);
    on_tile(sends, transfer.source)
        .push_back({sender.payload_start, sender.payload_end - sender.payload_start, horizon - sender.payload_end});
    on_tile(outgoing, transfer.source).push_back({index, horizon, sender.payload_start, sender.payload_end, 0, 0});
    // A reserved tile's outgoing path is held from the offset to the
    // sender's horizon, apart from its own sends and other holds.
    for (const std::uint16_t held : (*phase.planned)[i].reserved) {
      on_tile(sends, held).push_back({0, sender.horizon, horizon - sender.horizon});
      on_tile(outgoing, held).push_back({index, horizon, 0, sender.horizon, 0, 0});
    }
    for (std::size_t r = 0; r < windows.size(); ++r) {
      const ScheduledReceiverWindow& window = windows[r];
      const std::uint16_t tile = transfer.receivers[r];
      on_tile(payloads, tile)
          .push_back({window.payload_start, window.payload_end - window.payload_start, horizon - window.payload_end});
      on_tile(sources, tile)
          .push_back({window.source_start, window.source_end - window.source_start, horizon - window.source_end});
      on_tile(receiving, tile)
          .push_back({index, horizon, window.source_start, window.source_end, window.payload_start, window.payload_end});
    }
  }
  // Interruptible service first, which is cheap; then uninterrupted service
  // where it can still raise the bound (few uses, of which the bound so far
  // is what lets most resources skip it); then the pairs of transfers. A
  // tile's receives are resource `tile` of `shared` below, its outgoing path
  // resource `receiving.size() + tile`.
  const std::size_t receiving_count = receiving.size();
  const std::array<std::pair<std::vector<Uses>*, LowerBoundTerm>, 3> serial{{
      {&payloads, LowerBoundTerm::IncomingPayloads},
      {&sources, LowerBoundTerm::SourceSelections},
      {&sends, LowerBoundTerm::OutgoingPath},
  }};
  const auto of_tile = [&](LowerBoundTerm by, std::size_t tile) {
    return by == LowerBoundTerm::OutgoingPath ? receiving_count + tile : tile;
  };
  for (const auto& [uses, by] : serial) {
    for (std::size_t tile = 0; tile < uses->size(); ++tile) {
      raise({preemptive_span((*uses)[tile]), {}, of_tile(by, tile)}, by);
    }
  }
  for (const auto& [uses, by] : serial) {
    for (std::size_t tile = 0; tile < uses->size(); ++tile) {
      raise({serial_span(std::move((*uses)[tile]), bound), {}, of_tile(by, tile)}, by);
    }
  }
  // Every shared tile's receives and outgoing path at once: a pair's offset
  // difference must suit all of them.
  std::vector<std::vector<TileUse>> shared = std::move(receiving);
  shared.insert(shared.end(), std::make_move_iterator(outgoing.begin()), std::make_move_iterator(outgoing.end()));
  const std::size_t transfers = phase.transfers.size();
  raise(pair_span(shared, bound), LowerBoundTerm::Pair);
  raise(sequence_span(shared, transfers, bound), LowerBoundTerm::Sequence);
  TermSpan clique = clique_span(shared, transfers, bound);
  const bool receives = clique.resource && *clique.resource < receiving_count;
  raise(std::move(clique), receives ? LowerBoundTerm::TileReceives : LowerBoundTerm::TileOutgoing);
  raise(conflict_span(shared, transfers, bound), LowerBoundTerm::ExcludingSet);
  raise({window_span(shared, transfers, bound), {}, {}}, LowerBoundTerm::Windows);

  ExplainedLowerBound explained;
  explained.cycles =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
  explained.reason.term = term;
  if (resource) {
    const bool outgoing_path = *resource >= receiving_count;
    explained.reason.tile = static_cast<std::uint16_t>(outgoing_path ? *resource - receiving_count : *resource);
    weighed.clear();
    for (const TileUse& use : shared[*resource]) weighed.push_back(use.transfer);
  }
  for (std::uint32_t& k : weighed) k = static_cast<std::uint32_t>(phase.input_index(k));
  std::ranges::sort(weighed);
  weighed.erase(std::ranges::unique(weighed).begin(), weighed.end());
  explained.reason.transfers = std::move(weighed);
  return explained;
}

}  // namespace vexil_exchange::detail
