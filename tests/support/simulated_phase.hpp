// Compiles whole phases with the phase program builder for the simulation
// tests and benchmark: every transfer gets its own send region on its source
// and its own receive slot on each receiver, and the sources' memories are
// filled with words that differ per tile and address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/plans.hpp"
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

// Send regions start here on every source, receive slots there on every
// receiver; both stay below the pointer limit of 0x100000 for the phases the
// tests build.
inline constexpr std::uint32_t kFirstSendAddress = 0x10000;
inline constexpr std::uint32_t kFirstReceiveAddress = 0x80000;

// A word that differs per tile and per address: the first draw of a
// generator seeded with both.
[[nodiscard]] constexpr std::uint32_t pattern_word(std::uint16_t tile, std::uint32_t address) noexcept {
  return static_cast<std::uint32_t>(SplitMix64(std::uint64_t{tile} << 32 | address).next());
}

// The bytes one transfer moves: 4 per word, or 8 per 64-bit item.
[[nodiscard]] constexpr std::uint32_t transfer_bytes(std::uint32_t words, bool paired) noexcept {
  return words * (paired ? 8U : 4U);
}

// Readdresses `transfers` so that every send reads a region of its own on
// its source and every receive lands in a slot of its own on its receiver,
// in list order from kFirstSendAddress and kFirstReceiveAddress. Regions
// start on 8-byte boundaries, so a receive of an even word count ends where
// the tile's next slot starts and one of an odd count leaves a gap.
inline void give_own_slots(std::vector<PhaseTransfer>& transfers) {
  std::unordered_map<std::uint16_t, std::uint32_t> next_send;
  std::unordered_map<std::uint16_t, std::uint32_t> next_receive;
  for (auto& t : transfers) {
    const std::uint32_t region = (transfer_bytes(t.words, t.paired) + 7U) & ~7U;
    auto& send = next_send.try_emplace(t.source, kFirstSendAddress).first->second;
    t.send_address = send;
    send += region;
    t.receive_addresses.resize(t.receivers.size());
    for (std::size_t r = 0; r < t.receivers.size(); ++r) {
      auto& slot = next_receive.try_emplace(t.receivers[r], kFirstReceiveAddress).first->second;
      t.receive_addresses[r] = slot;
      slot += region;
    }
  }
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

// Plans, addresses and places every request in order at its earliest offset
// (the source's partner reserved for a paired transfer), applies the base
// switches, and finishes the phase.
[[nodiscard]] inline Result<CompiledPhase> compile_phase(const Topology& topology,
                                                         std::span<const PhaseRequest> requests,
                                                         std::span<const BaseSwitchRequest> switches = {}) {
  CompiledPhase phase;
  phase.memory.resize(topology.tile_count());
  std::unordered_map<std::uint16_t, std::uint32_t> next_send;
  std::unordered_map<std::uint16_t, std::uint32_t> next_receive;
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(topology.tile_count()));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    auto plan = request.paired ? topology.paired_multicast(request.source, request.receivers, request.words)
                               : topology.multicast(request.source, request.receivers, request.words, 0);
    if (!plan) return std::unexpected(plan.error());
    const std::uint32_t bytes = transfer_bytes(request.words, request.paired);
    // Regions stay 8-byte aligned so that 64-bit transfers can use them too.
    const std::uint32_t region = (bytes + 7U) & ~7U;
    PhaseTransfer transfer{request.source, request.receivers, request.words, request.paired, std::nullopt, 0, {}};
    const auto send = next_send.try_emplace(request.source, kFirstSendAddress).first;
    transfer.send_address = send->second;
    send->second += region;
    if (auto ok = patch_sender_address(plan->sender, transfer.send_address); !ok) return std::unexpected(ok.error());
    for (std::size_t r = 0; r < request.receivers.size(); ++r) {
      if (request.receive_addresses) {
        transfer.receive_addresses.push_back(request.receive_addresses->at(r));
      } else {
        const auto slot = next_receive.try_emplace(request.receivers[r], kFirstReceiveAddress).first;
        transfer.receive_addresses.push_back(slot->second);
        slot->second += region;
      }
      if (auto ok = patch_receiver_address(plan->receivers[r], transfer.receive_addresses.back()); !ok) {
        return std::unexpected(ok.error());
      }
    }
    for (std::uint32_t b = 0; b < bytes; b += 4) {
      const std::uint32_t address = transfer.send_address + b;
      phase.memory[request.source].write(address, pattern_word(request.source, address));
    }
    std::vector<std::uint16_t> reserved;
    if (request.paired) {
      auto partner = topology.paired_logical(request.source);
      if (!partner) return std::unexpected(partner.error());
      reserved.push_back(*partner);
    }
    auto prepared = prepare(*plan);
    if (!prepared) return std::unexpected(prepared.error());
    auto offset =
        builder.earliest_transfer_offset(request.source, reserved, request.receivers, *prepared, request.words, 0);
    if (!offset) return std::unexpected(offset.error());
    auto timing =
        builder.append_transfer_at(request.source, reserved, request.receivers, *prepared, *offset, request.words);
    if (!timing) return std::unexpected(timing.error());
    phase.transfers.push_back(std::move(transfer));
    for (const auto& s : switches) {
      if (s.after_transfer != i) continue;
      if (auto ok = builder.switch_outgoing_base(s.tile, s.register_number); !ok) return std::unexpected(ok.error());
    }
  }
  auto programs = builder.finish();
  if (!programs) return std::unexpected(programs.error());
  phase.programs = std::move(*programs);
  return phase;
}

}  // namespace vexil_exchange::testing
