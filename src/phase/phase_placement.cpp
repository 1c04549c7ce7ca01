// Phase placement: transfers described once are planned, bound to their
// addresses and prepared for their own tiles; placed in the given or an
// optimised order with the phase program builder; finished into validated
// tile programs; and measured against the lower bound of the phase.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "detail/phase_error_text.hpp"
#include "detail/phase_placement.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange {
namespace {

[[nodiscard]] std::unexpected<PhaseError> at_transfer(std::size_t index, const ExchangeError& error) {
  return std::unexpected(PhaseError{PhaseErrorSite::Transfer, index, error});
}

[[nodiscard]] std::unexpected<PhaseError> at_switch(std::size_t index, const ExchangeError& error) {
  return std::unexpected(PhaseError{PhaseErrorSite::BaseSwitch, index, error});
}

[[nodiscard]] std::unexpected<PhaseError> at_tile(std::size_t tile, const ExchangeError& error) {
  return std::unexpected(PhaseError{PhaseErrorSite::Tile, tile, error});
}

[[nodiscard]] Result<void> bind_addresses(MulticastPlan& plan, const PhaseTransfer& transfer) {
  if (auto ok = patch_sender_address(plan.sender, transfer.send_address); !ok) return ok;
  for (std::size_t r = 0; r < plan.receivers.size(); ++r) {
    if (auto ok = patch_receiver_address(plan.receivers[r], transfer.receive_addresses[r]); !ok) return ok;
  }
  return {};
}

// The tile counts of a builder are 16-bit; a topology holds at most 2048
// tiles (kPhysicalTileLimit).
[[nodiscard]] std::uint16_t builder_tiles(const Topology& topology) noexcept {
  return static_cast<std::uint16_t>(topology.tile_count());
}

// Finishes the builder: every tile program encoded and validated. A failure
// names the first tile whose program fails, as finish would meet it.
[[nodiscard]] PhaseResult<PhasePrograms> finish_programs(const PhaseProgramBuilder& builder) {
  auto programs = builder.finish();
  if (programs) return std::move(*programs);
  const auto& states = builder.tile_states();
  for (std::size_t t = 0; t < states.size(); ++t) {
    if (states[t].event_cycles() == 0) continue;
    auto words = finish(states[t]);
    if (!words) return at_tile(t, words.error());
    if (auto valid = validate_tile_program(t, states[t], *words); !valid) return at_tile(t, valid.error());
  }
  return at_tile(0, programs.error());
}

struct FinishedPlacement {
  detail::Placement placement;
  PhasePrograms programs;
};

[[nodiscard]] PhaseResult<FinishedPlacement> place_and_finish(const detail::PreparedPhase& phase,
                                                              std::uint16_t tile_count,
                                                              std::span<const detail::PlacementStep> steps,
                                                              std::span<const std::uint32_t> floors,
                                                              bool receive_gaps, const PlacementOptions& options,
                                                              const std::function<void(std::size_t)>& placed) {
  auto placement = detail::place_steps(phase, tile_count, steps, floors, receive_gaps, options, placed);
  if (!placement) return std::unexpected(placement.error());
  auto programs = finish_programs(placement->builder);
  if (!programs) return std::unexpected(programs.error());
  return FinishedPlacement{std::move(*placement), std::move(*programs)};
}

// The effective cycle of each base switch, by input index. A tile's switches
// go in in the given order (by transfer, then by switch index) whatever the
// transfer order, so its k-th switch in that order is the k-th entry of its
// schedule's switches.
[[nodiscard]] std::vector<std::uint32_t> switch_cycles(const PhaseProgramBuilder& builder,
                                                       std::span<const BaseSwitch> base_switches) {
  std::vector<std::uint32_t> given(base_switches.size());
  for (std::uint32_t s = 0; s < given.size(); ++s) given[s] = s;
  std::ranges::stable_sort(given, {}, [&](std::uint32_t s) { return base_switches[s].after_transfer; });
  std::vector<std::uint32_t> cycles(base_switches.size(), 0);
  std::vector<std::size_t> seen(builder.tile_states().size(), 0);
  for (const std::uint32_t s : given) {
    const std::uint16_t tile = base_switches[s].tile;
    const auto& placed = builder.tile_states()[tile].base_switches();
    assert(seen[tile] < placed.size() && "every base switch is placed on its tile");
    cycles[s] = placed[seen[tile]++];
  }
  return cycles;
}

[[nodiscard]] PhaseResult<PlacedPhase> placed_phase(const Topology& topology, const detail::PreparedPhase& phase,
                                                    FinishedPlacement finished,
                                                    std::span<const BaseSwitch> base_switches,
                                                    ExplainedLowerBound lower_bound) {
  if (phase.parts) {
    detail::fold_placed_parts(*phase.parts, finished.placement.transfers, finished.placement.order);
  }
  PlacedPhase result;
  result.base_switch_cycles = switch_cycles(finished.placement.builder, base_switches);
  result.event_cycles = finished.programs.event_cycles;
  result.lower_bound = lower_bound.cycles;
  result.lower_bound_reason = std::move(lower_bound.reason);
  result.transfers = std::move(finished.placement.transfers);
  result.order = std::move(finished.placement.order);
  auto& programs = finished.programs.programs;
  for (std::size_t t = 0; t < programs.size(); ++t) {
    if (!programs[t]) continue;
    const auto tile = static_cast<std::uint16_t>(t);
    auto physical = topology.physical(tile);
    if (!physical) return at_tile(t, physical.error());
    result.tiles.push_back(
        PhaseTileProgram{tile, *physical, finished.programs.tile_event_cycles[t], std::move(*programs[t])});
  }
  return result;
}

}  // namespace

std::optional<PlacementOrder> placement_order_named(std::string_view name) {
  if (name == "given") return PlacementOrder::Given;
  if (name == "optimised") return PlacementOrder::Optimised;
  return std::nullopt;
}

std::uint32_t default_placement_threads() { return std::max(1U, std::thread::hardware_concurrency()); }

Result<std::vector<std::uint16_t>> resolved_reserved_tiles(const Topology& topology, const PhaseTransfer& transfer) {
  if (transfer.reserved) {
    const auto& reserved = *transfer.reserved;
    for (std::size_t k = 0; k < reserved.size(); ++k) {
      if (reserved[k] >= topology.tile_count()) return std::unexpected(ExchangeError::tile(reserved[k]));
      const auto earlier = std::span(reserved).first(k);
      if (reserved[k] == transfer.source || std::ranges::find(earlier, reserved[k]) != earlier.end()) {
        return std::unexpected(ExchangeError::duplicate_tile());
      }
    }
    return reserved;
  }
  if (!transfer.paired) return std::vector<std::uint16_t>{};
  auto partner = topology.paired_logical(transfer.source);
  if (!partner) return std::unexpected(partner.error());
  return std::vector<std::uint16_t>{*partner};
}

Result<PlannedPhaseTransfer> plan_phase_transfer(const Topology& topology, const PhaseTransfer& transfer) {
  auto plan = transfer.paired ? topology.paired_multicast(transfer.source, transfer.receivers, transfer.words)
                              : topology.multicast(transfer.source, transfer.receivers, transfer.words, 0);
  if (!plan) return std::unexpected(plan.error());
  if (transfer.receive_addresses.size() != transfer.receivers.size()) {
    return schedule_error(ScheduleMessage::ReceiveAddressCount);
  }
  if (auto ok = bind_addresses(*plan, transfer); !ok) return std::unexpected(ok.error());
  auto reserved = resolved_reserved_tiles(topology, transfer);
  if (!reserved) return std::unexpected(reserved.error());
  return PlannedPhaseTransfer{std::move(*plan), std::move(*reserved)};
}


namespace detail {

PhaseError input_error(const PreparedPhase& phase, PhaseError error) {
  if (error.site == PhaseErrorSite::Transfer && phase.parts) error.index = phase.input_index(error.index);
  return error;
}

PhaseResult<PreparedPhase> prepare_phase(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                         std::span<const BaseSwitch> base_switches) {
  PreparedPhase phase{transfers, base_switches, std::make_unique<std::vector<PlannedPhaseTransfer>>(), {}, {}};
  phase.planned->reserve(transfers.size());
  // Filled from the first transfer placed in two parts on.
  std::optional<PhaseParts> parts;
  const auto add_part = [&](const PhaseTransfer& transfer, std::uint32_t input) {
    parts->transfers.push_back(transfer);
    parts->owner.push_back(input);
  };
  for (std::uint32_t i = 0; i < transfers.size(); ++i) {
    auto planned = plan_phase_transfer(topology, transfers[i]);
    if (planned) {
      if (parts) {
        parts->first.push_back(static_cast<std::uint32_t>(parts->transfers.size()));
        add_part(transfers[i], i);
      }
      phase.planned->push_back(std::move(*planned));
      continue;
    }
    auto split = split_paired_transfer(topology, transfers[i], planned.error());
    if (!split) return at_transfer(i, planned.error());
    if (!parts) {
      parts.emplace();
      for (std::uint32_t k = 0; k < i; ++k) {
        parts->first.push_back(k);
        add_part(transfers[k], k);
      }
    }
    parts->first.push_back(static_cast<std::uint32_t>(parts->transfers.size()));
    for (std::size_t k = 0; k < split->parts.size(); ++k) {
      add_part(split->parts[k], i);
      phase.planned->push_back(std::move(split->planned[k]));
    }
  }
  for (std::size_t s = 0; s < base_switches.size(); ++s) {
    if (base_switches[s].after_transfer >= transfers.size()) {
      return at_switch(s, ExchangeError::schedule(ScheduleMessage::BaseSwitchTransferIndex));
    }
    if (base_switches[s].tile >= topology.tile_count()) return at_switch(s, ExchangeError::tile(base_switches[s].tile));
    // The switch changes where the tile's later sends read: a tile that
    // sends nothing in the phase has none to change.
    if (std::ranges::none_of(transfers, [&](const PhaseTransfer& t) { return t.source == base_switches[s].tile; })) {
      return at_switch(s, ExchangeError::schedule(ScheduleMessage::BaseSwitchWithoutSend));
    }
  }
  if (parts) {
    // A switch after a split transfer follows its last part.
    for (BaseSwitch base_switch : base_switches) {
      const std::uint32_t next = base_switch.after_transfer + 1;
      base_switch.after_transfer =
          (next < parts->first.size() ? parts->first[next] : static_cast<std::uint32_t>(parts->transfers.size())) - 1;
      parts->base_switches.push_back(base_switch);
    }
    phase.parts = std::make_unique<const PhaseParts>(std::move(*parts));
    phase.transfers = phase.parts->transfers;
    phase.base_switches = phase.parts->base_switches;
  }
  phase.prepared.reserve(phase.transfers.size());
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    auto prepared = prepare((*phase.planned)[i].plan, phase.transfers[i].source, phase.transfers[i].receivers);
    if (!prepared) return at_transfer(phase.input_index(i), prepared.error());
    phase.prepared.push_back(std::move(*prepared));
  }
  return phase;
}


std::vector<PlacementStep> given_steps(const PreparedPhase& phase) {
  // Switches in the order they follow their transfers: by transfer, then by
  // switch index.
  std::vector<std::uint32_t> switches(phase.base_switches.size());
  for (std::uint32_t s = 0; s < switches.size(); ++s) switches[s] = s;
  std::ranges::stable_sort(switches, {}, [&](std::uint32_t s) { return phase.base_switches[s].after_transfer; });
  std::vector<PlacementStep> steps;
  steps.reserve(phase.transfers.size() + switches.size());
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < phase.transfers.size(); ++i) {
    steps.push_back({false, i});
    while (next < switches.size() && phase.base_switches[switches[next]].after_transfer == i) {
      steps.push_back({true, switches[next++]});
    }
  }
  return steps;
}

std::vector<PlacementStep> steps_of_order(const PreparedPhase& phase, std::span<const std::uint32_t> order) {
  // Per tile, its switches in their given order, and the number of its sends
  // up to each switch's transfer: the switch goes in once that many of the
  // tile's sends are placed.
  const std::vector<PlacementStep> given = given_steps(phase);
  std::vector<std::vector<std::uint32_t>> tile_switches;
  std::vector<std::uint32_t> sends_before;  // by switch
  std::vector<std::uint32_t> sends_so_far;  // by tile, in input order
  sends_before.resize(phase.base_switches.size());
  const auto tile_slot = [](auto& by_tile, std::uint16_t tile) -> auto& {
    if (by_tile.size() <= tile) by_tile.resize(tile + std::size_t{1});
    return by_tile[tile];
  };
  for (const PlacementStep& step : given) {
    if (!step.is_switch) {
      ++tile_slot(sends_so_far, phase.transfers[step.index].source);
      continue;
    }
    const std::uint16_t tile = phase.base_switches[step.index].tile;
    sends_before[step.index] = tile_slot(sends_so_far, tile);
    tile_slot(tile_switches, tile).push_back(step.index);
  }
  std::vector<std::uint32_t> placed_sends;  // by tile
  std::vector<std::size_t> next_switch;     // by tile
  std::vector<PlacementStep> steps;
  steps.reserve(given.size());
  const auto release = [&](std::uint16_t tile) {
    if (tile >= tile_switches.size()) return;
    auto& next = tile_slot(next_switch, tile);
    const auto& switches = tile_switches[tile];
    const std::uint32_t sent = tile < placed_sends.size() ? placed_sends[tile] : 0;
    while (next < switches.size() && sends_before[switches[next]] <= sent) steps.push_back({true, switches[next++]});
  };
  for (std::uint16_t tile = 0; tile < tile_switches.size(); ++tile) release(tile);
  for (const std::uint32_t i : order) {
    steps.push_back({false, i});
    const std::uint16_t source = phase.transfers[i].source;
    ++tile_slot(placed_sends, source);
    release(source);
  }
  return steps;
}

PhaseResult<Placement> place_steps(const PreparedPhase& phase, std::uint16_t tile_count,
                                   std::span<const PlacementStep> steps, std::span<const std::uint32_t> floors,
                                   bool receive_gaps, const PlacementOptions& options,
                                   const std::function<void(std::size_t)>& placed) {
  Placement placement{PhaseProgramBuilder(tile_count), {}, {}};
  placement.builder.with_receive_gaps(receive_gaps);
  if (options.validation_budget) {
    placement.builder = std::move(placement.builder).with_validation_budget(*options.validation_budget);
  }
  std::vector<std::optional<PlacedTransfer>> by_index(phase.transfers.size());
  placement.order.reserve(phase.transfers.size());
  for (const PlacementStep& step : steps) {
    if (step.is_switch) {
      const BaseSwitch& base_switch = phase.base_switches[step.index];
      if (auto ok = placement.builder.switch_outgoing_base(base_switch.tile, base_switch.register_number); !ok) {
        return at_switch(step.index, ok.error());
      }
      continue;
    }
    const std::uint32_t i = step.index;
    const PhaseTransfer& transfer = phase.transfers[i];
    const auto& reserved = (*phase.planned)[i].reserved;
    // The validated search proves the touched tiles encodable at the offset
    // it returns; once the budget for such trials is spent, the timing rules
    // alone place the transfer and the tiles are encoded at the end.
    const std::uint32_t floor = floors.empty() ? 0 : floors[i];
    Result<std::uint32_t> offset = std::unexpected(ExchangeError::validation_budget_exceeded());
    if (!options.deferred) {
      offset = placement.builder.earliest_transfer_offset(transfer.source, reserved, transfer.receivers,
                                                          phase.prepared[i], transfer.words, floor);
    }
    const bool validated = offset.has_value();
    if (!offset && offset.error() == ExchangeError::validation_budget_exceeded()) {
      offset = placement.builder.earliest_transfer_offset_deferred(transfer.source, reserved, transfer.receivers,
                                                                   phase.prepared[i], transfer.words, floor);
    }
    if (!offset) return at_transfer(i, offset.error());
    auto timing = placement.builder.append_transfer_at(transfer.source, reserved, transfer.receivers,
                                                       phase.prepared[i], *offset, transfer.words);
    if (!timing) return at_transfer(i, timing.error());
    by_index[i] = PlacedTransfer{*offset, std::move(*timing), validated};
    placement.order.push_back(i);
    if (placed) placed(placement.order.size());
  }
  placement.transfers.reserve(by_index.size());
  for (auto& transfer : by_index) {
    assert(transfer.has_value() && "every transfer is placed once");
    placement.transfers.push_back(std::move(*transfer));
  }
  return placement;
}

}  // namespace detail

PhaseResult<ExplainedLowerBound> explain_lower_bound(const Topology& topology,
                                                     std::span<const PhaseTransfer> transfers) {
  auto phase = detail::prepare_phase(topology, transfers, {});
  if (!phase) return std::unexpected(detail::explained(topology, transfers, {}, phase.error()));
  auto bound = detail::prepared_lower_bound(*phase);
  if (!bound) {
    return std::unexpected(detail::explained(topology, transfers, {}, detail::input_error(*phase, bound.error())));
  }
  return bound;
}

PhaseResult<std::uint32_t> phase_lower_bound(const Topology& topology, std::span<const PhaseTransfer> transfers) {
  auto bound = explain_lower_bound(topology, transfers);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return bound->cycles;
}

namespace {

// A candidate order placed and finished: the orders from list schedules
// that placed receives into gaps are placed so, the orders found among every
// order of a small phase as the given order is.
[[nodiscard]] PhaseResult<FinishedPlacement> finish_candidate(const detail::PreparedPhase& phase,
                                                              std::uint16_t tile_count,
                                                              const detail::OrderCandidate& candidate,
                                                              const PlacementOptions& options,
                                                              const std::function<void(std::size_t)>& placed) {
  return place_and_finish(phase, tile_count, detail::steps_of_order(phase, candidate.order), candidate.offsets,
                          candidate.receive_gaps, options, placed);
}

// A candidate finished on a thread of its own while the search goes on
// (optimised_orders' `early`); the thread ends before the result goes.
class EarlyFinish {
 public:
  EarlyFinish(const detail::PreparedPhase& phase, std::uint16_t tile_count, detail::OrderCandidate candidate,
              const PlacementOptions& options)
      : candidate_(std::move(candidate)),
        thread_([this, &phase, tile_count, &options] {
          finished_ = finish_candidate(phase, tile_count, candidate_, options, {});
        }) {}

  [[nodiscard]] bool is(const detail::OrderCandidate& other) const {
    return candidate_.order == other.order && candidate_.offsets == other.offsets &&
           candidate_.receive_gaps == other.receive_gaps;
  }

  // The finished candidate, once its thread is done.
  [[nodiscard]] PhaseResult<FinishedPlacement> take() {
    thread_.join();
    return std::move(finished_);
  }

 private:
  detail::OrderCandidate candidate_;
  PhaseResult<FinishedPlacement> finished_ = std::unexpected(PhaseError{});
  std::jthread thread_;  // last: made once the rest is, joined before it goes
};

// The given order's finished placement (first), then every candidate order,
// each finished with the validated search starting from the offsets the
// timing rules gave it: validation moves a transfer a cycle later here and
// there, and the transfers after it keep their places instead of finding
// others. Finishing never shortens a candidate: every transfer goes at or
// after the offset its list schedule gave it. So a candidate whose schedule
// is not shorter than the shortest finished placement so far cannot win
// and is not finished (it stays an error); usually only the first is. The
// candidate finished early is taken as it was finished.
[[nodiscard]] std::vector<PhaseResult<FinishedPlacement>> finish_candidates(
    const detail::PreparedPhase& phase, std::uint16_t tile_count, FinishedPlacement given,
    std::span<const detail::OrderCandidate> orders, std::optional<EarlyFinish>& early,
    const PlacementOptions& options, const std::function<void(std::size_t)>& placed) {
  std::uint32_t shortest = given.programs.event_cycles;
  std::vector<PhaseResult<FinishedPlacement>> finished;
  finished.reserve(orders.size() + 1);
  finished.emplace_back(std::move(given));
  for (const detail::OrderCandidate& candidate : orders) {
    finished.emplace_back(std::unexpected(PhaseError{}));
    if (candidate.length >= shortest) continue;
    if (early && early->is(candidate)) {
      finished.back() = early->take();
    } else {
      finished.back() = finish_candidate(phase, tile_count, candidate, options, placed);
    }
    if (finished.back()) shortest = std::min(shortest, finished.back()->programs.event_cycles);
  }
  return finished;
}

// The shortest finished placement: the given order's (first) on a tie, then
// the earlier candidate's.
[[nodiscard]] std::size_t shortest_finished(std::span<const PhaseResult<FinishedPlacement>> finished) {
  std::size_t chosen = 0;
  for (std::size_t k = 1; k < finished.size(); ++k) {
    if (finished[k] && finished[k]->programs.event_cycles < finished[chosen]->programs.event_cycles) chosen = k;
  }
  return chosen;
}

[[nodiscard]] PhaseResult<PlacedPhase> place_prepared_phase(const Topology& topology,
                                                            std::span<const PhaseTransfer> transfers,
                                                            std::span<const BaseSwitch> base_switches,
                                                            const PlacementOptions& options) {
  auto phase = detail::prepare_phase(topology, transfers, base_switches);
  if (!phase) return std::unexpected(phase.error());
  if (auto memory = check_memory_regions(transfers, options.allow_memory_overlap); !memory) {
    return std::unexpected(memory.error());
  }
  const auto bound = detail::prepared_lower_bound(*phase);
  const auto input_error = [&](const PhaseError& error) {
    return std::unexpected(detail::input_error(*phase, error));
  };
  if (!bound) return input_error(bound.error());
  const std::uint16_t tile_count = builder_tiles(topology);
  // Progress counts what is placed: each part of a split transfer.
  const std::size_t total = phase->transfers.size();
  const auto given = detail::given_steps(*phase);

  if (options.order == PlacementOrder::Given) {
    const auto placed = [&](std::size_t done) {
      if (options.progress) options.progress(done, total);
    };
    placed(0);
    auto finished = place_and_finish(*phase, tile_count, given, {}, false, options, placed);
    if (!finished) return input_error(finished.error());
    return placed_phase(topology, *phase, std::move(*finished), base_switches, *bound);
  }

  // The optimised orders compete with the given order: the result is the
  // shortest finished placement, the given one on a tie, then the earlier
  // candidate; which one wins does not depend on the threads. The given
  // order is finished first on one thread, beside the search on several:
  // once it meets the bound no order is shorter, and the search stops.
  // Progress: the given order, the search, then finishing the candidates,
  // each stint spread over the transfers it places.
  detail::PlacementProgress progress(options.progress, detail::order_stints(total, options) + 2);
  PhaseResult<FinishedPlacement> given_finished = std::unexpected(PhaseError{});
  std::atomic<bool> settled{false};
  std::atomic<bool> given_done{false};
  const auto finish_given = [&] {
    {
      detail::ProgressStint stint(progress, total);
      given_finished =
          place_and_finish(*phase, tile_count, given, {}, false, options, [&](std::size_t) { stint.advance(); });
      if (given_finished && given_finished->programs.event_cycles <= bound->cycles) settled = true;
    }
    given_done = true;
    progress.signal();
  };
  std::optional<std::jthread> beside;
  if (options.threads > 1) {
    beside.emplace(finish_given);
  } else {
    finish_given();
  }
  // A candidate handed early is finished on a thread of its own, in place
  // of the chains' threads that have ended, beside the rest of the search.
  std::optional<EarlyFinish> early;
  const auto finish_early = [&](const detail::OrderCandidate& candidate) {
    early.emplace(*phase, tile_count, candidate, options);
  };
  auto orders = detail::optimised_orders(*phase, tile_count, bound->cycles, options, settled, progress, finish_early);
  progress.wait_until([&] { return given_done.load(); });
  beside.reset();
  if (!orders) return input_error(orders.error());
  if (!given_finished) return input_error(given_finished.error());
  const std::uint32_t given_length = given_finished->programs.event_cycles;
  std::vector<PhaseResult<FinishedPlacement>> finished;
  {
    detail::ProgressStint stint(progress, total);
    finished = finish_candidates(*phase, tile_count, std::move(*given_finished), *orders, early, options,
                                 [&](std::size_t) { stint.advance(); });
  }
  progress.finish();
  const std::size_t chosen = shortest_finished(finished);
  auto result = placed_phase(topology, *phase, std::move(*finished[chosen]), base_switches, *bound);
  if (!result) return result;
  result->given_event_cycles = given_length;
  return result;
}

}  // namespace

PhaseResult<PlacedPhase> place_phase(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                     std::span<const BaseSwitch> base_switches, const PlacementOptions& options) {
  auto placed = place_prepared_phase(topology, transfers, base_switches, options);
  if (!placed) return std::unexpected(detail::explained(topology, transfers, base_switches, placed.error()));
  return placed;
}

}  // namespace vexil_exchange
