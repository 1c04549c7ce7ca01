// Compiling phase files as the phase command does: the options it reads from
// the command and the file, the errors it names by field, and the lengths of
// the bundled examples. (That every placement is complete is the library's
// property, tested with it.)
#include <gtest/gtest.h>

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
// always been, the bound, and the optimised order, a heuristic's outcome, no
// longer than it was measured (docs/placement.md).
TEST(CompilePhase, ExamplesKeepTheirLengths) {
  const struct {
    const char* example;
    std::uint32_t given;
    std::uint32_t most_optimised;
    std::uint32_t bound;
  } cases[] = {
      {"halo", 469, 189, 170},
      {"broadcast", 175, 165, 165},
      {"paired", 466, 273, 272},
      {"random-256", 322, 268, 268},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    const auto phase = read_phase_file(std::string(VEXIL_EXAMPLES_DIR) + "/" + c.example + ".json");
    ASSERT_TRUE(phase.has_value()) << phase.error().message;
    const auto given = placed(*phase, options_for(PlacementOrder::Given, false));
    const auto optimised = placed(*phase, options_for(PlacementOrder::Optimised, false));
    EXPECT_EQ(given.event_cycles, c.given);
    EXPECT_LE(optimised.event_cycles, c.most_optimised);
    EXPECT_GE(optimised.event_cycles, c.bound);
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
