// The output file of the phase command, read back: every tile program it
// lists validates against the schedule of a fresh build of the same phase.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexil_exchange/builder.hpp"
#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/phase.hpp"

namespace vexil_exchange::tool {
namespace {

std::uint32_t hex_word(const nlohmann::json& text) {
  return static_cast<std::uint32_t>(std::stoul(text.get<std::string>(), nullptr, 16));
}

class OutputFile : public ::testing::TestWithParam<const char*> {};

TEST_P(OutputFile, ProgramsValidateAgainstAFreshBuildOfThePhase) {
  const std::string path = std::string(VEXIL_EXAMPLES_DIR) + "/" + GetParam() + ".json";
  const Topology topology = Topology::m420();
  const auto phase = read_phase_file(path);
  ASSERT_TRUE(phase.has_value()) << phase.error().message;
  const auto planned = plan_phase_transfers(*phase, topology);
  ASSERT_TRUE(planned.has_value()) << planned.error().message;
  const auto outcome = place_phase(*phase, *planned, topology, false);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const auto output = nlohmann::json::parse(phase_output_json(*phase, *outcome));

  // The same transfers at the offsets the file reports, appended afresh.
  PhaseProgramBuilder fresh(topology.tile_count());
  const auto& transfers = output.at("transfers");
  ASSERT_EQ(transfers.size(), phase->transfers.size());
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    const auto& transfer = phase->transfers[i];
    const auto prepared = (*planned)[i].plan.prepare();
    ASSERT_TRUE(prepared.has_value());
    const auto timing = fresh.append_transfer_at(transfer.source, (*planned)[i].reserved, transfer.receivers,
                                                 *prepared, transfers[i].at("offset").get<std::uint32_t>(),
                                                 transfer.words);
    ASSERT_TRUE(timing.has_value()) << to_string(timing.error());
    EXPECT_EQ(timing->horizon, transfers[i].at("horizon").get<std::uint32_t>());
    for (const auto& base_switch : phase->base_switches) {
      if (base_switch.after_transfer != i) continue;
      ASSERT_TRUE(fresh.switch_outgoing_base(base_switch.tile, base_switch.register_number).has_value());
    }
  }
  const auto programs = fresh.finish();
  ASSERT_TRUE(programs.has_value()) << to_string(programs.error());
  EXPECT_EQ(output.at("event_cycles").get<std::uint32_t>(), programs->event_cycles);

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
    EXPECT_EQ(entry.at("event_cycles").get<std::uint32_t>(), schedule.event_cycles);
    ASSERT_TRUE(programs->programs.at(tile).has_value());
    EXPECT_EQ(words, *programs->programs.at(tile));
    const auto valid = validate_tile_program(tile, schedule, words);
    EXPECT_TRUE(valid.has_value()) << to_string(valid.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, OutputFile, ::testing::Values("halo", "broadcast", "paired"));

}  // namespace
}  // namespace vexil_exchange::tool
