// Compiling phase files with the library: the outcome the outputs are
// written from, in both orders.
#include <gtest/gtest.h>

#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "cli/phase.hpp"

namespace vexil_exchange::tool {
namespace {

PhaseFile generated(const std::string& pattern, std::uint64_t seed) {
  GenerateOptions options;
  options.pattern = pattern;
  options.seed = seed;
  options.tiles = 92;
  options.transfers = 24;
  options.words = 80;
  auto phase = generate_phase(options);
  EXPECT_TRUE(phase.has_value());
  return *phase;
}

PlacementOptions options_for(PlacementOrder order, bool deferred) {
  PlacementOptions options;
  options.order = order;
  options.deferred = deferred;
  return options;
}

PhaseOutcome placed(const PhaseFile& phase, const PlacementOptions& options) {
  auto outcome = compile_phase(phase, Topology::m420(), options);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  return outcome ? *outcome : PhaseOutcome{};
}

TEST(CompilePhase, EveryPatternPlacesEveryTransferWithinThePhase) {
  for (const std::string& pattern : kGeneratePatterns) {
    for (const auto order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
      for (const bool deferred : {false, true}) {
        SCOPED_TRACE(pattern + (order == PlacementOrder::Given ? " given" : " optimised") +
                     (deferred ? " deferred" : " validated"));
        const auto phase = generated(pattern, 11);
        const auto outcome = placed(phase, options_for(order, deferred));
        ASSERT_EQ(outcome.transfers.size(), phase.transfers.size());
        ASSERT_EQ(outcome.order.size(), phase.transfers.size());
        EXPECT_GE(outcome.event_cycles, outcome.lower_bound);
        for (std::size_t i = 0; i < outcome.transfers.size(); ++i) {
          SCOPED_TRACE(i);
          const auto& timing = outcome.transfers[i].timing;
          EXPECT_EQ(timing.receivers.size(), phase.transfers[i].receivers.size());
          EXPECT_LE(timing.horizon, outcome.event_cycles);
        }
        std::uint32_t longest = 0;
        for (const auto& tile : outcome.tiles) {
          SCOPED_TRACE(tile.tile);
          const auto diagnostic = diagnose_plan_program(tile.program, std::nullopt);
          ASSERT_TRUE(diagnostic.has_value());
          EXPECT_EQ(diagnostic->event_cycles, tile.event_cycles);
          longest = std::max(longest, tile.event_cycles);
        }
        EXPECT_EQ(longest, outcome.event_cycles);
      }
    }
  }
}

// A budget of nothing refuses the first trial, so every transfer falls back to
// the deferred search: the phase comes out exactly as with --deferred.
TEST(CompilePhase, AnExhaustedBudgetFallsBackToTheDeferredSearch) {
  auto phase = generated("random", 3);
  const auto options = options_for(PlacementOrder::Given, false);
  const auto deferred = placed(phase, options_for(PlacementOrder::Given, true));
  phase.validation_budget = 0;
  PhaseOptions command;
  command.order = "given";
  const auto from_file = placement_options(command, phase);
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(from_file->validation_budget, std::optional<std::uint64_t>{0});
  const auto fallen_back = placed(phase, *from_file);
  EXPECT_FALSE(deferred.transfers.empty());
  EXPECT_TRUE(fallen_back == deferred);
}

// What the library refuses in a phase file is bad input, named by the field.
TEST(CompilePhase, LibraryErrorsNameTheTransferOrSwitch) {
  PhaseFile phase;
  phase.transfers.push_back({0, {1}, 8, false, std::nullopt, 0x40000, {0x60000}});
  phase.transfers.push_back({4, {5}, 8, false, std::vector<std::uint16_t>{4}, 0x40000, {0x60000}});
  const auto duplicate = compile_phase(phase, Topology::m420(), options_for(PlacementOrder::Given, false));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().status, kExitBadInput);
  EXPECT_EQ(duplicate.error().message,
            "transfer 1: reserved[0]: tile 4 is the source (reserved tiles are other tiles whose outgoing path the "
            "transfer holds)");
}

// The bundled examples with the default options: the given order as it has
// always been, and the optimised order with its bound.
TEST(CompilePhase, ExamplesKeepTheirLengths) {
  const struct {
    const char* example;
    std::uint32_t given;
    std::uint32_t optimised;
    std::uint32_t bound;
  } cases[] = {
      {"halo", 469, 189, 164},
      {"broadcast", 175, 165, 165},
      {"paired", 466, 302, 249},
      {"random-256", 322, 268, 268},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    const auto phase = read_phase_file(std::string(VEXIL_EXAMPLES_DIR) + "/" + c.example + ".json");
    ASSERT_TRUE(phase.has_value()) << phase.error().message;
    const auto given = placed(*phase, options_for(PlacementOrder::Given, false));
    const auto optimised = placed(*phase, options_for(PlacementOrder::Optimised, false));
    EXPECT_EQ(given.event_cycles, c.given);
    EXPECT_EQ(optimised.event_cycles, c.optimised);
    EXPECT_EQ(optimised.given_event_cycles, std::optional<std::uint32_t>(c.given));
    EXPECT_EQ(given.lower_bound, c.bound);
    EXPECT_EQ(optimised.lower_bound, c.bound);
  }
}

TEST(PlacementOptionsOfTheCommand, ReadOrderEffortSeedAndThreads) {
  const PhaseFile phase;
  const struct {
    const char* what;
    PhaseOptions command;
    ToolResult<PlacementOrder> want_order;
  } cases[] = {
      {"the default", PhaseOptions{}, PlacementOrder::Optimised},
      {"given", [] { PhaseOptions o; o.order = "given"; return o; }(), PlacementOrder::Given},
      {"an unknown order", [] { PhaseOptions o; o.order = "best"; return o; }(),
       bad_input("--order: unknown order \"best\" (given or optimised)")},
      {"a bad effort", [] { PhaseOptions o; o.effort = "x"; return o; }(),
       bad_input("--effort: not a number: \"x\"")},
      {"too many threads", [] { PhaseOptions o; o.threads = "257"; return o; }(),
       bad_input("--threads: out of range (largest 256): \"257\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = placement_options(c.command, phase);
    ASSERT_EQ(got.has_value(), c.want_order.has_value());
    if (got) {
      EXPECT_EQ(got->order, *c.want_order);
      EXPECT_GE(got->threads, 1U);
    } else {
      EXPECT_EQ(got.error().message, c.want_order.error().message);
    }
  }
  PhaseOptions numbers;
  numbers.effort = "7";
  numbers.seed = "0x10";
  numbers.threads = "2";
  const auto got = placement_options(numbers, phase);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->effort, 7U);
  EXPECT_EQ(got->seed, 16U);
  EXPECT_EQ(got->threads, 2U);
}

}  // namespace
}  // namespace vexil_exchange::tool
