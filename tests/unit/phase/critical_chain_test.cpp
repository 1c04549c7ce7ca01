// The chain of waits on small phases whose critical path is known: a wait on
// the source's previous send, on a receiver, on a hold and on a base-switch
// write; the chain covers the phase from cycle 0 to its end; and slack.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using testing::board;
using testing::ordinary;
using testing::Tiles;

PhaseTransfer holding(PhaseTransfer transfer, Tiles reserved) {
  transfer.reserved = std::move(reserved);
  return transfer;
}

// The same transfer storing at `address` on every receiver, so that two
// receives of one tile keep their bytes apart.
PhaseTransfer receiving_at(PhaseTransfer transfer, std::uint32_t address) {
  transfer.receive_addresses.assign(transfer.receivers.size(), address);
  return transfer;
}

std::string describe(const ChainStep& step) {
  std::ostringstream out;
  if (step.transfer) out << "transfer " << *step.transfer;
  if (step.base_switch) out << "base switch " << *step.base_switch;
  out << " on tile " << step.tile << " waited for " << to_string(step.waited_for);
  if (step.after_transfer) out << " after transfer " << *step.after_transfer;
  if (step.after_base_switch) out << " after base switch " << *step.after_base_switch;
  return out.str();
}

// The chain starts at the phase end, each step ends where the one before it
// in the chain was released, it reaches cycle 0, and its steps' cycles add
// up to the phase length.
void expect_covers_the_phase(const CriticalChain& chain, const PlacedPhase& phase) {
  ASSERT_FALSE(chain.steps.empty());
  EXPECT_EQ(chain.steps.front().end_cycles, phase.event_cycles);
  EXPECT_EQ(chain.steps.back().ready_cycles, 0U);
  EXPECT_FALSE(chain.steps.back().after_transfer.has_value());
  EXPECT_FALSE(chain.steps.back().after_base_switch.has_value());
  std::int64_t covered = 0;
  for (std::size_t k = 0; k < chain.steps.size(); ++k) {
    const ChainStep& step = chain.steps[k];
    SCOPED_TRACE(describe(step));
    EXPECT_NE(step.transfer.has_value(), step.base_switch.has_value());
    EXPECT_LE(step.ready_cycles, step.start_cycles);
    if (k + 1 < chain.steps.size()) {
      EXPECT_EQ(step.ready_cycles, chain.steps[k + 1].end_cycles);
    }
    covered += step.cycles();
  }
  EXPECT_EQ(covered, std::int64_t{phase.event_cycles});
  for (const ChainStep& step : chain.steps) {
    if (step.transfer) {
      EXPECT_EQ(chain.slack.at(*step.transfer), 0U) << describe(step);
    }
  }
}

struct ChainCase {
  const char* what;
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> switches;
  // The chain from the phase end back to cycle 0.
  std::vector<std::string> want;
};

const ChainCase kChains[] = {
    {"one transfer waits for nothing",
     {ordinary(0, {2}, 64)},
     {},
     {"transfer 0 on tile 0 waited for start"}},
    {"a second send from the same source waits for the first",
     {ordinary(0, {2}, 64), ordinary(0, {46}, 64)},
     {},
     {"transfer 1 on tile 0 waited for send after transfer 0", "transfer 0 on tile 0 waited for start"}},
    {"a receive waits for the receiver's previous payload",
     {ordinary(0, {2}, 64), receiving_at(ordinary(5, {2}, 64), 0x61000)},
     {},
     {"transfer 1 on tile 2 waited for receive after transfer 0", "transfer 0 on tile 0 waited for start"}},
    {"a send from a held tile waits for the hold",
     {holding(ordinary(0, {2}, 64), {5}), ordinary(5, {46}, 64)},
     {},
     {"transfer 1 on tile 5 waited for hold after transfer 0", "transfer 0 on tile 0 waited for start"}},
    {"a transfer that holds a sending tile waits for its send",
     {ordinary(5, {46}, 64), holding(ordinary(0, {2}, 64), {5})},
     {},
     {"transfer 1 on tile 5 waited for send after transfer 0", "transfer 0 on tile 5 waited for start"}},
    {"a send after a base switch waits for the write, the write for the send before it",
     {ordinary(0, {2}, 64), ordinary(0, {46}, 64)},
     {{0, 0, 3}},
     {"transfer 1 on tile 0 waited for base switch after base switch 0",
      "base switch 0 on tile 0 waited for send after transfer 0", "transfer 0 on tile 0 waited for start"}},
};

TEST(CriticalChain, NamesEachWaitBackToCycleZero) {
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.what);
    const auto placed = place_phase(board(), c.transfers, c.switches, given);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    const auto chain = critical_chain(board(), c.transfers, c.switches, *placed);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    std::vector<std::string> got;
    for (const ChainStep& step : chain->steps) got.push_back(describe(step));
    EXPECT_EQ(got, c.want);
    expect_covers_the_phase(*chain, *placed);
  }
}

// A short transfer between idle tiles beside a long chain can start as late
// as its horizon allows; the transfer a later one waits for cannot move.
TEST(CriticalChain, SlackIsWhatATransferCanMoveWithoutLengtheningThePhase) {
  const std::vector<PhaseTransfer> transfers{ordinary(0, {2}, 128), ordinary(0, {46}, 128), ordinary(7, {9}, 4)};
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  const auto placed = place_phase(board(), transfers, {}, given);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const auto chain = critical_chain(board(), transfers, {}, *placed);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  ASSERT_EQ(chain->slack.size(), 3U);
  EXPECT_EQ(chain->slack[0], 0U);
  EXPECT_EQ(chain->slack[1], 0U);
  EXPECT_EQ(chain->slack[2], placed->event_cycles - placed->transfers[2].timing.horizon);
  EXPECT_GT(chain->slack[2], 0U);
}

TEST(CriticalChain, AnEmptyPhaseHasNoSteps) {
  const auto placed = place_phase(board(), {}, {});
  ASSERT_TRUE(placed.has_value());
  const auto chain = critical_chain(board(), {}, {}, *placed);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(*chain, CriticalChain{});
}

}  // namespace
}  // namespace vexil_exchange
