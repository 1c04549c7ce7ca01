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
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "detail/contention_classes.hpp"
#include "detail/list_schedule.hpp"
#include "detail/order_search.hpp"
#include "detail/phase_placement.hpp"
#include "detail/placement_progress.hpp"
#include "detail/tile_waits.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange::detail {
namespace {

// The chains of list schedules; the improvement rounds go in turn to
// kImprovedChains of them: those whose first schedules are shortest, or on
// a phase too large for the tries around what ends it, the first ones.
inline constexpr std::size_t kChains = 5;
inline constexpr std::size_t kImprovedChains = 3;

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
// is passed over: it says nothing about the orders that succeed. `stint`
// (here and below; may be null) hears each transfer placed.
void improve(Chain& chain, const PreparedPhase& phase, std::uint16_t tile_count, std::uint64_t seed,
             std::uint32_t jitter, ProgressStint* stint) {
  if (!chain.best) return;
  Priority next = next_priority(chain.priority, *chain.best, seed, jitter);
  const std::vector<PlacedAt> kept = phase.transfers.size() > kRepairTransfers ? kept_before_the_end(*chain.best, jitter)
                                                                                : std::vector<PlacedAt>{};
  auto tried = list_schedule(phase, tile_count, next, kept, stint);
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
            std::uint64_t seed, std::uint32_t jitter, ProgressStint* stint) {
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
  auto tried = list_schedule(phase, tile_count, next, kept, stint);
  if (!tried || tried->length >= best.length) return;
  chain.repaired = std::move(tried);
}

// A try that lets what can wait, wait: from the shorter of the chain's best
// schedule and the best of its tries, each transfer's slack (how much later
// it could start with the phase no longer, TileWaits::slacks) is added to
// its key, so that among transfers ready at once those on the chain of
// waits that ends the phase go first. Kept beside the tries when shorter.
void let_slack_wait(Chain& chain, const PreparedPhase& phase, std::uint16_t tile_count, const TileWaits& waits,
                    std::span<const std::uint32_t> spans, ProgressStint* stint) {
  if (!chain.best) return;
  const PlacementOrderTrial& best = chain.shortest();
  const std::vector<std::uint32_t> slack = waits.slacks(best, spans);
  Priority waiting = chain.priority;
  for (std::size_t i = 0; i < slack.size(); ++i) waiting.lead[i] -= slack[i];
  auto tried = list_schedule(phase, tile_count, waiting, {}, stint);
  if (!tried || tried->length >= best.length) return;
  chain.repaired = std::move(tried);
}

// The chains that the improvement rounds go to in turn: the first ones.
[[nodiscard]] std::vector<std::size_t> first_chains() {
  std::vector<std::size_t> chains(kImprovedChains);
  std::iota(chains.begin(), chains.end(), std::size_t{0});
  return chains;
}

// The same, as the chains' first schedules came out: the shortest first
// (the earlier chain on a tie, a failed first schedule last).
[[nodiscard]] std::vector<std::size_t> shortest_first_chains(const std::vector<Chain>& chains) {
  std::vector<std::size_t> order(chains.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  constexpr std::uint32_t kFailed = std::numeric_limits<std::uint32_t>::max();
  std::ranges::stable_sort(order, {}, [&](std::size_t c) { return chains[c].best ? chains[c].best->length : kFailed; });
  order.resize(kImprovedChains);
  return order;
}

// By chain, the seeds of its rounds: one a round, drawn from the options'
// seed in turn, each round going to the next of `improved`.
[[nodiscard]] std::vector<std::vector<std::uint64_t>> round_seeds(std::span<const std::size_t> improved,
                                                                  const PlacementOptions& options) {
  std::vector<std::vector<std::uint64_t>> seeds_of(kChains);
  SplitMix64 seeds(options.seed);
  for (std::uint32_t round = 0; round < options.effort; ++round) {
    seeds_of[improved[round % improved.size()]].push_back(seeds.next());
  }
  return seeds_of;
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
  for (std::size_t t = 0; t < tries; ++t) repair(chain, phase, tile_count, waits, seeds.next(), jitter, nullptr);
  return chain.repaired ? std::move(chain.repaired) : std::move(chain.best);
}

std::size_t order_stints(std::size_t transfers, const PlacementOptions& options) {
  return kChains + (has_exact_search(transfers) ? 1 : 0) + options.effort +
         (has_order_search(transfers, options) ? 1 : 0);
}

PhaseResult<std::vector<OrderCandidate>> optimised_orders(const PreparedPhase& phase, std::uint16_t tile_count,
                                                           std::uint32_t bound, const PlacementOptions& options,
                                                           const std::atomic<bool>& settled,
                                                           PlacementProgress& progress, const EarlyCandidate& early) {
  for (std::size_t s = 0; s < phase.base_switches.size(); ++s) {
    const std::uint16_t tile = phase.base_switches[s].tile;
    if (tile >= tile_count) return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, s, ExchangeError::tile(tile)});
  }

  // Five chains of tries. Two start from the earliest start among ready
  // transfers, weighing the tiles' backlogs fully or by a quarter; the third
  // does the same within colour classes taken one after another, which suits
  // regular patterns where neighbours contend; the fourth weighs the
  // backlogs by half; the fifth counts in the backlog an eighth of the words
  // of every tile of a transfer beside its busiest, which puts wide
  // multicasts first. Which suits a phase varies from phase to phase. Once
  // every chain has made its first schedule, the three whose first
  // schedules are shortest try perturbations of their best, in turn from
  // the shortest, every try with a seed of its own drawn in a fixed order,
  // so the chains come out the same on any number of threads. On a phase
  // too large for the tries around what ends it the first three chains go
  // on with their rounds at once instead, each on its own thread, and the
  // shortest first schedule of the other two may be finished beside them:
  // there the rounds change little, and waiting for every first schedule
  // would cost time.
  std::vector<Chain> chains(kChains);
  const std::vector<std::uint32_t> spans = own_spans(phase);
  chains[0].priority = first_priority(phase, spans);
  chains[1].priority = chains[0].priority;
  chains[1].priority.backlog_shift = 2;
  chains[2].priority = chains[0].priority;
  const auto classes = contention_classes(phase, tile_count);
  chains[2].priority.delay.resize(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) chains[2].priority.delay[i] = std::int64_t{classes[i]} << 32;
  chains[3].priority = chains[0].priority;
  chains[3].priority.backlog_shift = 1;
  chains[4].priority = chains[0].priority;
  chains[4].priority.other_tiles_shift = 3;

  const std::uint32_t jitter = jitter_of(phase);
  const std::size_t count = phase.transfers.size();
  const bool rounds_at_once = count > kRepairTransfers;
  std::vector<std::vector<std::uint64_t>> chain_seeds =
      rounds_at_once ? round_seeds(first_chains(), options) : std::vector<std::vector<std::uint64_t>>(kChains);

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
  const bool small = has_exact_search(count);
  const std::uint64_t search_tiles = has_order_search(count, options) ? kOrderSearchTilesPerRound * options.effort : 0;
  // Once the given order meets the bound nothing more is tried, though
  // every stint still counts; what was found by then cannot beat it. A
  // round's stint spreads over each of its schedules.
  const std::size_t items = chains.size() + (small ? 1 : 0);
  const std::size_t round_units = count * (1 + (waits ? 1 + repair_tries : 0));
  // The chains without rounds, and how many of them are still at work; the
  // last to end hands the shortest of their schedules to `early` when each
  // chain has a thread of its own and the given order one more.
  std::vector<std::size_t> without_rounds;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (chain_seeds[c].empty()) without_rounds.push_back(c);
  }
  const bool hands_early = early && rounds_at_once && options.threads > items && !without_rounds.empty();
  std::atomic<std::size_t> still_at_work{without_rounds.size()};
  // Each chain's first length once known (none while unknown or failed):
  // what is handed early must be shorter than every one of them, or the
  // rounds after them would likely find a shorter one.
  constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::atomic<std::uint32_t>> first_lengths(chains.size());
  for (auto& length : first_lengths) length = kUnknown;
  const auto hand_early = [&] {
    const Chain* shortest = nullptr;
    for (const std::size_t c : without_rounds) {
      if (chains[c].best && (shortest == nullptr || chains[c].best->length < shortest->best->length)) {
        shortest = &chains[c];
      }
    }
    if (shortest == nullptr || settled) return;
    const PlacementOrderTrial& made = *shortest->best;
    for (std::size_t c = 0; c < chains.size(); ++c) {
      if (&chains[c] != shortest && first_lengths[c].load() <= made.length) return;
    }
    early(OrderCandidate{made.order, made.offsets, made.length});
  };
  // A round: a perturbed list schedule, a schedule that lets what can wait
  // wait, then tries around what ends the shorter of the chain's best and
  // the best of its earlier tries. A chain at the bound is done.
  const auto rounds = [&](std::size_t c) {
    Chain& chain = chains[c];
    const auto at_bound = [&] {
      return settled || (chain.best && chain.best->length <= bound) ||
             (chain.repaired && chain.repaired->length <= bound);
    };
    for (const std::uint64_t seed : chain_seeds[c]) {
      ProgressStint round(progress, round_units);
      if (at_bound()) continue;
      improve(chain, phase, tile_count, seed, jitter, &round);
      if (waits && !at_bound()) let_slack_wait(chain, phase, tile_count, *waits, spans, &round);
      SplitMix64 try_seeds(seed);
      for (std::size_t t = 0; waits && t < repair_tries && !at_bound(); ++t) {
        repair(chain, phase, tile_count, *waits, try_seeds.next(), jitter, &round);
      }
    }
  };
  const auto run = [&](std::size_t c) {
    if (c == chains.size()) {
      const ProgressStint searching(progress, 1);
      exact = searched_order(phase, tile_count, bound, options.deferred, kEveryOrder, settled);
      return;
    }
    Chain& chain = chains[c];
    {
      ProgressStint first(progress, count);
      if (!settled) chain.best = list_schedule(phase, tile_count, chain.priority, {}, &first);
    }
    if (chain.best) first_lengths[c] = chain.best->length;
    if (!rounds_at_once) return;
    rounds(c);
    if (hands_early && chain_seeds[c].empty() && --still_at_work == 0) hand_early();
  };
  for_each_index(items, options.threads, progress, run);
  if (!rounds_at_once) {
    const std::vector<std::size_t> improved = shortest_first_chains(chains);
    chain_seeds = round_seeds(improved, options);
    const std::size_t with_rounds = std::min<std::size_t>(improved.size(), options.effort);
    for_each_index(with_rounds, options.threads, progress, [&](std::size_t k) { rounds(improved[k]); });
  }
  if (search_tiles > 0) {
    const ProgressStint searching(progress, 1);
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
