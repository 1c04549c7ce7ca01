// The output file of the phase command, read back: every tile program it
// lists validates against the schedule of a fresh build of the same phase,
// its transfers appended in the placement order the file reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "cli/phase.hpp"

namespace vexil_exchange::tool {
namespace {

// Compiles each example phase, parses the JSON produced for it, then rebuilds the phase with
// PhaseProgramBuilder and compares the two. The JSON supplies the placement order and the offsets;
// plans and prepared transfers are made again from the phase file, so horizons, event cycles and
// program words are computed a second time. All transfers have to be appended, in the reported
// order, before finish yields the programs. The builder's tile states then serve as the schedules
// that the parsed words are validated against.
std::uint32_t hex_word(const nlohmann::json& text) {
  return static_cast<std::uint32_t>(std::stoul(text.get<std::string>(), nullptr, 16));
}

// `name` is the file name without ".json" in the examples directory, `order` the text the command
// takes as its order option.
struct Example {
  const char* name;
  const char* order;
};

class OutputFile : public ::testing::TestWithParam<Example> {};

TEST_P(OutputFile, ProgramsValidateAgainstAFreshBuildOfThePhase) {
  const std::string path = std::string(VEXIL_EXAMPLES_DIR) + "/" + GetParam().name + ".json";
  const Topology topology = Topology::m420();
  const auto phase = read_phase_file(path);
  ASSERT_TRUE(phase.has_value()) << phase.error().message;
  PhaseOptions command;
  command.order = GetParam().order;
  const auto options = placement_options(command, *phase);
  ASSERT_TRUE(options.has_value()) << options.error().message;
  const auto outcome = compile_phase(*phase, topology, *options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const auto output = nlohmann::json::parse(phase_output_json(*phase, *outcome));

  // The same transfers at the offsets the file reports, appended afresh in
  // the order it reports, receives into gaps where the optimised order put
  // them. The examples hold no base switches.
  ASSERT_TRUE(phase->base_switches.empty());
  auto fresh = PhaseProgramBuilder(topology.tile_count()).with_receive_gaps(true);
  const auto& transfers = output.at("transfers");
  ASSERT_EQ(transfers.size(), phase->transfers.size());
  const auto order = output.at("order").get<std::vector<std::size_t>>();
  ASSERT_EQ(order.size(), phase->transfers.size());
  for (const std::size_t i : order) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    ASSERT_LT(i, transfers.size());
    // Records are found by file index, not by position in the order: with an order of 1, 0 the
    // first pass reads transfers[1].
    EXPECT_EQ(transfers[i].at("index").get<std::size_t>(), i);
    const auto& transfer = phase->transfers[i];
    const auto planned = plan_phase_transfer(topology, transfer);
    ASSERT_TRUE(planned.has_value());
    const auto prepared = prepare(planned->plan, transfer.source, transfer.receivers);
    ASSERT_TRUE(prepared.has_value());
    // The reserved tiles come from the plan, not from the field of the phase file. The offset is
    // taken as reported, so a placement that does not fit the builder's state so far is an error
    // here.
    const auto timing = fresh.append_transfer_at(transfer.source, planned->reserved, transfer.receivers, *prepared,
                                                 transfers[i].at("offset").get<std::uint32_t>(), transfer.words);
    ASSERT_TRUE(timing.has_value()) << to_string(timing.error());
    EXPECT_EQ(timing->horizon, transfers[i].at("horizon").get<std::uint32_t>());
  }
  const auto programs = fresh.finish();
  ASSERT_TRUE(programs.has_value()) << to_string(programs.error());
  EXPECT_EQ(output.at("event_cycles").get<std::uint32_t>(), programs->event_cycles);

  // `programs` is indexed by tile and holds an empty optional where a tile has no program; the
  // output lists just the tiles that have one.
  std::size_t tiles_with_programs = 0;
  for (const auto& program : programs->programs) tiles_with_programs += program.has_value() ? 1 : 0;
  const auto& tiles = output.at("tiles");
  EXPECT_EQ(tiles.size(), tiles_with_programs);
  for (const auto& entry : tiles) {
    const auto tile = entry.at("tile").get<std::uint16_t>();
    SCOPED_TRACE(::testing::Message() << "tile " << tile);
    std::vector<std::uint32_t> words;
    for (const auto& word : entry.at("program")) words.push_back(hex_word(word));
    const auto& schedule = fresh.tile_states().at(tile);
    EXPECT_EQ(entry.at("event_cycles").get<std::uint32_t>(), schedule.event_cycles());
    // Has to hold before the next line dereferences the optional.
    ASSERT_TRUE(programs->programs.at(tile).has_value());
    EXPECT_EQ(words, *programs->programs.at(tile));
    // Validates the words parsed from the hex text, not the builder's own, so the written form is
    // covered too.
    const auto valid = validate_tile_program(tile, schedule, words);
    EXPECT_TRUE(valid.has_value()) << to_string(valid.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, OutputFile,
                         ::testing::Values(Example{"halo", "given"}, Example{"broadcast", "given"},
                                           Example{"paired", "given"}, Example{"halo", "optimised"},
                                           Example{"broadcast", "optimised"}, Example{"paired", "optimised"},
                                           Example{"random-256", "optimised"}),
                         [](const auto& param_info) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and needs them unique. The order tells the two "halo" runs apart, and
                           // "random-256" becomes "random_256_optimised".
                           std::string name = std::string(param_info.param.name) + "_" + param_info.param.order;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vexil_exchange::tool
