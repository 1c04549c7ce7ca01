#include "detail/list_schedule.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "detail/builder_access.hpp"
#include "detail/offset_floors.hpp"
#include "detail/switch_gates.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {
namespace {

// A ready transfer in the list schedule's queue, with its key.
struct QueuedTransfer {
  std::int64_t key = 0;
  std::uint32_t rank = 0;
  std::uint32_t transfer = 0;
  std::uint32_t offset = 0;
  // The queue's top is the smallest key, then the smallest rank.
  friend bool operator<(const QueuedTransfer& a, const QueuedTransfer& b) noexcept {
    return (a.key > b.key) | ((a.key == b.key) & (a.rank > b.rank));
  }
};

// The ready transfers, a heap of four children to a node with the first to
// come at its top: half the levels of a binary heap, and the children of a
// node side by side in memory. A transfer whose key rose goes back in place
// of the top, one pass down the heap rather than a pop and a push. Keys and
// ranks order the transfers fully, so the top does not depend on the shape.
class TransferQueue {
 public:
  [[nodiscard]] bool empty() const noexcept { return heap_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return heap_.size(); }
  [[nodiscard]] const QueuedTransfer& top() const noexcept { return heap_.front(); }

  // The first to come after the top; the queue holds at least two.
  [[nodiscard]] const QueuedTransfer& next() const noexcept { return heap_[first_child_of(0)]; }

  void push(const QueuedTransfer& queued) {
    std::size_t hole = heap_.size();
    heap_.push_back(queued);
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / kArity;
      if (!(heap_[parent] < queued)) break;
      heap_[hole] = heap_[parent];
      hole = parent;
    }
    heap_[hole] = queued;
  }

  void pop() {
    const QueuedTransfer last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) replace_top(last);
  }

  void replace_top(const QueuedTransfer& queued) {
    std::size_t hole = 0;
    for (;;) {
      if (kArity * hole + 1 >= heap_.size()) break;
      const std::size_t child = first_child_of(hole);
      if (!(queued < heap_[child])) break;
      heap_[hole] = heap_[child];
      hole = child;
    }
    heap_[hole] = queued;
  }

 private:
  static constexpr std::size_t kArity = 4;

  // The first to come of the children of `node`, which has one at least.
  [[nodiscard]] std::size_t first_child_of(std::size_t node) const noexcept {
    const std::size_t first = kArity * node + 1;
    const std::size_t last = std::min(first + kArity, heap_.size());
    std::size_t best = first;
    for (std::size_t child = first + 1; child < last; ++child) {
      if (heap_[best] < heap_[child]) best = child;
    }
    return best;
  }

  std::vector<QueuedTransfer> heap_;
};

// A transfer's key, apart from its offset and the backlogs: the delay less
// the lead; and where its tiles are in the list of every transfer's.
struct KeyTerms {
  std::int64_t fixed = 0;
  std::uint32_t tiles = 0;      // its source, then its receivers
  std::uint32_t receivers = 0;
};

class ListSchedule {
 public:
  ListSchedule(const PreparedPhase& phase, std::uint16_t tile_count, const Priority& priority,
               ProgressStint* stint)
      : phase_(phase),
        priority_(priority),
        stint_(stint),
        builder_(PhaseProgramBuilder(tile_count).with_receive_gaps(true)),
        gates_(phase, tile_count),
        floors_(phase, tile_count),
        waiting_(tile_count),
        to_receive_(tile_count, 0),
        to_send_(tile_count, 0) {
    key_terms_.reserve(phase.transfers.size());
    for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
      const PhaseTransfer& transfer = phase.transfers[i];
      to_send_[transfer.source] += transfer.words;
      for (const std::uint16_t r : transfer.receivers) to_receive_[r] += transfer.words;
      const std::int64_t delay = priority.delay.empty() ? 0 : priority.delay[i];
      key_terms_.push_back({delay - priority.lead[i], static_cast<std::uint32_t>(key_tiles_.size()),
                            static_cast<std::uint32_t>(transfer.receivers.size())});
      key_tiles_.push_back(transfer.source);
      key_tiles_.insert(key_tiles_.end(), transfer.receivers.begin(), transfer.receivers.end());
    }
  }

  // The schedule. The transfers of `kept` go first, in its order, each at
  // its offset there, as an earlier schedule placed them; a kept transfer
  // that no longer goes there (its send waits for a switch behind a
  // transfer that is not kept, or its receive followed one that is not
  // kept and now needs other controls) is scheduled with the rest.
  [[nodiscard]] PhaseResult<PlacementOrderTrial> run(std::span<const PlacedAt> kept = {}) {
    const auto tile_count = static_cast<std::uint16_t>(waiting_.size());
    for (std::uint16_t tile = 0; tile < tile_count; ++tile) {
      if (auto ok = apply(gates_.due(tile)); !ok) return std::unexpected(ok.error());
    }
    trial_.order.reserve(phase_.transfers.size());
    trial_.ends.resize(phase_.transfers.size());
    trial_.offsets.resize(phase_.transfers.size());
    std::vector<bool> placed(phase_.transfers.size(), false);
    for (const PlacedAt& at : kept) {
      if (!gates_.ready(at.transfer, phase_.transfers[at.transfer].source)) continue;
      auto timing = append(at.transfer, at.offset);
      if (!timing) continue;
      if (auto ok = record(at.transfer, at.offset, *timing); !ok) return std::unexpected(ok.error());
      placed[at.transfer] = true;
    }
    for (std::uint32_t i = 0; i < phase_.transfers.size(); ++i) {
      if (placed[i]) continue;
      const std::uint16_t source = phase_.transfers[i].source;
      if (!gates_.ready(i, source)) {
        waiting_[source].push_back(i);
        continue;
      }
      if (auto ok = offer(i); !ok) return std::unexpected(ok.error());
    }
    while (!queue_.empty()) {
      const QueuedTransfer top = queue_.top();
      if (raised(top)) continue;
      auto settled = settle(top);
      if (!settled) return std::unexpected(settled.error());
      if (!*settled) continue;
      queue_.pop();
      if (auto ok = place(**settled); !ok) return std::unexpected(ok.error());
    }
    for (const auto& state : builder_.tile_states()) trial_.length = std::max(trial_.length, state.event_cycles());
    return std::move(trial_);
  }

 private:
  // The deferred search from `from`, where nothing earlier can succeed. What
  // it made of the touched tiles is kept for an append of the transfer there
  // before anything else is placed.
  [[nodiscard]] Result<std::uint32_t> search(std::uint32_t i, std::uint32_t from = 0) {
    const PhaseTransfer& transfer = phase_.transfers[i];
    auto offset = PhaseProgramBuilderAccess::deferred_offset(builder_, transfer.source, (*phase_.planned)[i].reserved,
                                                             transfer.receivers, phase_.prepared[i], transfer.words,
                                                             from, prepared_);
    prepared_for_ = offset ? std::optional<PlacedAt>(PlacedAt{i, *offset}) : std::nullopt;
    return offset;
  }

  // The offset the timing rules alone give, searched from the transfer's
  // floor (what they or the search gave the last time, or higher where
  // placements raised it), and its floor from now on: tiles only fill, so
  // it does not fall (now and then it could, where a receive's teardown was
  // superseded; the transfer then goes a little later than it might).
  [[nodiscard]] Result<std::uint32_t> timing_bound(std::uint32_t i) {
    const PhaseTransfer& transfer = phase_.transfers[i];
    auto bound = PhaseProgramBuilderAccess::timing_offset(builder_, transfer.source, (*phase_.planned)[i].reserved,
                                                          transfer.receivers, phase_.prepared[i], transfer.words,
                                                          floors_.floor(i));
    if (bound) floors_.found(i, *bound);
    return bound;
  }

  // The words its tiles still have to receive and to send: the busiest
  // tile's, and half the next busiest's (or a share of every other tile's,
  // by the priority). A transfer on a tile with much left to do is urgent,
  // whatever its offset, and more so when it holds two such tiles at once.
  [[nodiscard]] std::int64_t backlog(const KeyTerms& terms) const {
    const std::uint16_t* tiles = key_tiles_.data() + terms.tiles;
    std::int64_t most = to_send_[tiles[0]];
    std::int64_t next = 0;
    std::int64_t all = most;
    for (std::uint32_t k = 1; k <= terms.receivers; ++k) {
      const std::int64_t words = to_receive_[tiles[k]];
      all += words;
      next = std::max(next, std::min(most, words));
      most = std::max(most, words);
    }
    if (priority_.other_tiles_shift > 0) return most + ((all - most) >> priority_.other_tiles_shift);
    return most + next / 2;
  }

  // The transfer's key at `offset`, with the backlogs as they are now.
  [[nodiscard]] std::int64_t key(std::uint32_t i, std::uint32_t offset) const {
    const KeyTerms& terms = key_terms_[i];
    return std::int64_t{offset} + terms.fixed - (backlog(terms) >> priority_.backlog_shift);
  }

  [[nodiscard]] QueuedTransfer queued(std::uint32_t i, std::uint32_t offset) const {
    return QueuedTransfer{key(i, offset), priority_.rank[i], i, offset};
  }

  // The queued transfer `top` at `offset`: its rank kept, its key fresh.
  [[nodiscard]] QueuedTransfer requeued(const QueuedTransfer& top, std::uint32_t offset) const {
    return QueuedTransfer{key(top.transfer, offset), top.rank, top.transfer, offset};
  }

  [[nodiscard]] PhaseResult<void> apply(const std::vector<std::uint32_t>& switches) {
    for (const std::uint32_t s : switches) {
      const BaseSwitch& base_switch = phase_.base_switches[s];
      prepared_for_.reset();
      if (auto ok = builder_.switch_outgoing_base(base_switch.tile, base_switch.register_number); !ok) {
        return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, s, ok.error()});
      }
    }
    return {};
  }

  [[nodiscard]] PhaseResult<void> offer(std::uint32_t i) {
    const auto offset = search(i);
    if (!offset) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, offset.error()});
    floors_.found(i, *offset);
    queue_.push(queued(i, *offset));
    return {};
  }

  // Puts `fresh`, the top's key now, in the top's place when it comes after
  // the next in the queue; true when it did.
  [[nodiscard]] bool behind_the_next(const QueuedTransfer& fresh) {
    if (queue_.size() < 2 || !(fresh < queue_.next())) return false;
    queue_.replace_top(fresh);
    return true;
  }

  // Queues the top again behind the next when what was placed since its
  // last look raised its key that far: its floor (OffsetFloors, never below
  // the offset it was queued at), or the backlogs on its tiles. No rule is
  // asked.
  [[nodiscard]] bool raised(const QueuedTransfer& top) {
    const QueuedTransfer now = requeued(top, floors_.floor(top.transfer));
    return now.key != top.key && behind_the_next(now);
  }

  // The same, with the floor cleared of every placed use on the top's tiles.
  [[nodiscard]] bool cleared(const QueuedTransfer& top) {
    const std::uint32_t floor = floors_.clear(top.transfer);
    if (floor <= top.offset) return false;
    return behind_the_next(requeued(top, floor));
  }

  // The queue's top with its fresh key, when that still comes first (the
  // caller takes it out); none when it went back into the queue.
  // Offsets mostly grow as the tiles fill and backlogs only shrink, so a
  // key mostly grows: a queued key is a stale lower bound (now and then too
  // large, where the deferred search's SENDPICP stepping settles earlier
  // than before). Place the transfer when its fresh key still comes first,
  // else queue it again.
  // The timing rules alone give a lower bound of the offset at a fraction
  // of the search's cost; when even that key comes after the next one, the
  // transfer is queued again with it.
  // The search starts from that bound: the offset the timing rules settle
  // on, where a search from 0 would go on the same way.
  [[nodiscard]] PhaseResult<std::optional<QueuedTransfer>> settle(const QueuedTransfer& top) {
    if (cleared(top)) return std::nullopt;
    const auto early = timing_bound(top.transfer);
    if (!early) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, top.transfer, early.error()});
    const QueuedTransfer bound = requeued(top, *early);
    if (bound.key != top.key && behind_the_next(bound)) return std::nullopt;
    const auto offset = search(top.transfer, *early);
    if (!offset) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, top.transfer, offset.error()});
    const QueuedTransfer fresh = requeued(top, *offset);
    floors_.found(top.transfer, *offset);
    if (fresh.key != top.key && behind_the_next(fresh)) return std::nullopt;
    return fresh;
  }

  [[nodiscard]] Result<PhaseTransferTiming> append(std::uint32_t i, std::uint32_t offset) {
    const PhaseTransfer& transfer = phase_.transfers[i];
    const bool searched_here = prepared_for_ && prepared_for_->transfer == i && prepared_for_->offset == offset;
    prepared_for_.reset();
    if (searched_here) {
      return PhaseProgramBuilderAccess::append_prepared(builder_, transfer.source, (*phase_.planned)[i].reserved,
                                                        transfer.receivers, phase_.prepared[i], offset,
                                                        transfer.words, std::move(prepared_));
    }
    return builder_.append_transfer_at(transfer.source, (*phase_.planned)[i].reserved, transfer.receivers,
                                       phase_.prepared[i], offset, transfer.words);
  }

  // Appends the transfer at its offset.
  [[nodiscard]] PhaseResult<void> place(const QueuedTransfer& chosen) {
    auto timing = append(chosen.transfer, chosen.offset);
    if (!timing) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, chosen.transfer, timing.error()});
    return record(chosen.transfer, chosen.offset, *timing);
  }

  // Counts an appended transfer in, applies the switches its send releases
  // and offers the sends they make ready.
  [[nodiscard]] PhaseResult<void> record(std::uint32_t i, std::uint32_t offset, const PhaseTransferTiming& timing) {
    const PhaseTransfer& transfer = phase_.transfers[i];
    trial_.order.push_back(i);
    trial_.ends[i] = timing.horizon;
    trial_.offsets[i] = offset;
    floors_.placed(i, offset);
    if (stint_ != nullptr) stint_->advance();
    to_send_[transfer.source] -= transfer.words;
    for (const std::uint16_t r : transfer.receivers) to_receive_[r] -= transfer.words;
    const auto due = gates_.placed(transfer.source);
    if (due.empty()) return {};
    if (auto ok = apply(due); !ok) return std::unexpected(ok.error());
    auto& held = waiting_[transfer.source];
    std::vector<std::uint32_t> still;
    for (const std::uint32_t w : held) {
      if (!gates_.ready(w, transfer.source)) {
        still.push_back(w);
      } else if (auto ok = offer(w); !ok) {
        return std::unexpected(ok.error());
      }
    }
    held = std::move(still);
    return {};
  }

  const PreparedPhase& phase_;
  const Priority& priority_;
  ProgressStint* stint_;  // hears each transfer placed; may be null
  PhaseProgramBuilder builder_;
  // What the last search made of its transfer's tiles, and for which
  // transfer and offset; dropped once anything is placed or switched.
  PhaseProgramBuilderAccess::Prepared prepared_;
  std::optional<PlacedAt> prepared_for_;
  SwitchGates gates_;
  OffsetFloors floors_;
  std::vector<std::vector<std::uint32_t>> waiting_;  // by source: sends not yet ready
  TransferQueue queue_;
  std::vector<std::int64_t> to_receive_;  // by tile: words still to receive
  std::vector<std::int64_t> to_send_;     // by tile: words still to send
  // By transfer, what its key is made of, packed so that a key costs few
  // reads of memory on a phase of many transfers.
  std::vector<KeyTerms> key_terms_;
  std::vector<std::uint16_t> key_tiles_;  // each transfer's source, then its receivers
  PlacementOrderTrial trial_;
};

}  // namespace

PhaseResult<PlacementOrderTrial> list_schedule(const PreparedPhase& phase, std::uint16_t tile_count,
                                               const Priority& priority, std::span<const PlacedAt> kept,
                                               ProgressStint* stint) {
  return ListSchedule(phase, tile_count, priority, stint).run(kept);
}

std::vector<std::uint32_t> own_spans(const PreparedPhase& phase) {
  std::vector<std::uint32_t> spans(phase.transfers.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::uint32_t span = phase.prepared[i].sender.horizon;
    for (const ReceiveRowTiming& receiver : phase.prepared[i].receivers) {
      span = std::max(span, receiver.horizon_cycles);
    }
    spans[i] = span;
  }
  return spans;
}

Priority first_priority(const PreparedPhase& phase, std::span<const std::uint32_t> spans) {
  std::vector<std::uint32_t> by_span(phase.transfers.size());
  for (std::uint32_t i = 0; i < by_span.size(); ++i) by_span[i] = i;
  std::ranges::stable_sort(by_span, [&](std::uint32_t a, std::uint32_t b) {
    if (spans[a] != spans[b]) return spans[a] > spans[b];
    return phase.transfers[a].words > phase.transfers[b].words;
  });
  Priority priority{std::vector<std::int64_t>(by_span.size(), 0), std::vector<std::uint32_t>(by_span.size()), {}, 0};
  for (std::uint32_t r = 0; r < by_span.size(); ++r) priority.rank[by_span[r]] = r;
  return priority;
}

}  // namespace vexil_exchange::detail
