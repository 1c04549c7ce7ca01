// Uses the installed library through its umbrella header: one multicast
// planned, prepared, placed by the builder and finished, with the public
// headers alone, and the sender's program listed; a phase file read, placed
// and written back.
#include <cstdint>
#include <iostream>
#include <vector>

#include <vexil_exchange/vexil_exchange.hpp>

int main() {
  using namespace vexil_exchange;
  const auto error = ExchangeError::tile(1472);
  if (to_string(error) != "Tile(1472)") return 1;

  const Topology board = Topology::m420();
  const std::vector<std::uint16_t> receivers{1, 2};
  const Result<MulticastPlan> plan = board.multicast(0, receivers, 16, 0);
  if (!plan) return 1;
  const Result<PreparedTransfer> prepared = prepare(*plan, 0, receivers);
  if (!prepared) return 1;

  PhaseProgramBuilder builder(board.tile_count());
  const auto offset = builder.earliest_transfer_offset(0, {}, receivers, *prepared, 16, 0);
  if (!offset || !builder.append_transfer_at(0, {}, receivers, *prepared, *offset, 16)) return 1;
  const Result<PhasePrograms> programs = builder.finish();
  if (!programs || !programs->programs[0]) return 1;

  const auto& sender = *programs->programs[0];
  const auto listing = diagnose_plan_program(sender, std::nullopt);
  if (!listing) return 1;
  std::cout << error << '\n' << print_listing(*listing, sender);

  const auto file = parse_phase_file(R"({"topology": "m420", "transfers": [
    {"source": 0, "receivers": [1, 2], "words": 8, "send_address": "0x40000", "receive_address": "0x60000"}]})",
                                     "consumer.json");
  if (!file || !place_phase(board, file->transfers, file->base_switches)) return 1;
  const auto again = parse_phase_file(phase_file_text(*file), "again.json");
  if (!again || *again != *file) return 1;
  return programs->event_cycles > 0 ? 0 : 1;
}
