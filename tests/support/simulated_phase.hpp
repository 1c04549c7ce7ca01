// Whole phases for the simulation tests and benchmark, placed in the given
// order by place_phase: every transfer gets its own send region on its source
// and its own receive slot on each receiver (unless a request names its
// receive addresses), and the sources' memories are filled with words that
// differ per tile and address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/phase_slots.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::testing {

struct PhaseRequest {
  PhaseRequest() = default;
  PhaseRequest(std::uint16_t source_tile, std::vector<std::uint16_t> receiver_tiles, std::uint32_t word_count,
               bool paired_items = false)
      : source(source_tile), receivers(std::move(receiver_tiles)), words(word_count), paired(paired_items) {}

  std::uint16_t source = 0;
  std::vector<std::uint16_t> receivers;
  std::uint32_t words = 0;
  bool paired = false;
  // Where each receiver stores the transfer; absent: a fresh slot per receiver.
  std::optional<std::vector<std::uint32_t>> receive_addresses;
};

// A write of `tile`'s outgoing base after the transfer at `after_transfer`.
struct BaseSwitchRequest {
  std::size_t after_transfer = 0;
  std::uint16_t tile = 0;
  std::uint8_t register_number = 0;
};

struct CompiledPhase {
  PhasePrograms programs;
  std::vector<PhaseTransfer> transfers;
  PhaseMemory memory;
};

// A word that differs per tile and per address: the first draw of the
// project's generator seeded with both.
[[nodiscard]] constexpr std::uint32_t pattern_word(std::uint16_t tile, std::uint32_t address) noexcept {
  return static_cast<std::uint32_t>(SplitMix64(static_cast<std::uint64_t>(tile) << 32 | address).next());
}

// Every source's send data, as pattern_word gives it.
[[nodiscard]] inline PhaseMemory source_memory(std::span<const PhaseTransfer> transfers, std::size_t tile_count) {
  PhaseMemory memory(tile_count);
  for (const auto& t : transfers) {
    for (std::uint32_t b = 0; b < transfer_bytes(t.words, t.paired); b += 4) {
      memory[t.source].write(t.send_address + b, pattern_word(t.source, t.send_address + b));
    }
  }
  return memory;
}

// The programs of a placed phase, indexed by logical tile.
[[nodiscard]] inline TilePrograms programs_of(const PlacedPhase& placed, std::size_t tile_count) {
  TilePrograms programs(tile_count);
  for (const auto& tile : placed.tiles) programs[tile.tile] = tile.program;
  return programs;
}

// The transfers the requests describe, addressed: a region of its own per
// send, and a slot of its own per receive where the request names none.
[[nodiscard]] inline std::vector<PhaseTransfer> transfers_of(std::span<const PhaseRequest> requests) {
  std::vector<PhaseTransfer> transfers;
  for (const auto& request : requests) {
    transfers.push_back({request.source, request.receivers, request.words, request.paired, std::nullopt, 0, {}});
  }
  give_own_slots(transfers);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].receive_addresses) transfers[i].receive_addresses = *requests[i].receive_addresses;
  }
  return transfers;
}

// Places addressed transfers with place_phase in the given order, with the
// base switches, and fills the sources' memories. With
// `allow_memory_overlap` the memory check lets receives store over other
// receives and sends, so that the faults it would refuse can be seen running.
[[nodiscard]] inline PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
                                                              std::vector<PhaseTransfer> transfers,
                                                              std::span<const BaseSwitch> switches,
                                                              bool allow_memory_overlap = false) {
  PlacementOptions options;
  options.order = PlacementOrder::Given;
  options.allow_memory_overlap = allow_memory_overlap;
  auto placed = place_phase(topology, transfers, switches, options);
  if (!placed) return std::unexpected(placed.error());
  CompiledPhase phase;
  phase.programs.programs = programs_of(*placed, topology.tile_count());
  phase.programs.tile_event_cycles.assign(topology.tile_count(), 0);
  for (const auto& tile : placed->tiles) phase.programs.tile_event_cycles[tile.tile] = tile.event_cycles;
  phase.programs.event_cycles = placed->event_cycles;
  phase.memory = source_memory(transfers, topology.tile_count());
  phase.transfers = std::move(transfers);
  return phase;
}

// The same for the phase the requests describe.
[[nodiscard]] inline PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
                                                              std::span<const PhaseRequest> requests,
                                                              std::span<const BaseSwitchRequest> switches = {},
                                                              bool allow_memory_overlap = false) {
  std::vector<BaseSwitch> base_switches;
  for (const auto& s : switches) {
    base_switches.push_back({static_cast<std::uint32_t>(s.after_transfer), s.tile, s.register_number});
  }
  return compile_phase(topology, transfers_of(requests), base_switches, allow_memory_overlap);
}

}  // namespace vexil_exchange::testing
