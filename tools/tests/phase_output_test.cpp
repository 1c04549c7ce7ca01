// The phase command's outputs from a placed phase: the output file, the
// summary and the timeline, and the bound they are measured against.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/output.hpp"
#include "cli/phase.hpp"
#include "cli/phase_timeline.hpp"

namespace vexil_exchange::tool {
namespace {

// Two transfers: 0 sends 8 words to 1 and 2, then 3 sends 4 words to 1.
struct PlacedPhase : ::testing::Test {
  PhaseFile phase;
  PhaseOutcome outcome;
  void SetUp() override {
    phase.transfers.push_back({0, {1, 2}, 8, false, std::nullopt, 0x40000, {0x60000, 0x60000}});
    phase.transfers.push_back({3, {1}, 4, false, std::nullopt, 0x40000, {0x60020}});
    outcome.event_cycles = 150;
    outcome.tiles = {{0, 0, 120, {0x41800003, 0x43a00000}}, {1, 2, 150, {0x43a00000}}};
    outcome.transfers = {{0, {31, 39, 45, {{113, 121, 128}, {112, 120, 127}}, 128}},
                         {9, {40, 44, 50, {{122, 126, 150}}, 150}}};
    outcome.order = {1, 0};
    outcome.lower_bound = 120;
    outcome.lower_bound_reason = {LowerBoundTerm::IncomingPayloads, 1, {0, 1}};
    outcome.given_event_cycles = 180;
  }
};

// The transfers keep their file order and index; the placement order
// follows them.
TEST_F(PlacedPhase, OutputFileListsTilesAndTransferTimingsInFileOrder) {
  // Compared as exact text: key order, indentation, the eight-digit hex strings and the final
  // newline are all part of the format.
  EXPECT_EQ(phase_output_json(phase, outcome), R"({
  "event_cycles": 150,
  "tiles": [
    {
      "tile": 0,
      "physical": 0,
      "event_cycles": 120,
      "program": [
        "0x41800003",
        "0x43a00000"
      ]
    },
    {
      "tile": 1,
      "physical": 2,
      "event_cycles": 150,
      "program": [
        "0x43a00000"
      ]
    }
  ],
  "transfers": [
    {
      "index": 0,
      "offset": 0,
      "payload_start": 31,
      "payload_end": 39,
      "sender_horizon": 45,
      "horizon": 128,
      "receivers": [
        {
          "tile": 1,
          "payload_start": 113,
          "payload_end": 121,
          "horizon": 128
        },
        {
          "tile": 2,
          "payload_start": 112,
          "payload_end": 120,
          "horizon": 127
        }
      ]
    },
    {
      "index": 1,
      "offset": 9,
      "payload_start": 40,
      "payload_end": 44,
      "sender_horizon": 50,
      "horizon": 150,
      "receivers": [
        {
          "tile": 1,
          "payload_start": 122,
          "payload_end": 126,
          "horizon": 150
        }
      ]
    }
  ],
  "order": [
    1,
    0
  ]
}
)");
}

TEST_F(PlacedPhase, SummaryMeasuresThePhaseAgainstItsLowerBound) {
  auto summary = summarize_phase(phase, outcome, 0.25);
  const std::string lines =
      "transfers: 2\ntiles with programs: 2\nphase length: 150 cycles\n"
      "lower bound: 120 cycles (phase length / lower bound = 1.250)\n"
      "bound set by: the incoming payloads of tile 1, one at a time (2 receives)\ngiven order: 180 cycles\n"
      "ends with: tile 1, transfer 1 (from tile 3)\nplaced: 2 by the validated search, 0 by the unvalidated one\n"
      "program words: 3\n";
  // The wall time differs run to run: only --verbose and --json show it.
  EXPECT_EQ(render_summary(summary, false), lines);
  EXPECT_EQ(render_summary(summary, false, true), lines + "time: 0.250 s\n");
  EXPECT_EQ(render_summary(summary, true),
            R"({"transfers":2,"tiles_with_programs":2,"event_cycles":150,"lower_bound":120,)"
            R"("length_to_bound_ratio":1.25,"lower_bound_term":"incoming_payloads","lower_bound_tile":1,)"
            R"("lower_bound_transfers":[0,1],"given_event_cycles":180,"ending_tile":1,"ending_transfer":1,)"
            R"("validated_placements":2,"unvalidated_placements":0,"program_words":3,"seconds":0.25})"
            "\n");
  // The given order reports no second length.
  summary.given_event_cycles.reset();
  EXPECT_EQ(render_summary(summary, false).find("given order"), std::string::npos);
}

// The budget ran out when the first transfer in placement order went to the
// unvalidated search; with --deferred every transfer does, and no budget
// ran out.
TEST_F(PlacedPhase, SummaryTellsWhereTheValidationBudgetRanOut) {
  outcome.transfers[0].validated = false;  // placed second (order 1, 0)
  auto summary = summarize_phase(phase, outcome, 0);
  EXPECT_EQ(summary.validated, 1U);
  EXPECT_EQ(summary.unvalidated, 1U);
  // Following the order 1, 0: transfer 1 is validated, then transfer 0 is the first that is not.
  // So the index is 0 with 1 placed before it; a walk in file order would give 0 placed.
  EXPECT_EQ(summary.budget_spent_at_transfer, 0U);
  EXPECT_EQ(summary.budget_spent_after, 1U);
  EXPECT_NE(render_summary(summary, false).find(
                "placed: 1 by the validated search, 1 by the unvalidated one (validation budget spent after 1 "
                "placed, at transfer 0)\n"),
            std::string::npos);
  EXPECT_NE(render_summary(summary, true).find(R"("budget_spent_at_transfer":0,"budget_spent_after":1)"),
            std::string::npos);
  outcome.transfers[1].validated = false;
  // The last argument says the run was deferred. Without it, two unvalidated transfers would read
  // as a budget spent before the first placement.
  summary = summarize_phase(phase, outcome, 0, true);
  EXPECT_EQ(summary.unvalidated, 2U);
  EXPECT_FALSE(summary.budget_spent_at_transfer.has_value());
}

// A timeline of tile 1 and the tiles it receives from (0 and 3), in a
// cycle window: what falls outside it is not drawn.
TEST_F(PlacedPhase, TimelineWindowDrawsOnlyWhatFallsInside) {
  // Deliberately unsorted: the rows and the title keep the order given.
  const std::vector<std::uint16_t> tiles{1, 0, 3};
  const auto svg = timeline_svg(phase, outcome, tiles, CycleWindow{100, 130});
  EXPECT_NE(svg.find("tiles 1, 0, 3, cycles 100 to 130"), std::string::npos);
  // Tile 0's send (31..39) and tile 3's (40..44) fall outside the window.
  EXPECT_EQ(svg.find(" sends, "), std::string::npos);
  EXPECT_NE(svg.find("<title>transfer 0: tile 1 receives, cycles 113..121</title>"), std::string::npos);
  // Tile 2 receives in cycles 112 to 120, inside the window, so it is absent because it is not
  // among the tiles asked for, not because of the cut.
  EXPECT_EQ(svg.find("tile 2 receives"), std::string::npos);
}

// Several files: each failed file has its line on standard error, the good
// ones still compile and report, and the last line counts the failures.
TEST(RunPhase, SeveralFilesReportEveryErrorAndCompileTheOthers) {
  PhaseOptions options;
  // The good file stands between bad ones, so stopping at the first error would lose both its
  // output and the later messages.
  options.files = {std::string(VEXIL_CASES_DIR) + "/receiver_repeated.json",
                   std::string(VEXIL_CASES_DIR) + "/documented.json",
                   std::string(VEXIL_CASES_DIR) + "/send_address_unaligned.json",
                   std::string(VEXIL_CASES_DIR) + "/not-there.json"};
  options.deferred = true;
  options.jobs = "2";
  std::ostringstream out;
  std::ostringstream report;
  const auto result = run_phase(options, out, report);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, kExitBadInput);
  EXPECT_EQ(result.error().message, "3 of 4 phase files failed");
  const std::string cases = VEXIL_CASES_DIR;
  // The exact comparison also fixes the sequence of the messages to the order the files are named
  // in, even with more than one job.
  EXPECT_EQ(report.str(),
            "vexil-exchange: " + cases + "/receiver_repeated.json: transfer 1 (line 5): receivers[2]: 2 repeats "
            "receivers[0] (each receiver is named once)\n"
            "vexil-exchange: " + cases + "/send_address_unaligned.json: transfer 0 (line 4): send_address 0x40002: "
            "not an address a send can start from (a multiple of 4 below 0x100000)\n"
            "vexil-exchange: " + cases + "/not-there.json: cannot be read (No such file or directory)\n");
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with this text.
  EXPECT_EQ(out.str().rfind("file: " + cases + "/documented.json\ntransfers: ", 0), 0U) << out.str();
  // The search starts at 1 to pass over the heading at position 0; any further match would be
  // output for a failed file.
  EXPECT_EQ(out.str().find("file: ", 1), std::string::npos) << out.str();
}

// With --json standard output is one JSON document, the listings (each tile
// once, in the order named) inside it as data.
TEST(RunPhase, JsonListingsKeepOneDocument) {
  PhaseOptions options;
  options.files = {std::string(VEXIL_CASES_DIR) + "/documented.json"};
  options.deferred = true;
  options.order = "given";
  options.json = true;
  // A tile repeated across separate entries is dropped, giving 5, 2, 7. Within one entry a repeat
  // is an error, as the case "1,2,1" of the TileList test shows.
  options.listing_tiles = {"5", "2,7", "5"};
  std::ostringstream out;
  std::ostringstream report;
  ASSERT_TRUE(run_phase(options, out, report).has_value());
  EXPECT_EQ(report.str(), "");
  const auto document = nlohmann::json::parse(out.str());  // throws unless one document
  ASSERT_TRUE(document.is_object());
  // With `deferred` set no placement is validated, so this equals the number of transfers in the
  // file.
  EXPECT_EQ(document["unvalidated_placements"], 4);
  std::vector<int> listed;
  for (const auto& listing : document["listings"]) listed.push_back(listing["tile"].get<int>());
  EXPECT_EQ(listed, (std::vector<int>{5, 2, 7}));
  // Entry 1 is tile 2, the second in the merged list.
  const auto& first = document["listings"][1]["listing"]["instructions"][0];
  EXPECT_TRUE(first["mnemonic"].is_string());
  EXPECT_TRUE(first["operands"].is_object());
}

TEST(TileList, ParsesTilesRangesAndLists) {
  // Order is kept and ranges are spread out in place: "9,0x2,4-6" gives 9, 2, 4, 5, 6. A trailing
  // comma leaves an empty last item, which is refused as not a number.
  const struct {
    const char* text;
    ToolResult<std::vector<std::uint16_t>> want;
  } cases[] = {
      {"5", std::vector<std::uint16_t>{5}},
      {"9,0x2,4-6", std::vector<std::uint16_t>{9, 2, 4, 5, 6}},
      {"3-1", bad_input("--listing: the range \"3-1\" runs backwards")},
      {"1,2,1", bad_input("--listing: tile 1 named twice: \"1,2,1\"")},
      {"1,", bad_input("--listing: not a number: \"\"")},
      {"1472", bad_input("--listing: out of range (largest 1471): \"1472\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The last argument is the number of tiles, so the largest one accepted is 1472 - 1 = 1471.
    const auto got = parse_tile_list("--listing", c.text, 1472);
    // Stops the case when one side is a value and the other an error, as the branches below read
    // the same side of both.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message, c.want.error().message);
    }
  }
}

TEST_F(PlacedPhase, TimelineDrawsTheBarsOfTheTilesInRangeOnly) {
  // The range includes both ends and no window is given, so the whole phase is drawn. That makes
  // four bars: transfer 0 received by tiles 1 and 2, transfer 1 received by tile 1 and sent by
  // tile 3.
  const auto svg = timeline_svg(phase, outcome, {1, 3});
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    // Moving on by one character from each match makes the search end, and would count overlapping
    // matches too.
    for (auto at = svg.find(needle); at != std::string::npos; at = svg.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  // Tile 0's send is outside the range; 1 and 2 receive, 3 sends.
  EXPECT_EQ(count("<title>transfer"), 4U);
  EXPECT_EQ(count(" sends, "), 1U);
  EXPECT_EQ(count("<title>transfer 0: tile 1 receives, cycles 113..121</title>"), 1U);
  EXPECT_EQ(count("<title>transfer 1: tile 3 sends, cycles 40..44</title>"), 1U);
  EXPECT_EQ(count("<title>transfer 0: tile 0"), 0U);
  EXPECT_NE(svg.find(">cycle</text>"), std::string::npos);
}

TEST(TileRange, ParsesRangesOnTheBoard) {
  // Both ends are included, and a single number is a range of one tile: "7" gives 7 to 7. A
  // reversed range is quoted whole in its error, while a bad number is quoted alone, as in "1472"
  // from "0-1472".
  const struct {
    const char* text;
    ToolResult<TileRange> want;
  } cases[] = {
      {"0-63", TileRange{0, 63}},
      {"7", TileRange{7, 7}},
      {"0x10-0x1f", TileRange{16, 31}},
      {"5-4", bad_input("--tiles: the range \"5-4\" runs backwards")},
      {"0-1472", bad_input("--tiles: out of range (largest 1471): \"1472\"")},
      {"a-b", bad_input("--tiles: not a number: \"a\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_tile_range(c.text, 1472);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message, c.want.error().message);
    }
  }
}

TEST(WriteFiles, WritesEveryFileOrNone) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vexil-write-files-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string good = (dir / "a.json").string();
  ASSERT_TRUE(write_files({{good, "A"}, {(dir / "b.svg").string(), "B"}}).has_value());
  std::ifstream in(good);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "A");

  const std::string kept = (dir / "c.json").string();
  // The directory "missing" does not exist, so the second file cannot be created. The first could
  // be written, yet must not appear, neither under its own name nor as a ".partial" file.
  const auto failed = write_files({{kept, "C"}, {(dir / "missing" / "d.svg").string(), "D"}});
  // This check and the two after it do not return on failure, so the directory is still removed at
  // the end; there is no fixture here to do it.
  EXPECT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(kept + ".partial"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vexil_exchange::tool
