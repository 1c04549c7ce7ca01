// Outgoing base writes in the simulation: a send reads from the address it
// carries plus the base in effect when it issues, and the base a write sets
// is the value the caller gives the register it names; a write whose
// register is not given is said on the report's last line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using testing::BaseSwitchRequest;
using testing::board;
using testing::PhaseRequest;

// Tile 0 sends transfer 0 (64 words from 0x10000), switches its outgoing base
// from m3, then sends transfer 1 (16 words from 0x10100).
constexpr std::uint8_t kSwitchedRegister = 3;
constexpr std::uint32_t kSecondSend = testing::kFirstSendAddress + 0x100;
constexpr std::uint32_t kMoved = 0x100;

BaseRegisters registers_with(std::uint8_t number, std::uint32_t value) {
  BaseRegisters registers{};
  registers[number] = value;
  return registers;
}

TEST(BaseSwitchSimulation, SendsAfterASwitchReadFromTheNewBase) {
  const std::vector<PhaseRequest> requests{PhaseRequest(0, {2}, 64), PhaseRequest(0, {3}, 16)};
  const auto compiled = testing::compile_phase(board(), requests, {{BaseSwitchRequest{0, 0, kSwitchedRegister}}});
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  ASSERT_EQ(compiled->transfers[1].send_address, kSecondSend);
  // The second send's words, also kMoved bytes above where it reads.
  PhaseMemory moved = compiled->memory;
  for (std::uint32_t b = 0; b < 16 * 4; b += 4) {
    moved[0].write(kSecondSend + kMoved + b, compiled->memory[0].read(kSecondSend + b));
  }

  const struct {
    const char* what;
    std::optional<BaseRegisters> registers;
    const PhaseMemory* memory;
    std::size_t intact;
    std::string summary;
  } cases[] = {
      {"register not given: the write is not modelled", std::nullopt, &compiled->memory, 2,
       "2 of 2 transfers delivered intact, 0 faults; 1 outgoing base writes not modelled"},
      {"the register holds 0", registers_with(kSwitchedRegister, 0), &compiled->memory, 2,
       "2 of 2 transfers delivered intact, 0 faults"},
      {"another register holds the offset", registers_with(7, kMoved), &compiled->memory, 2,
       "2 of 2 transfers delivered intact, 0 faults"},
      {"the new base moves the second send onto its data", registers_with(kSwitchedRegister, kMoved), &moved, 2,
       "2 of 2 transfers delivered intact, 0 faults"},
      // The first send issued before the write took effect and still reads
      // its own words; the second reads 16 words of nothing.
      {"the new base moves the second send off its data", registers_with(kSwitchedRegister, kMoved),
       &compiled->memory, 1, "1 of 2 transfers delivered intact, 16 faults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TileRegisters registers(board().tile_count());
    registers[0] = c.registers;
    const auto simulation = simulate_phase(board(), compiled->programs.programs, *c.memory, registers);
    ASSERT_TRUE(simulation.has_value()) << simulation.error();
    const auto report = report_phase(*simulation, *c.memory, compiled->transfers);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->intact, c.intact);
    EXPECT_EQ(phase_report_summary(*report), c.summary);
    for (const PhaseFault& fault : report->faults) {
      EXPECT_EQ(fault.kind, "WrongValue");
      EXPECT_EQ(fault.transfer, std::optional<std::size_t>(1));
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
