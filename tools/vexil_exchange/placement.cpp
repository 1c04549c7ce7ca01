/*
 * Places a phase's transfers one by one in file order through a single builder, then collects the
 * tile programs it produces. For each transfer it prepares the plan, searches for an offset,
 * appends the transfer there and applies the base switches that follow it. The builder carries its
 * state from one step to the next, so these steps cannot be reordered.
 */
#include <algorithm>

#include "vexil_exchange/builder.hpp"
#include "vexil_exchange/phase.hpp"

namespace vexil_exchange::tool {

namespace {

std::string transfer_context(std::size_t index) { return "transfer " + std::to_string(index); }

}  // namespace

// The planned list must hold an entry for each transfer of the phase, at the same index. The first
// failure ends the work, and the partly filled outcome is dropped.
ToolResult<PhaseOutcome> place_phase(const PhaseFile& phase, const std::vector<PlannedTransfer>& planned,
                                     const Topology& topology, bool deferred,
                                     const PlacementProgress& progress) {
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(topology.tile_count()));
  // The setter is called on the moved builder and its result is assigned back, which has to happen
  // before the first transfer is placed.
  if (phase.validation_budget) builder = std::move(builder).with_validation_budget(*phase.validation_budget);
  PhaseOutcome outcome;
  outcome.transfers.reserve(phase.transfers.size());
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const auto& transfer = phase.transfers[i];
    const auto& reserved = planned[i].reserved;
    auto prepared = planned[i].plan.prepare();
    if (!prepared) return library_error(transfer_context(i), prepared.error());
    // The validated search proves the touched tiles encodable at the offset
    // it returns; once the budget for such trials is spent, the timing rules
    // alone place the transfer and the tiles are encoded at the end.
    Result<std::uint32_t> offset = std::unexpected(ExchangeError::validation_budget_exceeded());
    // When deferred is set, the initial budget error stays in place and leads straight into the
    // fallback below.
    if (!deferred) {
      offset = builder.earliest_transfer_offset(transfer.source, reserved, transfer.receivers, *prepared,
                                                transfer.words, 0);
    }
    // Only an exhausted budget leads to the second search. Other errors keep their value and are
    // returned by the next check.
    if (!offset && offset.error() == ExchangeError::validation_budget_exceeded()) {
      offset = builder.earliest_transfer_offset_deferred(transfer.source, reserved, transfer.receivers, *prepared,
                                                         transfer.words, 0);
    }
    if (!offset) return library_error(transfer_context(i), offset.error());
    auto timing =
        builder.append_transfer_at(transfer.source, reserved, transfer.receivers, *prepared, *offset, transfer.words);
    if (!timing) return library_error(transfer_context(i), timing.error());
    outcome.transfers.push_back(PlacedTransfer{*offset, std::move(*timing)});
    // Counts finished transfers, so the last call reports placed equal to total.
    if (progress) progress(i + 1, phase.transfers.size());
    for (std::size_t s = 0; s < phase.base_switches.size(); ++s) {
      const auto& base_switch = phase.base_switches[s];
      // A switch with after_transfer 2 is applied once transfer 2 is appended and before transfer
      // 3 is searched for. Switches that share a transfer keep their file order.
      if (base_switch.after_transfer != i) continue;
      if (auto ok = builder.switch_outgoing_base(base_switch.tile, base_switch.register_number); !ok) {
        return library_error("base switch " + std::to_string(s), ok.error());
      }
    }
  }
  auto programs = builder.finish();
  if (!programs) return library_error("finishing the phase", programs.error());
  outcome.event_cycles = programs->event_cycles;
  for (std::size_t t = 0; t < programs->programs.size(); ++t) {
    // The position in the list is the logical tile number. Tiles without a program are skipped, so
    // the outcome's tiles are in ascending order but may have gaps.
    if (!programs->programs[t]) continue;
    const auto tile = static_cast<std::uint16_t>(t);
    auto physical = topology.physical(tile);
    if (!physical) return library_error("finishing the phase", physical.error());
    outcome.tiles.push_back(
        PhaseTileProgram{tile, *physical, programs->tile_event_cycles[t], std::move(*programs->programs[t])});
  }
  return outcome;
}

}  // namespace vexil_exchange::tool
