// The phase report: faults named by the transfers they belong to (and the
// colliding one for an overwrite), repeated faults summarised with their
// count and first and last address, stores past the end of tile memory
// reported, transfers counted only when delivered intact, and unmodelled
// base writes said on the last line.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "support/printers.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using testing::BaseSwitchRequest;
using testing::PhaseRequest;

using testing::board;

PhaseRequest at(std::uint16_t source, std::vector<std::uint16_t> receivers, std::uint32_t words,
                std::uint32_t receive_address) {
  PhaseRequest request(source, receivers, words);
  request.receive_addresses = std::vector<std::uint32_t>(receivers.size(), receive_address);
  return request;
}

// Simulates the programs and reports the phase.
std::optional<PhaseReport> report_of(const TilePrograms& programs, const PhaseMemory& memory,
                                     const std::vector<PhaseTransfer>& transfers) {
  auto simulation = simulate_phase(board(), programs, memory);
  EXPECT_TRUE(simulation.has_value());
  if (!simulation) return std::nullopt;
  auto result = report_phase(*simulation, memory, transfers);
  EXPECT_TRUE(result.has_value());
  if (!result) return std::nullopt;
  return std::move(*result);
}

// Places the requests in the given order with overlapping receives and sends
// allowed, so that the faults the memory check refuses can be seen running,
// and reports the phase.
std::optional<PhaseReport> report(const std::vector<PhaseRequest>& requests,
                                  const std::vector<BaseSwitchRequest>& switches = {}) {
  auto phase = testing::compile_phase(board(), requests, switches, true);
  EXPECT_TRUE(phase.has_value()) << ::testing::PrintToString(phase.error());
  if (!phase) return std::nullopt;
  return report_of(phase->programs.programs, phase->memory, phase->transfers);
}

// The same for a phase place_phase refuses whatever its options (a receive
// past the end of tile memory): each transfer appended at its earliest
// offset by the builder alone.
std::optional<PhaseReport> report_unplaceable(const std::vector<PhaseRequest>& requests) {
  const std::vector<PhaseTransfer> transfers = testing::transfers_of(requests);
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  for (const PhaseTransfer& transfer : transfers) {
    const auto planned = plan_phase_transfer(board(), transfer);
    EXPECT_TRUE(planned.has_value());
    if (!planned) return std::nullopt;
    const auto prepared = prepare(planned->plan, transfer.source, transfer.receivers);
    EXPECT_TRUE(prepared.has_value());
    if (!prepared) return std::nullopt;
    const auto offset = builder.earliest_transfer_offset(transfer.source, planned->reserved, transfer.receivers,
                                                         *prepared, transfer.words, 0);
    EXPECT_TRUE(offset.has_value());
    if (!offset) return std::nullopt;
    const auto timing = builder.append_transfer_at(transfer.source, planned->reserved, transfer.receivers, *prepared,
                                                   *offset, transfer.words);
    EXPECT_TRUE(timing.has_value());
    if (!timing) return std::nullopt;
  }
  const auto programs = builder.finish();
  EXPECT_TRUE(programs.has_value());
  if (!programs) return std::nullopt;
  return report_of(programs->programs, testing::source_memory(transfers, board().tile_count()), transfers);
}

// A run as a line, for comparing whole lists of runs.
std::string run_text(const PhaseFaultRun& run) {
  const auto index = [](const std::optional<std::size_t>& t) { return t ? std::to_string(*t) : std::string("-"); };
  return std::string(run.first.kind) + " tile " + std::to_string(run.first.tile) + " transfer " +
         index(run.first.transfer) + " colliding " + index(run.first.colliding) + " x" + std::to_string(run.count) +
         " " + std::to_string(run.first.address) + ".." + std::to_string(run.last_address);
}

std::vector<std::string> runs_of(const PhaseReport& r) {
  std::vector<std::string> lines;
  for (const auto& run : r.runs) lines.push_back(run_text(run));
  return lines;
}

TEST(PhaseReport, AnOverlappingReceiveIsOneRunNamingBothTransfers) {
  const auto r = report({at(10, {20}, 32, 0x60000), at(30, {20}, 32, 0x60040)});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->runs.size(), 1U) << ::testing::PrintToString(runs_of(*r));
  const PhaseFaultRun& run = r->runs.front();
  EXPECT_EQ(run.first.kind, "Overwrite");
  EXPECT_EQ(run.first.tile, 20);
  // Whichever store lands later names the other transfer as the colliding one.
  ASSERT_TRUE(run.first.transfer && run.first.colliding);
  EXPECT_EQ(std::min(*run.first.transfer, *run.first.colliding), 0U);
  EXPECT_EQ(std::max(*run.first.transfer, *run.first.colliding), 1U);
  EXPECT_EQ(run.count, 16U);
  EXPECT_EQ(run.first.address, 0x60040U);
  EXPECT_EQ(run.last_address, 0x6007cU);
  // Each transfer is named by a fault, so neither is intact, although the
  // words the later one stored are all there.
  EXPECT_EQ(r->intact, 0U);
  EXPECT_EQ(phase_report_summary(*r), "0 of 2 transfers delivered intact, 16 faults");
}

TEST(PhaseReport, StoresPastTheEndOfMemoryAreFaultsAndTheWordsMissing) {
  // Eight words from 0xffff0: four fit, four would land past 0x100000.
  const auto r = report_unplaceable({at(1, {2}, 8, 0xffff0), at(10, {20}, 8, 0x60000)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(runs_of(*r), (std::vector<std::string>{
                             "PastMemoryEnd tile 2 transfer 0 colliding - x4 1048576..1048588",
                             "Missing tile 2 transfer 0 colliding - x4 1048576..1048588",
                         }));
  EXPECT_EQ(phase_report_summary(*r), "1 of 2 transfers delivered intact, 8 faults");
}

TEST(PhaseReport, ASendOfReceivedWordsNamesTheSendingTransfer) {
  // Tile 10 sends 512 words from its first send region (0x10000); tile 30's
  // transfer lands in the last 64 of them before they go out.
  const auto r = report({PhaseRequest(10, {20}, 512), at(30, {10}, 64, testing::kFirstSendAddress + 0x600)});
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->runs.empty());
  for (const auto& run : r->runs) {
    SCOPED_TRACE(run_text(run));
    EXPECT_EQ(run.first.kind, "StaleSend");
    EXPECT_EQ(run.first.tile, 10);
    EXPECT_EQ(run.first.transfer, std::optional<std::size_t>(0));
  }
  EXPECT_EQ(r->intact, 1U);
}

TEST(PhaseReport, CleanPhasesAreIntactAndUnmodelledBaseWritesAreSaid) {
  const std::vector<PhaseRequest> requests{PhaseRequest(0, {2, 46}, 64), PhaseRequest(0, {3}, 16),
                                           PhaseRequest(5, {0}, 8)};
  const auto clean = report(requests);
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->runs.empty()) << ::testing::PrintToString(runs_of(*clean));
  EXPECT_EQ(phase_report_summary(*clean), "3 of 3 transfers delivered intact, 0 faults");

  const auto switched = report(requests, {BaseSwitchRequest{0, 0, 3}});
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->outgoing_base_writes, 1U);
  EXPECT_EQ(phase_report_summary(*switched),
            "3 of 3 transfers delivered intact, 0 faults; 1 outgoing base writes not modelled");
}

}  // namespace
}  // namespace vexil_exchange
