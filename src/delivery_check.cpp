// Compares simulated tile memories with the transfers a phase was meant to
// make, and the text forms of the simulation's records.
#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "vexil_exchange/simulation.hpp"

namespace vexil_exchange {

namespace {

// Addresses count bytes, so word i of a transfer lies at its start address plus 4 * i: with a
// start of 100, word 3 is at 112.
constexpr std::uint32_t kWordBytes = 4;

// The word one transfer expects at one address of one tile.
struct Expectation {
  std::uint32_t value = 0;
  std::size_t transfer = 0;
};

// What a tile holds at the end: the last store to each address.
struct FinalWord {
  std::uint32_t value = 0;
  // Carried along only to be reported in a fault; the verdict rests on the value alone.
  std::uint32_t cycle = 0;
};

// Must pass for each transfer before check_delivery builds its tables: receiver numbers index
// vectors of `tiles` entries there, and receivers and receive_addresses are walked with one shared
// index.
[[nodiscard]] Result<void> check_transfer_tiles(const SimulatedTransfer& transfer, std::size_t tiles) {
  if (transfer.receivers.size() != transfer.receive_addresses.size()) {
    return std::unexpected(ExchangeError::receiver_set());
  }
  if (transfer.source >= tiles) return std::unexpected(ExchangeError::tile(transfer.source));
  for (const auto r : transfer.receivers) {
    if (r >= tiles) return std::unexpected(ExchangeError::tile(r));
  }
  return {};
}

// A paired transfer moves two words for each one counted, so words = 5 gives 10 words at
// consecutive addresses.
std::uint32_t transfer_words(const SimulatedTransfer& transfer) { return transfer.words * (transfer.paired ? 2 : 1); }

// Reads the word from the memory passed in, not from the simulated sends. A source that has a
// simulated tile but no entry in `memory` yields 0, so its receivers are then expected to hold 0.
std::uint32_t source_word(const PhaseMemory& memory, const SimulatedTransfer& transfer, std::uint32_t i) {
  return transfer.source < memory.size() ? memory[transfer.source].read(transfer.send_address + i * kWordBytes) : 0;
}

void print_optional(std::ostream& out, const std::optional<std::uint32_t>& value) {
  if (value) {
    out << "Some(" << *value << ")";
  } else {
    out << "None";
  }
}

}  // namespace

// Judges the phase twice from the same final words: once per address, which gives the faults, and
// once per transfer, which gives the delivered count. The two can disagree when transfers share an
// address. A malformed transfer ends the call with an error before anything is compared.
Result<DeliveryCheck> check_delivery(const PhaseSimulation& simulation, const PhaseMemory& memory,
                                     std::span<const SimulatedTransfer> transfers) {
  const std::size_t tiles = simulation.tiles.size();
  for (const auto& transfer : transfers) {
    if (auto ok = check_transfer_tiles(transfer, tiles); !ok) return std::unexpected(ok.error());
  }
  // Ordered by address so that the faults come out sorted.
  std::vector<std::map<std::uint32_t, Expectation>> expected(tiles);
  // Transfers are taken in list order, and a later one replaces the expectation of an earlier one
  // at the same tile and address. If transfers 0 and 1 both target address 64 of tile 3 with
  // values 7 and 9, only 9 is expected: a tile holding 9 gives no fault, yet transfer 0 is not
  // counted as delivered.
  for (std::size_t t = 0; t < transfers.size(); ++t) {
    const auto& transfer = transfers[t];
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      for (std::uint32_t i = 0; i < transfer_words(transfer); ++i) {
        expected[transfer.receivers[r]][transfer.receive_addresses[r] + i * kWordBytes] =
            Expectation{source_word(memory, transfer, i), t};
      }
    }
  }
  std::vector<std::unordered_map<std::uint32_t, FinalWord>> final_words(tiles);
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    // The last entry in the list wins; the cycles are not compared. This gives the final content
    // as long as `writes` is in the order of the stores.
    for (const auto& w : simulation.tiles[tile].writes) final_words[tile][w.address] = FinalWord{w.value, w.cycle};
  }

  DeliveryCheck check;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const auto t16 = static_cast<std::uint16_t>(tile);
    // The final words sit in an unordered map, so the unexpected ones are sorted here first; the
    // merge below needs both sequences in ascending address order.
    std::map<std::uint32_t, FinalWord> strays;
    for (const auto& [address, word] : final_words[tile]) {
      if (!expected[tile].contains(address)) strays.emplace(address, word);
    }
    // Merges the strays into the walk over the expected addresses. With 8 and 16 expected and
    // stores at 4, 8, 12 and 20, the loop reports stray 4, compares 8, reports stray 12, then 16
    // as missing; stray 20 is left for the loop after it.
    auto stray = strays.begin();
    for (const auto& [address, want] : expected[tile]) {
      for (; stray != strays.end() && stray->first < address; ++stray) {
        check.faults.push_back(
            DeliveryFault{DeliveryFaultKind::Stray, t16, stray->first, std::nullopt, stray->second.value, stray->second.cycle});
      }
      const auto got = final_words[tile].find(address);
      // Only a recorded store counts as an arrival, so there is no held value or cycle to report
      // here.
      if (got == final_words[tile].end()) {
        check.faults.push_back(DeliveryFault{DeliveryFaultKind::Missing, t16, address, want.value, std::nullopt, std::nullopt});
      } else if (got->second.value != want.value) {
        check.faults.push_back(
            DeliveryFault{DeliveryFaultKind::WrongValue, t16, address, want.value, got->second.value, got->second.cycle});
      }
    }
    // Strays above the highest expected address, or all of them when nothing was expected on this
    // tile.
    for (; stray != strays.end(); ++stray) {
      check.faults.push_back(
          DeliveryFault{DeliveryFaultKind::Stray, t16, stray->first, std::nullopt, stray->second.value, stray->second.cycle});
    }
  }
  // A transfer is delivered when each of its receivers holds each of its
  // words, whether or not a later transfer claimed the same address.
  for (const auto& transfer : transfers) {
    // Starts out true, so a transfer with no receivers or no words counts as delivered. The first
    // absent or differing word ends both loops.
    bool delivered = true;
    for (std::size_t r = 0; r < transfer.receivers.size() && delivered; ++r) {
      const auto& held = final_words[transfer.receivers[r]];
      for (std::uint32_t i = 0; i < transfer_words(transfer) && delivered; ++i) {
        const auto got = held.find(transfer.receive_addresses[r] + i * kWordBytes);
        delivered = got != held.end() && got->second.value == source_word(memory, transfer, i);
      }
    }
    if (delivered) ++check.delivered;
  }
  return check;
}

// The switch has no default, which lets a compiler warn about an enumerator added without a name.
// The return after it covers values that match no case.
std::string_view to_string(SimulationFaultKind kind) noexcept {
  switch (kind) {
    case SimulationFaultKind::UndecodableProgram: return "UndecodableProgram";
    case SimulationFaultKind::UnknownInstruction: return "UnknownInstruction";
    case SimulationFaultKind::UnanchoredSend: return "UnanchoredSend";
    case SimulationFaultKind::UnheardSend: return "UnheardSend";
    case SimulationFaultKind::UnaddressedArrival: return "UnaddressedArrival";
    case SimulationFaultKind::UnformattedArrival: return "UnformattedArrival";
    case SimulationFaultKind::WidthMismatch: return "WidthMismatch";
    case SimulationFaultKind::StoreCollision: return "StoreCollision";
    case SimulationFaultKind::Overwrite: return "Overwrite";
    case SimulationFaultKind::StaleSend: return "StaleSend";
  }
  return "SimulationFaultKind(?)";
}

std::string_view to_string(DeliveryFaultKind kind) noexcept {
  switch (kind) {
    case DeliveryFaultKind::Missing: return "Missing";
    case DeliveryFaultKind::WrongValue: return "WrongValue";
    case DeliveryFaultKind::Stray: return "Stray";
  }
  return "DeliveryFaultKind(?)";
}

std::ostream& operator<<(std::ostream& out, SimulationFaultKind kind) { return out << to_string(kind); }
std::ostream& operator<<(std::ostream& out, DeliveryFaultKind kind) { return out << to_string(kind); }

std::ostream& operator<<(std::ostream& out, const SimulationFault& fault) {
  return out << "SimulationFault { kind: " << fault.kind << ", tile: " << fault.tile << ", cycle: " << fault.cycle
             << ", address: " << fault.address << ", value: " << fault.value << ", source: " << fault.source << " }";
}

// A side that does not apply prints as None. A missing word reads "DeliveryFault { kind: Missing,
// tile: 3, address: 64, expected: Some(7), got: None, cycle: None }", while a stray has None for
// expected.
std::ostream& operator<<(std::ostream& out, const DeliveryFault& fault) {
  out << "DeliveryFault { kind: " << fault.kind << ", tile: " << fault.tile << ", address: " << fault.address
      << ", expected: ";
  print_optional(out, fault.expected);
  out << ", got: ";
  print_optional(out, fault.got);
  out << ", cycle: ";
  print_optional(out, fault.cycle);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const WrittenWord& word) {
  return out << "WrittenWord { address: " << word.address << ", value: " << word.value << ", cycle: " << word.cycle
             << ", source: " << word.source << " }";
}

}  // namespace vexil_exchange
