// Compiles a small halo exchange phase from code: four tiles in a row, each
// sending 32 words to the tiles beside it. Prints the phase length against
// the lower bound of any placement, and the listing of one tile's program.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include <vexil_exchange/vexil_exchange.hpp>

int main() {
  using namespace vexil_exchange;
  const Topology board = Topology::m420();

  // Each tile sends from 0x40000; a tile stores what comes from its left
  // neighbour at 0x60000 and what comes from its right one at 0x60100.
  constexpr std::uint16_t kTiles = 4;
  std::vector<PhaseTransfer> transfers;
  for (std::uint16_t tile = 0; tile < kTiles; ++tile) {
    PhaseTransfer transfer{tile, {}, 32, false, std::nullopt, 0x40000, {}};
    if (tile > 0) {
      transfer.receivers.push_back(static_cast<std::uint16_t>(tile - 1));
      transfer.receive_addresses.push_back(0x60100);
    }
    if (tile + 1 < kTiles) {
      transfer.receivers.push_back(static_cast<std::uint16_t>(tile + 1));
      transfer.receive_addresses.push_back(0x60000);
    }
    transfers.push_back(std::move(transfer));
  }

  const PhaseResult<PlacedPhase> phase = place_phase(board, transfers, /*base_switches=*/{});
  if (!phase) {
    std::cerr << "placing the phase failed: " << phase.error() << '\n';
    return 1;
  }
  std::cout << "phase length: " << phase->event_cycles << " cycles, lower bound: " << phase->lower_bound
            << " cycles\n";
  std::cout << "bound set by: " << to_string(phase->lower_bound_reason) << '\n';

  // The program of tile 1, which sends to 0 and 2 and receives from both.
  const auto tile = std::find_if(phase->tiles.begin(), phase->tiles.end(),
                                 [](const PhaseTileProgram& program) { return program.tile == 1; });
  if (tile == phase->tiles.end()) return 1;
  const Result<PlanProgramDiagnostic> decoded = diagnose_plan_program(tile->program, std::nullopt);
  if (!decoded) {
    std::cerr << "decoding tile 1 failed: " << decoded.error() << '\n';
    return 1;
  }
  std::cout << "tile 1 (" << tile->event_cycles << " cycles):\n" << print_listing(*decoded, tile->program);
  return 0;
}
