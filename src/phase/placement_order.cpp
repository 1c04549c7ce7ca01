// The optimised placement order: chains of list schedules, each repeatedly
// placing the ready transfer with the smallest key (earliest offset by the
// deferred search on a builder of its own, tile backlogs, colour classes),
// improved by seeded perturbations of the transfers that ended late, by
// schedules that let the transfers with slack wait, and by tries that
// re-place the transfers around the chain of waits that ends the phase,
// keeping the rest where it was.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "detail/contention_classes.hpp"
#include "detail/phase_placement.hpp"
#include "detail/placement_progress.hpp"
#include "detail/builder_access.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {
namespace {

using detail::PhaseProgramBuilderAccess;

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

// What list scheduling prefers: among ready transfers, the smallest key: the
// earliest offset, plus the transfer's delay (its colour class, when classes
// go one after another), less its lead (how late it ended in earlier tries,
// and a seeded jitter), less the backlog of words on its tiles; on equal
// keys, the smallest rank.
struct Priority {
  std::vector<std::int64_t> lead;
  std::vector<std::uint32_t> rank;
  // A delay added to the key of each transfer (empty: none).
  std::vector<std::int64_t> delay;
  // The backlog counts in the key divided by 2 to this power.
  unsigned backlog_shift = 0;
};

// A ready transfer in the list schedule's queue, with its key.
struct QueuedTransfer {
  std::int64_t key = 0;
  std::uint32_t rank = 0;
  std::uint32_t transfer = 0;
  std::uint32_t offset = 0;
  // The queue's top is the smallest key, then the smallest rank.
  friend bool operator<(const QueuedTransfer& a, const QueuedTransfer& b) noexcept {
    return a.key != b.key ? a.key > b.key : a.rank > b.rank;
  }
};

// The chains of list schedules and their improvement rounds.
inline constexpr std::size_t kChains = 3;

// The tries around what ends the phase: a transfer waited for another on a
// shared tile when its use began at most kChainSlack cycles (or the jitter,
// when larger) after the other's ended; one try in kEverythingOneIn takes
// out every transfer from the chosen cycle on, not only those on the
// chain's tiles. A round makes as many tries as kRepairTransfers re-placed
// transfers allow, at most kRepairTries.
inline constexpr std::uint32_t kChainSlack = 16;
inline constexpr std::uint64_t kEverythingOneIn = 4;
inline constexpr std::size_t kRepairTransfers = 2048;
inline constexpr std::size_t kRepairTries = 64;
// A perturbed schedule of a larger phase rebuilds only from 17/20 of the
// cycle at which the transfers that end the phase start.
inline constexpr std::uint64_t kKeptShareTwentieths = 17;
// The passes that bring back the latest starts behind a schedule.
inline constexpr int kSlackPasses = 4;

// Places every transfer of a phase in the order of a priority, each at its
// earliest offset by the deferred search, on a builder of its own that puts
// receives into the gaps earlier placements left on their tiles.
class ListSchedule {
 public:
  ListSchedule(const PreparedPhase& phase, std::uint16_t tile_count, const Priority& priority,
               ProgressStint* stint)
      : phase_(phase),
        priority_(priority),
        stint_(stint),
        builder_(PhaseProgramBuilder(tile_count).with_receive_gaps(true)),
        gates_(phase, tile_count),
        waiting_(tile_count),
        to_receive_(tile_count, 0),
        to_send_(tile_count, 0) {
    for (const PhaseTransfer& transfer : phase.transfers) {
      to_send_[transfer.source] += transfer.words;
      for (const std::uint16_t r : transfer.receivers) to_receive_[r] += transfer.words;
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
      queue_.pop();
      auto settled = settle(top);
      if (!settled) return std::unexpected(settled.error());
      if (!*settled) continue;
      if (auto ok = place(**settled); !ok) return std::unexpected(ok.error());
    }
    for (const auto& state : builder_.tile_states()) trial_.length = std::max(trial_.length, state.event_cycles());
    return std::move(trial_);
  }

 private:
  // The deferred search from `from`, where nothing earlier can succeed.
  [[nodiscard]] Result<std::uint32_t> search(std::uint32_t i, std::uint32_t from = 0) const {
    const PhaseTransfer& transfer = phase_.transfers[i];
    return builder_.earliest_transfer_offset_deferred(transfer.source, (*phase_.planned)[i].reserved,
                                                      transfer.receivers, phase_.prepared[i], transfer.words, from);
  }

  // The offset the timing rules alone give, searched from the one they gave
  // the last time: tiles only fill, so it does not fall (now and then it
  // could, where a receive's teardown was superseded; the transfer then goes
  // a little later than it might).
  [[nodiscard]] Result<std::uint32_t> timing_bound(std::uint32_t i) {
    const PhaseTransfer& transfer = phase_.transfers[i];
    auto bound = PhaseProgramBuilderAccess::timing_offset(builder_, transfer.source, (*phase_.planned)[i].reserved,
                                                          transfer.receivers, phase_.prepared[i], transfer.words,
                                                          timing_floor_[i]);
    if (bound) timing_floor_[i] = *bound;
    return bound;
  }

  // The words its tiles still have to receive and to send: the busiest
  // tile's, and half the next busiest's. A transfer on a tile with much left
  // to do is urgent, whatever its offset, and more so when it holds two such
  // tiles at once.
  [[nodiscard]] std::int64_t backlog(std::uint32_t i) const {
    const PhaseTransfer& transfer = phase_.transfers[i];
    std::int64_t most = to_send_[transfer.source];
    std::int64_t next = 0;
    for (const std::uint16_t r : transfer.receivers) {
      const std::int64_t words = to_receive_[r];
      next = std::max(next, std::min(most, words));
      most = std::max(most, words);
    }
    return most + next / 2;
  }

  [[nodiscard]] QueuedTransfer queued(std::uint32_t i, std::uint32_t offset) const {
    const std::int64_t delay = priority_.delay.empty() ? 0 : priority_.delay[i];
    return QueuedTransfer{std::int64_t{offset} + delay - priority_.lead[i] - (backlog(i) >> priority_.backlog_shift),
                          priority_.rank[i], i, offset};
  }

  [[nodiscard]] PhaseResult<void> apply(const std::vector<std::uint32_t>& switches) {
    for (const std::uint32_t s : switches) {
      const BaseSwitch& base_switch = phase_.base_switches[s];
      if (auto ok = builder_.switch_outgoing_base(base_switch.tile, base_switch.register_number); !ok) {
        return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, s, ok.error()});
      }
    }
    return {};
  }

  [[nodiscard]] PhaseResult<void> offer(std::uint32_t i) {
    const auto offset = search(i);
    if (!offset) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, offset.error()});
    queue_.push(queued(i, *offset));
    return {};
  }

  // The queue's top with its fresh key, when that still comes first; none
  // when it went back into the queue.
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
    const auto early = timing_bound(top.transfer);
    if (!early) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, top.transfer, early.error()});
    const QueuedTransfer bound = queued(top.transfer, *early);
    if (!queue_.empty() && bound.key != top.key && bound < queue_.top()) {
      queue_.push(bound);
      return std::nullopt;
    }
    const auto offset = search(top.transfer, *early);
    if (!offset) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, top.transfer, offset.error()});
    const QueuedTransfer fresh = queued(top.transfer, *offset);
    if (fresh.key != top.key && !queue_.empty() && fresh < queue_.top()) {
      queue_.push(fresh);
      return std::nullopt;
    }
    return fresh;
  }

  [[nodiscard]] Result<PhaseTransferTiming> append(std::uint32_t i, std::uint32_t offset) {
    const PhaseTransfer& transfer = phase_.transfers[i];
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
  SwitchGates gates_;
  std::vector<std::vector<std::uint32_t>> waiting_;  // by source: sends not yet ready
  std::priority_queue<QueuedTransfer> queue_;
  std::vector<std::int64_t> to_receive_;  // by tile: words still to receive
  std::vector<std::int64_t> to_send_;     // by tile: words still to send
  PlacementOrderTrial trial_;
  std::vector<std::uint32_t> timing_floor_ = std::vector<std::uint32_t>(phase_.transfers.size(), 0);  // by transfer
};

[[nodiscard]] PhaseResult<PlacementOrderTrial> list_schedule(const PreparedPhase& phase, std::uint16_t tile_count,
                                                             const Priority& priority,
                                                             std::span<const PlacedAt> kept = {},
                                                             ProgressStint* stint = nullptr) {
  return ListSchedule(phase, tile_count, priority, stint).run(kept);
}

// What each transfer holds on each of its tiles, relative to its offset,
// and so which earlier transfer each one waited for in a schedule: its
// source's outgoing path for its payload, each reserved tile's outgoing path
// from the offset to the sender's horizon, and each receiver's source
// selection and incoming payload.
class TileWaits {
 public:
  TileWaits(const PreparedPhase& phase, std::uint16_t tile_count) : uses_(phase.transfers.size()), on_tile_(tile_count) {
    for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
      const PhaseTransfer& transfer = phase.transfers[i];
      const ScheduledPayloadTiming& sender = phase.prepared[i].sender;
      add(i, {transfer.source, false, sender.payload_start, sender.payload_end, 0, 0});
      for (const std::uint16_t held : (*phase.planned)[i].reserved) add(i, {held, false, 0, sender.horizon, 0, 0});
      for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
        // A receive's cycles relative to its offset are the same behind any
        // previous receive; a row that does not read (the placement then
        // fails elsewhere) waits for nothing here.
        auto window = scheduled_receive_window(phase.prepared[i].receivers[r], 0, transfer.words, std::nullopt);
        if (!window) continue;
        add(i, {transfer.receivers[r], true, window->source_start, window->source_end, window->payload_start,
                window->payload_end});
      }
    }
  }

  // The transfers that end `schedule`, and behind each the chain of waits:
  // the transfer it waited for on one of its tiles (the one whose use of the
  // tile ended closest before its own began, no more than `slack` cycles
  // before), then the one that one waited for, back to a transfer that
  // waited for none. Each transfer once, in no particular order.
  [[nodiscard]] std::vector<std::uint32_t> chain(const PlacementOrderTrial& schedule, std::uint32_t slack) const {
    std::vector<std::uint32_t> chain;
    std::vector<bool> seen(uses_.size(), false);
    for (std::uint32_t end = 0; end < uses_.size(); ++end) {
      if (schedule.ends[end] < schedule.length || seen[end]) continue;
      for (std::optional<std::uint32_t> step = end; step && !seen[*step]; step = waited_for(schedule, *step, slack)) {
        seen[*step] = true;
        chain.push_back(*step);
      }
    }
    return chain;
  }

  // By transfer, how many cycles later than in `schedule` it could start,
  // with the phase no longer and every use of a tile in the same order: the
  // latest start comes back from the phase's end (less the transfer's own
  // span, `spans`) and from the latest start of what follows each of its uses
  // (less the cycles between the two uses, relative to their offsets).
  [[nodiscard]] std::vector<std::uint32_t> slacks(const PlacementOrderTrial& schedule,
                                                  std::span<const std::uint32_t> spans) const {
    std::vector<std::int64_t> latest(uses_.size());
    for (std::size_t i = 0; i < latest.size(); ++i) latest[i] = std::int64_t{schedule.length} - spans[i];
    std::vector<Follows> follows = following(schedule);
    // From the latest transfer back, so that what follows a transfer mostly
    // has its latest start when the transfer's is taken; a use can start
    // before its offset's order says, so a few passes settle the rest.
    std::ranges::sort(follows, std::greater<>{}, [&](const Follows& f) { return schedule.offsets[f.before]; });
    for (int pass = 0; pass < kSlackPasses; ++pass) {
      bool changed = false;
      for (const Follows& f : follows) {
        const std::int64_t start = latest[f.after] + f.cycles;
        if (start >= latest[f.before]) continue;
        latest[f.before] = start;
        changed = true;
      }
      if (!changed) break;
    }
    std::vector<std::uint32_t> slack(latest.size());
    for (std::size_t i = 0; i < slack.size(); ++i) {
      slack[i] = static_cast<std::uint32_t>(std::max<std::int64_t>(0, latest[i] - schedule.offsets[i]));
    }
    return slack;
  }

  // Calls `visit(tile)` for every tile the transfer uses (a tile once per use).
  template <class Visit>
  void for_each_tile(std::uint32_t transfer, const Visit& visit) const {
    for (const Use& use : uses_[transfer]) visit(use.tile);
  }

 private:
  struct Use {
    std::uint16_t tile = 0;
    bool incoming = false;
    // Outgoing: the path's cycles; incoming: the source selection's.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // Incoming: the payload's cycles.
    std::uint32_t payload_start = 0;
    std::uint32_t payload_end = 0;
  };

  void add(std::uint32_t transfer, const Use& use) {
    on_tile_[use.tile].push_back({transfer, static_cast<std::uint32_t>(uses_[transfer].size())});
    uses_[transfer].push_back(use);
  }

  // A use's cycle placed at an offset.
  [[nodiscard]] static std::int64_t at(std::uint32_t offset, std::uint32_t cycle) noexcept {
    return std::int64_t{offset} + cycle;
  }

  // The cycles between the end of `before`'s use and the start of `after`'s
  // on their tile, each at its offset: negative when they overlap.
  [[nodiscard]] static std::int64_t gap(const Use& before, std::uint32_t before_offset, const Use& after,
                                        std::uint32_t after_offset) noexcept {
    std::int64_t cycles = at(after_offset, after.start) - at(before_offset, before.end);
    if (after.incoming) {
      cycles = std::min(cycles, at(after_offset, after.payload_start) - at(before_offset, before.payload_end));
    }
    return cycles;
  }

  [[nodiscard]] std::optional<std::uint32_t> waited_for(const PlacementOrderTrial& schedule, std::uint32_t transfer,
                                                        std::uint32_t slack) const {
    std::optional<std::uint32_t> found;
    std::int64_t closest = std::int64_t{slack} + 1;
    const std::uint32_t offset = schedule.offsets[transfer];
    for (const Use& use : uses_[transfer]) {
      for (const auto& [other, index] : on_tile_[use.tile]) {
        const Use& before = uses_[other][index];
        if (other == transfer || before.incoming != use.incoming || schedule.offsets[other] > offset) continue;
        const std::int64_t cycles = gap(before, schedule.offsets[other], use, offset);
        if (cycles < 0 || cycles >= closest) continue;
        closest = cycles;
        found = other;
      }
    }
    return found;
  }

  struct TileUse {
    std::uint32_t transfer = 0;
    std::uint32_t use = 0;
  };

  // `after`'s use of a tile follows `before`'s in a schedule, and starts at
  // least `cycles` after it ends, counted from each one's offset.
  struct Follows {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    std::int64_t cycles = 0;
  };

  // On every tile, each use and the next of its kind (outgoing or incoming)
  // by the cycle it starts in `schedule`.
  [[nodiscard]] std::vector<Follows> following(const PlacementOrderTrial& schedule) const {
    std::vector<Follows> follows;
    std::vector<std::pair<std::int64_t, TileUse>> in_order;
    for (const auto& on_tile : on_tile_) {
      for (const bool incoming : {false, true}) {
        in_order.clear();
        for (const TileUse& tile_use : on_tile) {
          const Use& use = uses_[tile_use.transfer][tile_use.use];
          if (use.incoming != incoming) continue;
          in_order.push_back({at(schedule.offsets[tile_use.transfer], use.start), tile_use});
        }
        std::ranges::sort(in_order, {}, [](const auto& started) { return started.first; });
        for (std::size_t k = 1; k < in_order.size(); ++k) {
          const TileUse& before = in_order[k - 1].second;
          const TileUse& after = in_order[k].second;
          follows.push_back({before.transfer, after.transfer,
                             gap(uses_[before.transfer][before.use], 0, uses_[after.transfer][after.use], 0)});
        }
      }
    }
    return follows;
  }

  std::vector<std::vector<Use>> uses_;         // by transfer
  std::vector<std::vector<TileUse>> on_tile_;  // by tile
};

// A transfer's own length from its offset to its end, the same wherever it
// is placed: the latest horizon of its sender and receivers at offset 0.
[[nodiscard]] std::vector<std::uint32_t> own_spans(const PreparedPhase& phase) {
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

// The first priority: ties go to the transfer with the longest own span (it
// ends furthest behind its start), then to the most words, then to input
// order.
[[nodiscard]] Priority first_priority(const PreparedPhase& phase, std::span<const std::uint32_t> spans) {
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

// The cycle after which a transfer of `schedule` ended late: within the
// jitter of the phase's end.
[[nodiscard]] std::uint32_t late_after(const PlacementOrderTrial& schedule, std::uint32_t jitter) noexcept {
  return schedule.length > jitter ? schedule.length - jitter : 0;
}

// How long before its use of a tile began a transfer may have waited for
// another's use to end: the chain's slack, or the jitter when larger.
[[nodiscard]] std::uint32_t chain_slack(std::uint32_t jitter) noexcept { return std::max(jitter, kChainSlack); }

// The next priority to try after `schedule`, made with `priority`: the
// transfers that ended late get a lead of how late they ended, and every
// transfer a seeded jitter.
[[nodiscard]] Priority next_priority(const Priority& priority, const PlacementOrderTrial& schedule, std::uint64_t seed,
                                     std::uint32_t jitter) {
  Priority next = priority;
  SplitMix64 rng(seed);
  const std::uint32_t late = late_after(schedule, jitter);
  for (std::size_t i = 0; i < next.lead.size(); ++i) {
    if (schedule.ends[i] > late) next.lead[i] += schedule.ends[i] - late;
    if (jitter > 0) next.lead[i] += static_cast<std::int64_t>(rng.below(jitter));
  }
  return next;
}

// The seeded jitter of the improvement rounds: about half the mean word
// count of a transfer.
[[nodiscard]] std::uint32_t jitter_of(const PreparedPhase& phase) {
  std::uint64_t words = 0;
  for (const PhaseTransfer& transfer : phase.transfers) words += transfer.words;
  return static_cast<std::uint32_t>(phase.transfers.empty() ? 0 : 1 + words / phase.transfers.size() / 2);
}

// Calls `work(k)` for every k below `count` on up to `threads` threads (the
// caller's included); while the caller waits for the others, it reports
// what they count into `progress`.
template <class Work>
void for_each_index(std::size_t count, std::uint32_t threads, PlacementProgress& progress, const Work& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  const auto worker = [&] {
    for (std::size_t k = next++; k < count; k = next++) {
      work(k);
      ++finished;
      progress.signal();
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t extra = std::min<std::size_t>(std::max<std::uint32_t>(threads, 1), count) - (count > 0 ? 1 : 0);
  for (std::size_t h = 0; h < extra; ++h) helpers.emplace_back(worker);
  worker();
  progress.wait_until([&] { return finished.load() == count; });
  for (std::thread& helper : helpers) helper.join();
}

// One line of improvement: its best schedule so far and the priority that
// made it, and beside them the best schedule that the tries around what
// ends the phase found.
struct Chain {
  Priority priority;
  PhaseResult<PlacementOrderTrial> best = std::unexpected(PhaseError{});
  PhaseResult<PlacementOrderTrial> repaired = std::unexpected(PhaseError{});
  // What the chain's schedules count their transfers into; may be null.
  ProgressStint* stint = nullptr;

  // The shorter of the two (the tries' on a tie); `best` must hold a schedule.
  [[nodiscard]] const PlacementOrderTrial& shortest() const {
    return repaired && repaired->length <= best->length ? *repaired : *best;
  }
};

// What a perturbed schedule of a large phase keeps of the one it perturbs:
// every transfer placed before the transfers that end within `jitter` of the
// end start (less a share of that cycle, so what they waited for can move
// too), in its order at its offset. The perturbation gives leads to the late
// transfers, so the schedule changes from there on; rebuilding only that
// part costs a fraction of a whole schedule.
[[nodiscard]] std::vector<PlacedAt> kept_before_the_end(const PlacementOrderTrial& best, std::uint32_t jitter) {
  const std::uint32_t late = late_after(best, jitter);
  std::uint64_t first_late = best.length;
  for (std::size_t i = 0; i < best.ends.size(); ++i) {
    if (best.ends[i] > late) first_late = std::min<std::uint64_t>(first_late, best.offsets[i]);
  }
  const std::uint64_t from = first_late * kKeptShareTwentieths / 20;
  std::vector<PlacedAt> kept;
  for (const std::uint32_t i : best.order) {
    if (best.offsets[i] < from) kept.push_back({i, best.offsets[i]});
  }
  return kept;
}

// A try made from the chain's best with `seed`; kept when it succeeds and is
// shorter. In a phase too large for the tries around what ends it, the try
// keeps the start of the chain's best (kept_before_the_end). A try that fails (an order in which some transfer finds no offset)
// is passed over: it says nothing about the orders that succeed.
void improve(Chain& chain, const PreparedPhase& phase, std::uint16_t tile_count, std::uint64_t seed,
             std::uint32_t jitter) {
  if (!chain.best) return;
  Priority next = next_priority(chain.priority, *chain.best, seed, jitter);
  const std::vector<PlacedAt> kept = phase.transfers.size() > kRepairTransfers ? kept_before_the_end(*chain.best, jitter)
                                                                                : std::vector<PlacedAt>{};
  auto tried = list_schedule(phase, tile_count, next, kept, chain.stint);
  if (!tried || tried->length >= chain.best->length) return;
  chain.best = std::move(tried);
  chain.priority = std::move(next);
}

// A try around what ends the chain's best schedule (or the best of the
// earlier tries, when no longer): the chain of waits behind the transfers
// that end it is found, a cycle t0 chosen among the offsets of the chain's
// transfers, and the transfers that share a tile with the chain's from t0
// on are taken out: those placed at or after t0, or (every other try, by a
// seeded choice) those still running at t0, so that what a chain transfer
// waited for can move too; now and then every such transfer, on any tile.
// The rest stays where it was, appended again at its offsets in its order
// without a search; the transfers taken out are list scheduled behind it
// with the chain's priority and a seeded jitter. Kept when shorter.
void repair(Chain& chain, const PreparedPhase& phase, std::uint16_t tile_count, const TileWaits& waits,
            std::uint64_t seed, std::uint32_t jitter) {
  if (!chain.best) return;
  const PlacementOrderTrial& best = chain.shortest();
  const std::vector<std::uint32_t> on_chain = waits.chain(best, chain_slack(jitter));
  if (on_chain.empty()) return;
  SplitMix64 rng(seed);
  const std::uint32_t t0 = best.offsets[on_chain[rng.below(on_chain.size())]];
  const bool everything = rng.below(kEverythingOneIn) == 0;
  const bool running = rng.below(2) == 0;
  std::vector<bool> chain_tile(tile_count, false);
  std::vector<bool> chain_from_t0(phase.transfers.size(), false);
  for (const std::uint32_t c : on_chain) {
    if (best.offsets[c] < t0) continue;
    chain_from_t0[c] = true;
    waits.for_each_tile(c, [&](std::uint16_t tile) { chain_tile[tile] = true; });
  }
  std::vector<bool> out(phase.transfers.size(), false);
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    if (running ? best.ends[i] <= t0 : best.offsets[i] < t0) continue;
    if (everything || chain_from_t0[i]) {
      out[i] = true;
      continue;
    }
    waits.for_each_tile(i, [&](std::uint16_t tile) { out[i] = out[i] || chain_tile[tile]; });
  }
  std::vector<PlacedAt> kept;
  kept.reserve(best.order.size());
  for (const std::uint32_t i : best.order) {
    if (!out[i]) kept.push_back({i, best.offsets[i]});
  }
  Priority next = chain.priority;
  for (std::uint32_t i = 0; i < out.size() && jitter > 0; ++i) {
    if (out[i]) next.lead[i] += static_cast<std::int64_t>(rng.below(jitter));
  }
  auto tried = list_schedule(phase, tile_count, next, kept, chain.stint);
  if (!tried || tried->length >= best.length) return;
  chain.repaired = std::move(tried);
}

// A try that lets what can wait, wait: from the shorter of the chain's best
// schedule and the best of its tries, each transfer's slack (how much later
// it could start with the phase no longer, TileWaits::slacks) is added to
// its key, so that among transfers ready at once those on the chain of
// waits that ends the phase go first. Kept beside the tries when shorter.
void let_slack_wait(Chain& chain, const PreparedPhase& phase, std::uint16_t tile_count, const TileWaits& waits,
                    std::span<const std::uint32_t> spans) {
  if (!chain.best) return;
  const PlacementOrderTrial& best = chain.shortest();
  const std::vector<std::uint32_t> slack = waits.slacks(best, spans);
  Priority waiting = chain.priority;
  for (std::size_t i = 0; i < slack.size(); ++i) waiting.lead[i] -= slack[i];
  auto tried = list_schedule(phase, tile_count, waiting, {}, chain.stint);
  if (!tried || tried->length >= best.length) return;
  chain.repaired = std::move(tried);
}

// An order search's budget that never runs out.
inline constexpr std::uint64_t kEveryOrder = std::numeric_limits<std::uint64_t>::max();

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
      PhaseTransfer transfer = board.transfers[i];
      transfer.source = rename(transfer.source);
      transfer.receivers = renamed(transfer.receivers);
      PlannedPhaseTransfer held = (*board.planned)[i];
      held.reserved = renamed(held.reserved);
      if (auto& parties = phase.prepared[i].parties) {
        parties->source = transfer.source;
        parties->receivers = transfer.receivers;
      }
      transfers.push_back(std::move(transfer));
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

// The orders of a small phase, placed as the given order places (each
// transfer appended at its earliest offset, validated unless `deferred`),
// searched depth first, at each step the transfer that can start earliest
// by the timing rules first. A partial order is dropped once it lasts as
// long as the best complete one, or as `below` before one is found: by its
// tiles' horizons, or by a tile's last payload and the words still to come
// to it (receives only append here, one payload behind the other). The
// search ends at the bound, or once it has tried transfers on `budget` tiles
// in all, each transfer counting its source, receivers and reserved tiles,
// so that wide transfers spend it faster (kEveryOrder: never). A search
// within a budget goes by discrepancy: an order's discrepancy is how far
// down the ready transfers each of its steps chose, summed, and the orders
// of discrepancy at most 0, then 1, then 2 and so on are searched in turn,
// so the budget goes to orders that stray little from the earliest start
// everywhere rather than to every order under the first few steps. The
// best order found, or none.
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

// The order search of `phase`, run on the phase's own tiles. Nothing is
// searched for orders below `below` when that is already the bound: no
// order is shorter.
[[nodiscard]] std::optional<OrderCandidate> searched_order(
    const PreparedPhase& phase, std::uint16_t tile_count, std::uint32_t bound, bool deferred, std::uint64_t budget,
    const std::atomic<bool>& settled, std::uint32_t below = std::numeric_limits<std::uint32_t>::max()) {
  if (below <= bound) return std::nullopt;
  const CompactPhase compact(phase, tile_count);
  return OrderSearch(compact.phase, compact.tile_count, bound, deferred, budget, settled, below).run();
}

// Every order of a phase of this many transfers is searched (a lone transfer
// has only the given order).
[[nodiscard]] bool has_exact_search(std::size_t transfers) noexcept {
  return transfers >= 2 && transfers <= kExactOrderTransfers;
}

// The orders of a phase of this many transfers are searched behind the
// chains, within a budget of the effort.
[[nodiscard]] bool has_order_search(std::size_t transfers, const PlacementOptions& options) noexcept {
  return transfers > kExactOrderTransfers && transfers <= kOrderSearchTransfers && options.effort > 0;
}

// The length of the shortest schedule of the chains (the largest length
// when none succeeded).
[[nodiscard]] std::uint32_t shortest_of(const std::vector<Chain>& chains) {
  std::uint32_t shortest = std::numeric_limits<std::uint32_t>::max();
  for (const Chain& chain : chains) {
    for (const auto* trial : {&chain.best, &chain.repaired}) {
      if (*trial) shortest = std::min(shortest, (*trial)->length);
    }
  }
  return shortest;
}

}  // namespace

PhaseResult<PlacementOrderTrial> list_schedule_behind(const PreparedPhase& phase, std::uint16_t tile_count,
                                                      std::span<const PlacedAt> kept) {
  return list_schedule(phase, tile_count, first_priority(phase, own_spans(phase)), kept);
}

std::vector<std::uint32_t> chain_of_waits(const PreparedPhase& phase, std::uint16_t tile_count,
                                          const PlacementOrderTrial& schedule) {
  return TileWaits(phase, tile_count).chain(schedule, chain_slack(jitter_of(phase)));
}

std::vector<std::uint32_t> slacks_behind(const PreparedPhase& phase, std::uint16_t tile_count,
                                         const PlacementOrderTrial& schedule) {
  return TileWaits(phase, tile_count).slacks(schedule, own_spans(phase));
}

PhaseResult<PlacementOrderTrial> repaired_schedule(const PreparedPhase& phase, std::uint16_t tile_count,
                                                   const PlacementOrderTrial& schedule, std::uint64_t seed,
                                                   std::size_t tries) {
  Chain chain{first_priority(phase, own_spans(phase)), schedule, std::unexpected(PhaseError{})};
  const TileWaits waits(phase, tile_count);
  const std::uint32_t jitter = jitter_of(phase);
  SplitMix64 seeds(seed);
  for (std::size_t t = 0; t < tries; ++t) repair(chain, phase, tile_count, waits, seeds.next(), jitter);
  return chain.repaired ? std::move(chain.repaired) : std::move(chain.best);
}

std::size_t order_stints(std::size_t transfers, const PlacementOptions& options) {
  return kChains + (has_exact_search(transfers) ? 1 : 0) + options.effort +
         (has_order_search(transfers, options) ? 1 : 0);
}

PhaseResult<std::vector<OrderCandidate>> optimised_orders(const PreparedPhase& phase, std::uint16_t tile_count,
                                                           std::uint32_t bound, const PlacementOptions& options,
                                                           const std::atomic<bool>& settled,
                                                           PlacementProgress& progress) {
  for (std::size_t s = 0; s < phase.base_switches.size(); ++s) {
    const std::uint16_t tile = phase.base_switches[s].tile;
    if (tile >= tile_count) return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, s, ExchangeError::tile(tile)});
  }

  // Three chains of tries. Two start from the earliest start among ready
  // transfers, weighing the tiles' backlogs fully or by a quarter; the third
  // does the same within colour classes taken one after another, which suits
  // regular patterns where neighbours contend. Each chain then tries
  // perturbations of its best, every try with a seed of its own drawn in a
  // fixed order, so the chains come out the same on any number of threads.
  std::vector<Chain> chains(kChains);
  const std::vector<std::uint32_t> spans = own_spans(phase);
  chains[0].priority = first_priority(phase, spans);
  chains[1].priority = chains[0].priority;
  chains[1].priority.backlog_shift = 2;
  chains[2].priority = chains[0].priority;
  const auto classes = contention_classes(phase, tile_count);
  chains[2].priority.delay.resize(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) chains[2].priority.delay[i] = std::int64_t{classes[i]} << 32;

  const std::uint32_t jitter = jitter_of(phase);
  SplitMix64 seeds(options.seed);
  std::vector<std::vector<std::uint64_t>> chain_seeds(chains.size());
  for (std::uint32_t round = 0; round < options.effort; ++round) chain_seeds[round % chains.size()].push_back(seeds.next());

  const std::size_t repair_tries =
      std::min<std::size_t>(kRepairTries, kRepairTransfers / std::max<std::size_t>(phase.transfers.size(), 1));
  // What each transfer holds on its tiles, read once for every try.
  std::optional<TileWaits> waits;
  if (repair_tries > 0 && options.effort > 0) waits.emplace(phase, tile_count);
  std::optional<OrderCandidate> exact;
  // Every order of a small phase is searched beside the chains (a lone
  // transfer has only the given order); a somewhat larger phase has its
  // orders searched behind them, for orders shorter than their best, within
  // tries on a number of tiles that grows with the effort.
  const std::size_t count = phase.transfers.size();
  const bool small = has_exact_search(count);
  const std::uint64_t search_tiles = has_order_search(count, options) ? kOrderSearchTilesPerRound * options.effort : 0;
  // Once the given order meets the bound nothing more is tried, though
  // every stint still counts; what was found by then cannot beat it. A
  // round's stint spreads over each of its schedules.
  const std::size_t items = chains.size() + (small ? 1 : 0);
  const std::size_t round_units = count * (1 + (waits ? 1 + repair_tries : 0));
  const auto run = [&](std::size_t c) {
    if (c == chains.size()) {
      const ProgressStint searching(&progress, 1);
      exact = searched_order(phase, tile_count, bound, options.deferred, kEveryOrder, settled);
      return;
    }
    Chain& chain = chains[c];
    {
      ProgressStint first(&progress, count);
      chain.stint = &first;
      if (!settled) chain.best = list_schedule(phase, tile_count, chain.priority, {}, chain.stint);
      chain.stint = nullptr;
    }
    // A round: a perturbed list schedule, a schedule that lets what can wait
    // wait, then tries around what ends the shorter of the chain's best and
    // the best of its earlier tries. A chain at the bound is done.
    const auto at_bound = [&] {
      return settled || (chain.best && chain.best->length <= bound) ||
             (chain.repaired && chain.repaired->length <= bound);
    };
    for (const std::uint64_t seed : chain_seeds[c]) {
      ProgressStint round(&progress, round_units);
      chain.stint = &round;
      if (!at_bound()) {
        improve(chain, phase, tile_count, seed, jitter);
        if (waits && !at_bound()) let_slack_wait(chain, phase, tile_count, *waits, spans);
        SplitMix64 try_seeds(seed);
        for (std::size_t t = 0; waits && t < repair_tries && !at_bound(); ++t) {
          repair(chain, phase, tile_count, *waits, try_seeds.next(), jitter);
        }
      }
      chain.stint = nullptr;
    }
  };
  for_each_index(items, options.threads, progress, run);
  if (search_tiles > 0) {
    const ProgressStint searching(&progress, 1);
    if (!settled) {
      exact = searched_order(phase, tile_count, bound, options.deferred, search_tiles, settled, shortest_of(chains));
    }
  }
  // A chain whose first schedule failed offers nothing; the given order, and
  // the other chains, still compete.
  std::vector<OrderCandidate> candidates;
  for (Chain& chain : chains) {
    for (auto* trial : {&chain.best, &chain.repaired}) {
      if (!*trial) continue;
      PlacementOrderTrial& made = **trial;
      const bool seen = std::ranges::any_of(candidates, [&](const OrderCandidate& c) { return c.order == made.order; });
      if (!seen) candidates.push_back({std::move(made.order), std::move(made.offsets), made.length});
    }
  }
  if (exact) candidates.push_back(std::move(*exact));
  std::ranges::stable_sort(candidates, {}, &OrderCandidate::length);
  return candidates;
}

}  // namespace vexil_exchange::detail
