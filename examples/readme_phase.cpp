// The phase of the README, compiled as the README shows it: three transfers
// described once, placed in the optimised order, simulated and checked for
// delivery; then a phase file read, with an error in the file's terms.
#include <cstdint>
#include <iostream>
#include <vector>

#include <vexil_exchange/phase/phase_file.hpp>
#include <vexil_exchange/phase/placement.hpp>
#include <vexil_exchange/simulation/delivery.hpp>
#include <vexil_exchange/simulation/simulation.hpp>

using namespace vexil_exchange;

int main() {
  const Topology board = Topology::m420();
  const std::vector<PhaseTransfer> transfers = {
      // source, receivers, words, paired, reserved tiles, send address, receive addresses
      {0, {2, 46}, 64, false, std::nullopt, 0x40000, {0x60000, 0x60000}},
      {5, {2}, 16, false, std::nullopt, 0x40000, {0x61000}},
      {6, {2, 3}, 32, true, std::nullopt, 0x50000, {0x62000, 0x62000}},
  };
  const auto phase = place_phase(board, transfers, /*base_switches=*/{});  // optimised order by default
  if (!phase) { std::cerr << phase.error() << "\n"; return 1; }  // e.g. "transfer 1: receivers[0]: tile 1472 is not on the board (0 to 1471)"
  // phase->tiles: each tile's finished, validated program; phase->transfers[i]:
  // transfer i's offset and timing; phase->order: the order they were placed in;
  // phase->event_cycles against phase->lower_bound and *phase->given_event_cycles.
  // phase->lower_bound_reason: what sets that bound (to_string reads it as one line).
  std::cout << "phase length: " << phase->event_cycles << " cycles, lower bound: " << phase->lower_bound << "\n";

  // `transfers` and `phase` as above.
  TilePrograms programs(board.tile_count());
  for (const auto& tile : phase->tiles) programs[tile.tile] = tile.program;
  PhaseMemory memory(board.tile_count());
  for (const auto& t : transfers) {  // what each source sends: a value per word
    for (std::uint32_t i = 0; i < t.words * (t.paired ? 2 : 1); ++i) {
      memory[t.source].write(t.send_address + 4 * i, static_cast<std::uint32_t>(t.source) << 16 | i);
    }
  }
  const auto simulation = simulate_phase(board, programs, memory);
  const auto check = check_delivery(*simulation, memory, transfers);
  // check->delivered == transfers.size(), check->faults and simulation->faults empty
  if (!check || check->delivered != transfers.size() || !check->faults.empty() || !simulation->faults.empty()) return 1;
  std::cout << check->delivered << " transfers delivered\n";

  const auto file = parse_phase_file(R"({"topology": "m420", "transfers": [
    {"source": 0, "receivers": [1], "words": 8, "send_address": "0x40002", "receive_address": "0x60000"}]})",
                                     "phase.json");  // or read_phase_file("phase.json"), or from a stream
  if (!file) { std::cerr << file.error().message << "\n"; return 1; }
  const auto placed = place_phase(board, file->transfers, file->base_switches);
  if (!placed) std::cout << describe_phase_error(*file, placed.error()) << "\n";  // phase.json: transfer 0 (line 2): send_address 0x40002: ...
  return 0;
}
