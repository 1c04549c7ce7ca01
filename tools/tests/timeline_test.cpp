// The timeline drawing: what ends the phase is found and marked, a cycle
// window cuts the bars, and the drawing widens with the cycles drawn.
#include <gtest/gtest.h>

#include <string>

#include "cli/phase_timeline.hpp"

namespace vexil_exchange::tool {
namespace {

// Two transfers: 0 sends 8 words to 1 and 2, then 3 sends 4 words to 1,
// which ends the phase at cycle 150 on tile 1.
struct Timeline : ::testing::Test {
  PhaseFile phase;
  PhaseOutcome outcome;
  void SetUp() override {
    phase.transfers.push_back({0, {1, 2}, 8, false, std::nullopt, 0x40000, {0x60000, 0x60000}});
    phase.transfers.push_back({3, {1}, 4, false, std::nullopt, 0x40000, {0x60020}});
    outcome.event_cycles = 150;
    outcome.tiles = {{0, 0, 120, {0x43a00000}}, {1, 2, 150, {0x43a00000}}, {3, 66, 150, {0x43a00000}}};
    outcome.transfers = {{0, {31, 39, 45, {{113, 121, 128}, {112, 120, 127}}, 128}},
                         {9, {40, 44, 50, {{122, 126, 150}}, 150}}};
  }
  [[nodiscard]] static std::size_t count(const std::string& svg, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = svg.find(needle); at != std::string::npos; at = svg.find(needle, at + 1)) ++n;
    return n;
  }
  [[nodiscard]] static double svg_width(const std::string& svg) {
    const auto at = svg.find("width=\"") + 7;
    return std::stod(svg.substr(at, svg.find('"', at) - at));
  }
};

TEST_F(Timeline, FindsTheTransferAndTheLowestTileThatEndThePhase) {
  EXPECT_EQ(phase_end(outcome), (PhaseEnd{1, 1}));
  EXPECT_EQ(phase_end(PhaseOutcome{}), PhaseEnd{});
}

TEST_F(Timeline, MarksWhatEndsThePhaseInTheLegendAndTheRows) {
  const auto svg = timeline_svg(phase, outcome, {0, 3});
  EXPECT_EQ(count(svg, "the phase ends at cycle 150 with transfer 1 (outlined) on tile 1 (red)"), 1U);
  // Transfer 1's two bars are outlined, transfer 0's three are not.
  EXPECT_EQ(count(svg, "stroke=\"#c00000\" stroke-width=\"1.5\"><title>transfer 1:"), 2U);
  EXPECT_EQ(count(svg, "stroke-width=\"1.5\"><title>transfer 0:"), 0U);
  EXPECT_EQ(count(svg, "font-weight=\"bold\">1</text>"), 1U);
  // Each bar wide enough carries its transfer's number: transfer 0's send
  // and two receives, transfer 1's send and receive.
  EXPECT_EQ(count(svg, "pointer-events=\"none\">0</text>"), 3U);
  EXPECT_EQ(count(svg, "pointer-events=\"none\">1</text>"), 2U);
}

TEST_F(Timeline, NeighbouringTransfersDifferInColour) {
  // Tile 1 receives transfer 0 and then transfer 1, so they meet on its row.
  const auto svg = timeline_svg(phase, outcome, {0, 3});
  const auto fill_of = [&](const std::string& title) {
    const auto at = svg.rfind("fill=\"", svg.find(title));
    return svg.substr(at + 6, svg.find('"', at + 6) - at - 6);
  };
  EXPECT_NE(fill_of("<title>transfer 0: tile 1"), fill_of("<title>transfer 1: tile 1"));
}

TEST_F(Timeline, ACycleWindowDrawsOnlyTheBarsThatReachIt) {
  // Cycles 100 to 125: the receive windows of both transfers, no send.
  const auto svg = timeline_svg(phase, outcome, {0, 3}, CycleWindow{100, 125});
  EXPECT_EQ(count(svg, "<title>transfer"), 3U);
  EXPECT_EQ(count(svg, " sends, "), 0U);
  EXPECT_NE(svg.find("cycles 100 to 125"), std::string::npos);
  // The phase end at 150 lies outside the window: no end line is drawn.
  EXPECT_EQ(count(svg, "stroke-width=\"2\"/>"), 1U);  // the legend's sample only
}

TEST_F(Timeline, WidensWithTheCyclesDrawn) {
  const double whole = svg_width(timeline_svg(phase, outcome, {0, 3}));
  outcome.event_cycles = 5000;
  const double longer = svg_width(timeline_svg(phase, outcome, {0, 3}));
  outcome.event_cycles = 1000000;
  const double longest = svg_width(timeline_svg(phase, outcome, {0, 3}));
  EXPECT_GT(longer, whole);
  EXPECT_GE(longer - whole, (5000 - 150) * kPixelsPerCycle - kMinimumChartWidth);
  EXPECT_LE(longest, kMaximumChartWidth + 200);
}

TEST(CycleWindow, ParsesRanges) {
  const struct {
    const char* text;
    std::optional<CycleWindow> want;
    std::string error;
  } cases[] = {
      {"0-500", CycleWindow{0, 500}, ""},
      {"0x10-0x20", CycleWindow{16, 32}, ""},
      {"7-7", CycleWindow{7, 7}, ""},
      {"9-3", std::nullopt, "--cycles: the range \"9-3\" runs backwards"},
      {"500", std::nullopt, "--cycles: expected A-B, such as 0-500: \"500\""},
      {"a-5", std::nullopt, "--cycles: not a number: \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_cycle_window("--cycles", c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace vexil_exchange::tool
