// Placements the offset searches return are encodable and deliver: loopback
// transfers, whose source tile also receives, over every word count, and
// phases placed by the unvalidated (deferred) search, which finish without a
// trial having proved any of their tiles.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/printers.hpp"
#include "support/random_phase.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

using testing::board;

const auto kOverlappingOutgoingMessages = ExchangeError::schedule("overlapping outgoing messages");

constexpr std::uint32_t kSendAddress = 0x10000;
constexpr std::uint32_t kReceiveAddress = 0x80000;

// One transfer with its addresses patched into its plan, and the phase
// transfer that describes it to the delivery check.
struct AddressedTransfer {
  MulticastPlan plan;
  PhaseTransfer transfer;
};

// Plans the transfer (sending from kSendAddress on the source, receiving at
// `receive_address` on every receiver), or the planner's refusal.
Result<AddressedTransfer> addressed(bool paired, std::uint16_t source, const Tiles& receivers, std::uint32_t words,
                                    std::uint32_t receive_address = kReceiveAddress) {
  auto plan = paired ? board().paired_multicast(source, receivers, words) : board().multicast(source, receivers, words, 0);
  if (!plan) return std::unexpected(plan.error());
  if (auto ok = patch_sender_address(plan->sender, kSendAddress); !ok) return std::unexpected(ok.error());
  for (Row& row : plan->receivers) {
    if (auto ok = patch_receiver_address(row, receive_address); !ok) return std::unexpected(ok.error());
  }
  PhaseTransfer transfer{source, receivers, words, paired, std::nullopt, kSendAddress,
                         std::vector<std::uint32_t>(receivers.size(), receive_address)};
  return AddressedTransfer{std::move(*plan), std::move(transfer)};
}

// Places the transfer on an empty board by the validated or the deferred
// search and finishes the phase (which validates every program).
Result<PhasePrograms> place_alone(bool validated, std::uint16_t source, const Tiles& receivers,
                                  const MulticastPlan& plan, std::uint32_t words) {
  const auto prepared = prepare(plan);
  if (!prepared) return std::unexpected(prepared.error());
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  const auto offset = validated ? builder.earliest_transfer_offset(source, {}, receivers, *prepared, words, 0)
                                : builder.earliest_transfer_offset_deferred(source, {}, receivers, *prepared, words, 0);
  if (!offset) return std::unexpected(offset.error());
  if (auto timing = builder.append_transfer_at(source, {}, receivers, *prepared, *offset, words); !timing) {
    return std::unexpected(timing.error());
  }
  return builder.finish();
}

// Runs the programs and expects every word of every transfer where it
// belongs, nothing anywhere else, and no fault on the way.
void expect_delivered(const TilePrograms& programs, const std::vector<PhaseTransfer>& transfers) {
  const PhaseMemory memory = testing::source_memory(transfers, board().tile_count());
  const auto simulation = simulate_phase(board(), programs, memory);
  ASSERT_TRUE(simulation.has_value()) << simulation.error();
  const auto delivery = check_delivery(*simulation, memory, transfers);
  ASSERT_TRUE(delivery.has_value()) << delivery.error();
  EXPECT_EQ(simulation->faults, std::vector<SimulationFault>{});
  EXPECT_EQ(delivery->faults, std::vector<DeliveryFault>{});
  EXPECT_EQ(delivery->delivered, transfers.size());
}

struct LoopbackCase {
  const char* what;
  bool paired;
  std::uint16_t source;
  Tiles receivers;
};

void PrintTo(const LoopbackCase& c, std::ostream* out) { *out << c.what; }

const LoopbackCase kLoopbacks[] = {
    {"ordinary, the source first of three", false, 0, {0, 274, 1286}},
    {"ordinary, the source last", false, 736, {100, 900, 736}},
    {"ordinary, the source and its partner", false, 995, {994, 995}},
    {"paired, the source's own pair", true, 994, {994, 995}},
    {"paired, the upper tile of the pair sending", true, 995, {994, 995}},
    {"paired, the source's pair and another", true, 0, {2, 3, 0, 1}},
};

// A loopback transfer of every word count that plans is placed by both
// searches at the same offset, finishes, and delivers every word, also to
// the source itself. At one count per source the source's own teardown
// would take effect on the cycle after its own send starts; it comes a
// cycle late there, and the send holds its outgoing path for that cycle.
class LoopbackSweep : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackSweep, PlacesAndDeliversOverEveryWordCount) {
  {
    const LoopbackCase& c = GetParam();
    SCOPED_TRACE(c.what);
    std::uint32_t planned = 0;
    for (std::uint32_t words = 1; words <= kMaxTransferWords; ++words) {
      SCOPED_TRACE(::testing::Message() << "words " << words);
      const auto transfer = addressed(c.paired, c.source, c.receivers, words);
      if (!transfer) continue;  // a paired row with coincident controls
      ++planned;
      const auto validated = place_alone(true, c.source, c.receivers, transfer->plan, words);
      ASSERT_TRUE(validated.has_value()) << validated.error();
      const auto deferred = place_alone(false, c.source, c.receivers, transfer->plan, words);
      ASSERT_TRUE(deferred.has_value()) << deferred.error();
      EXPECT_EQ(deferred->programs, validated->programs);
      expect_delivered(validated->programs, {transfer->transfer});
    }
    EXPECT_GT(planned, 1000u);
  }
}

// One case a test, so that the cases run side by side.
INSTANTIATE_TEST_SUITE_P(PlacementEncodability, LoopbackSweep, ::testing::ValuesIn(kLoopbacks),
                         [](const ::testing::TestParamInfo<LoopbackCase>& param) {
                           return std::string(param.param.paired ? "Paired" : "Ordinary") + "From" +
                                  std::to_string(param.param.source) + "Case" + std::to_string(param.index);
                         });

// The word count at which the source's own teardown (its source selection
// plus the count) would take effect on the cycle after its own send starts,
// when the source selects itself at all (a paired source whose partner is
// the early tile does not). Both cycles are the same at every count.
std::optional<std::uint32_t> count_meeting_own_send(const LoopbackCase& c) {
  const auto one = addressed(c.paired, c.source, c.receivers, 1);
  if (!one) return std::nullopt;
  const auto prepared = prepare(one->plan);
  if (!prepared) return std::nullopt;
  const auto own = std::ranges::find(c.receivers, c.source) - c.receivers.begin();
  const auto selection = prepared->receivers[static_cast<std::size_t>(own)].source_cycles;
  const std::uint32_t after_send_start = prepared->sender.payload_start + 1;
  if (!selection || *selection >= after_send_start) return std::nullopt;
  return after_send_start - *selection;
}

// The cycle a late teardown holds after the loopback's payload is the one on
// which the source's own multiplexer would hear a send starting right after
// it. Sends of the same source placed after the loopback, searched or at an
// explicit offset, stay off that cycle, and the whole phase delivers.
TEST(PlacementEncodability, SendsAfterALateOwnTeardownKeepOffTheHeldCycle) {
  // The two loopbacks first found unplaceable meet it at 29.
  EXPECT_EQ(count_meeting_own_send(kLoopbacks[0]), 29u);
  EXPECT_EQ(count_meeting_own_send(kLoopbacks[3]), 29u);
  for (const auto& c : kLoopbacks) {
    SCOPED_TRACE(c.what);
    const auto words = count_meeting_own_send(c);
    if (!words) continue;  // this source's own teardown never meets its send
    SCOPED_TRACE(::testing::Message() << "words " << *words);
    auto loopback = addressed(c.paired, c.source, c.receivers, *words);
    ASSERT_TRUE(loopback.has_value());
    const auto loopback_plan = prepare(loopback->plan);
    ASSERT_TRUE(loopback_plan.has_value());
    // Another tile receives the follow-up sends, each at a slot of its own.
    const std::uint16_t other = c.source == 1 ? 2 : 1;
    const struct {
      const char* what;
      std::uint32_t words;
      Tiles receivers;
    } followers[] = {
        {"one word to another tile", 1, {other}},
        {"a long send to another tile", 130, {other}},
        {"the same loopback again", *words, c.receivers},
    };
    for (const bool validated : {true, false}) {
      SCOPED_TRACE(validated ? "validated search" : "deferred search");
      PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
      const auto at = builder.earliest_transfer_offset(c.source, {}, c.receivers, *loopback_plan, *words, 0);
      ASSERT_TRUE(at.has_value()) << at.error();
      const auto timing = builder.append_transfer_at(c.source, {}, c.receivers, *loopback_plan, *at, *words);
      ASSERT_TRUE(timing.has_value()) << timing.error();
      const std::uint32_t held = timing->payload_end;
      std::vector<PhaseTransfer> transfers{loopback->transfer};
      std::uint32_t next_send = kSendAddress + 0x4000;
      std::uint32_t next_receive = kReceiveAddress + 0x4000;
      for (const auto& f : followers) {
        SCOPED_TRACE(f.what);
        const bool loops = f.receivers == c.receivers;
        auto plan = c.paired && loops ? board().paired_multicast(c.source, f.receivers, f.words)
                                      : board().multicast(c.source, f.receivers, f.words, 0);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        ASSERT_TRUE(patch_sender_address(plan->sender, next_send).has_value());
        for (Row& row : plan->receivers) ASSERT_TRUE(patch_receiver_address(row, next_receive).has_value());
        PhaseTransfer transfer{c.source, f.receivers, f.words, c.paired && loops, std::nullopt, next_send,
                               std::vector<std::uint32_t>(f.receivers.size(), next_receive)};
        next_send += 0x4000;
        next_receive += 0x4000;
        const auto prepared = prepare(*plan);
        ASSERT_TRUE(prepared.has_value());
        // Starting the follower's payload on the held cycle is refused.
        const std::uint32_t on_held = held - prepared->sender.payload_start;
        if (held >= prepared->sender.payload_start && !loops) {
          PhaseProgramBuilder probe = builder;
          EXPECT_EQ(probe.append_transfer_at(c.source, {}, f.receivers, *prepared, on_held, f.words),
                    Result<PhaseTransferTiming>{std::unexpected(kOverlappingOutgoingMessages)});
        }
        const auto offset = validated
                                ? builder.earliest_transfer_offset(c.source, {}, f.receivers, *prepared, f.words, 0)
                                : builder.earliest_transfer_offset_deferred(c.source, {}, f.receivers, *prepared,
                                                                            f.words, 0);
        ASSERT_TRUE(offset.has_value()) << offset.error();
        const auto placed = builder.append_transfer_at(c.source, {}, f.receivers, *prepared, *offset, f.words);
        ASSERT_TRUE(placed.has_value()) << placed.error();
        EXPECT_NE(placed->payload_start, held);
        transfers.push_back(std::move(transfer));
      }
      const auto programs = builder.finish();
      ASSERT_TRUE(programs.has_value()) << programs.error();
      expect_delivered(programs->programs, transfers);
    }
  }
}

// Seven ordinary multicasts, cut down from a random phase of a thousand,
// placed by the deferred search. On tile 568 the last one's teardown would
// take effect together with the first one's pointer, one cycle after its own
// source selection: a SENDPICP pair right behind a single control, which
// aligns only when the words before it are even in number, and they are not.
TEST(PlacementEncodability, DeferredSearchKeepsAPairAfterASingleControlAlignable) {
  const struct {
    std::uint16_t source;
    Tiles receivers;
    std::uint32_t words;
  } transfers[] = {
      {918, {634, 52, 677, 568}, 1}, {358, {866, 983, 978}, 16},    {406, {866, 633}, 8},
      {1213, {180, 866, 779, 1092}, 5}, {1042, {1092, 595, 585}, 9}, {809, {956, 1128, 88, 585}, 6},
      {1019, {610, 967, 88, 568}, 1},
  };
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  for (const auto& t : transfers) {
    SCOPED_TRACE(::testing::Message() << "from " << t.source);
    const auto plan = board().multicast(t.source, t.receivers, t.words, 0);
    ASSERT_TRUE(plan.has_value());
    const auto prepared = prepare(*plan);
    ASSERT_TRUE(prepared.has_value());
    const auto offset = builder.earliest_transfer_offset_deferred(t.source, {}, t.receivers, *prepared, t.words, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    ASSERT_TRUE(builder.append_transfer_at(t.source, {}, t.receivers, *prepared, *offset, t.words).has_value());
  }
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error();
  EXPECT_TRUE(programs->programs[568].has_value());
}

// Random phases on a crowded pool of tiles, with ordinary, paired and
// loopback transfers: placed by the deferred search alone, or by the
// validated search until a small budget runs out and the deferred search
// after it, every phase finishes and its programs validate.
// Three 16-word transfers to tile 2, each stored at an address of its own:
// the first at the earliest offset, the second appended far behind it, the
// third searched. With receive gaps the third goes into the gap between the
// first two, by either search, and the phase delivers; without, it waits
// behind the second.
TEST(PlacementEncodability, AReceiveGoesIntoTheGapBeforeALaterOneAndDelivers) {
  constexpr std::uint32_t kWords = 16;
  constexpr std::uint32_t kFarOffset = 600;
  const auto first = addressed(false, 0, {2}, kWords, 0x80000);
  const auto far = addressed(false, 5, {2}, kWords, 0x90000);
  const auto searched = addressed(false, 7, {2}, kWords, 0xA0000);
  ASSERT_TRUE(first && far && searched);
  const auto first_prepared = prepare(first->plan, 0, first->transfer.receivers);
  const auto far_prepared = prepare(far->plan, 5, far->transfer.receivers);
  const auto searched_prepared = prepare(searched->plan, 7, searched->transfer.receivers);
  ASSERT_TRUE(first_prepared && far_prepared && searched_prepared);
  for (const bool validated : {true, false}) {
    for (const bool gaps : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (validated ? "validated" : "deferred") << (gaps ? ", gaps" : ""));
      auto builder = PhaseProgramBuilder(static_cast<std::uint16_t>(board().tile_count())).with_receive_gaps(gaps);
      ASSERT_TRUE(builder.append_transfer_at(0, {}, Tiles{2}, *first_prepared, 0, kWords).has_value());
      const auto far_timing = builder.append_transfer_at(5, {}, Tiles{2}, *far_prepared, kFarOffset, kWords);
      ASSERT_TRUE(far_timing.has_value()) << far_timing.error();
      const auto offset =
          validated ? builder.earliest_transfer_offset(7, {}, Tiles{2}, *searched_prepared, kWords, 0)
                    : builder.earliest_transfer_offset_deferred(7, {}, Tiles{2}, *searched_prepared, kWords, 0);
      ASSERT_TRUE(offset.has_value()) << offset.error();
      const auto timing = builder.append_transfer_at(7, {}, Tiles{2}, *searched_prepared, *offset, kWords);
      ASSERT_TRUE(timing.has_value()) << timing.error();
      if (gaps) {
        EXPECT_LT(timing->receivers[0].payload_end, far_timing->receivers[0].payload_start);
      } else {
        EXPECT_GE(timing->receivers[0].payload_start, far_timing->receivers[0].payload_end);
      }
      const auto programs = builder.finish();
      ASSERT_TRUE(programs.has_value()) << programs.error();
      expect_delivered(programs->programs, {first->transfer, far->transfer, searched->transfer});
    }
  }
}

TEST(PlacementEncodability, PhasesPlacedByTheDeferredSearchFinish) {
  constexpr std::uint64_t kSeed = 0x6465666572726564;  // "deferred"
  SplitMix64 rng(kSeed);
  // Few whole pairs, so that paired transfers find whole pairs and every
  // transfer crowds the others.
  testing::RandomPhaseOptions options;
  options.fewest_tiles = 6;
  options.most_tiles = 24;
  options.whole_pairs = true;
  options.fewest_transfers = options.most_transfers = 256;
  options.most_items = 64;
  options.most_words = 64;
  options.loopback_any_count = true;
  options.most_switches = 0;
  options.slots = testing::PhaseSlots::Shared;
  const auto tile_count = static_cast<std::uint16_t>(board().tile_count());
  for (int round = 0; round < 48; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round);
    const testing::RandomPhase phase = testing::random_phase(board(), rng, options);
    const bool with_budget = round % 2 == 1;
    PhaseProgramBuilder builder(tile_count);
    if (with_budget) builder = std::move(builder).with_validation_budget(rng.below(400));
    std::vector<PlannedPhaseTransfer> planned;
    planned.reserve(phase.transfers.size());
    for (std::size_t index = 0; index < phase.transfers.size(); ++index) {
      SCOPED_TRACE(::testing::Message() << "transfer " << index);
      const PhaseTransfer& t = phase.transfers[index];
      auto plan = plan_phase_transfer(board(), t);
      ASSERT_TRUE(plan.has_value()) << plan.error();
      planned.push_back(std::move(*plan));
      const Tiles& reserved = planned.back().reserved;
      const auto prepared = prepare(planned.back().plan);
      ASSERT_TRUE(prepared.has_value()) << prepared.error();
      auto offset = std::optional<Result<std::uint32_t>>{};
      if (with_budget) offset = builder.earliest_transfer_offset(t.source, reserved, t.receivers, *prepared, t.words, 0);
      if (!offset || *offset == Result<std::uint32_t>{std::unexpected(ExchangeError::validation_budget_exceeded())}) {
        offset = builder.earliest_transfer_offset_deferred(t.source, reserved, t.receivers, *prepared, t.words, 0);
      }
      ASSERT_TRUE(offset->has_value()) << offset->error();
      ASSERT_TRUE(builder.append_transfer_at(t.source, reserved, t.receivers, *prepared, **offset, t.words).has_value());
    }
    const auto programs = builder.finish();
    EXPECT_TRUE(programs.has_value()) << programs.error();
  }
}

}  // namespace
}  // namespace vexil_exchange
