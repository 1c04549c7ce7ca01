// Classes of transfers that could all run at once, which the list schedule
// can take one after another.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "detail/contention_classes.hpp"
#include "detail/phase_placement.hpp"
#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "support/random_phase.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using testing::board;

const std::uint16_t kTiles = static_cast<std::uint16_t>(board().tile_count());

// The first two transfers found in one class that share a source or a
// receiver, as "i and j on tile t"; empty when there are none.
std::string clash(std::span<const PhaseTransfer> transfers, const std::vector<std::uint32_t>& classes) {
  std::vector<std::vector<std::uint32_t>> on_tile(kTiles);
  for (std::uint32_t i = 0; i < transfers.size(); ++i) {
    std::vector<std::uint16_t> tiles(transfers[i].receivers.begin(), transfers[i].receivers.end());
    for (const std::uint16_t r : tiles) {
      for (const std::uint32_t j : on_tile[r]) {
        const bool receives = std::ranges::find(transfers[j].receivers, r) != transfers[j].receivers.end();
        if (receives && classes[i] == classes[j]) return std::to_string(j) + " and " + std::to_string(i) + " on tile " + std::to_string(r);
      }
    }
    for (const std::uint32_t j : on_tile[transfers[i].source]) {
      if (transfers[j].source == transfers[i].source && classes[i] == classes[j]) {
        return std::to_string(j) + " and " + std::to_string(i) + " from tile " + std::to_string(transfers[i].source);
      }
    }
    on_tile[transfers[i].source].push_back(i);
    for (const std::uint16_t r : tiles) on_tile[r].push_back(i);
  }
  return {};
}

// The most transfers that share one tile, as source or as receiver: no
// colouring has fewer classes.
std::uint32_t most_on_one_tile(std::span<const PhaseTransfer> transfers) {
  std::vector<std::uint32_t> sending(kTiles, 0);
  std::vector<std::uint32_t> receiving(kTiles, 0);
  for (const PhaseTransfer& transfer : transfers) {
    ++sending[transfer.source];
    for (const std::uint16_t r : transfer.receivers) ++receiving[r];
  }
  return std::max(std::ranges::max(sending), std::ranges::max(receiving));
}

// Every tile of the board's halo receives from its four neighbours, so four
// classes is the fewest; a greedy colouring needs five, and the search
// finds four (a tile's class can follow (position + 3 row) mod 8 / 2).
TEST(ContentionClasses, TheBoardHaloTakesTheFewestClasses) {
  GenerateOptions options;
  options.pattern = "halo";
  for (const std::uint32_t tiles : {92U, 1472U}) {
    options.tiles = tiles;
    const auto file = generate_phase(options);
    ASSERT_TRUE(file.has_value());
    const auto phase = detail::prepare_phase(board(), file->transfers, file->base_switches);
    ASSERT_TRUE(phase.has_value()) << phase.error();
    const std::vector<std::uint32_t> classes = detail::contention_classes(*phase, kTiles);
    EXPECT_EQ(clash(file->transfers, classes), "") << tiles << " tiles";
    EXPECT_EQ(detail::class_count(classes), 4U) << tiles << " tiles";
  }
}

// On crowded seeded phases, small enough for the search and too large for
// it, no class holds two transfers that share a tile, and the classes are
// numbered from 0 without a gap.
TEST(ContentionClasses, NoClassHoldsTwoTransfersThatShareATile) {
  SplitMix64 seeds(0x636c617373657321);
  for (int c = 0; c < 16; ++c) {
    const std::uint64_t seed = seeds.next();
    testing::RandomPhaseOptions drawn_options;
    drawn_options.fewest_tiles = 8;
    drawn_options.most_tiles = c % 4 == 3 ? 512 : 48;
    drawn_options.fewest_transfers = c % 4 == 3 ? detail::kClassReductionTransfers + 1 : 10;
    drawn_options.most_transfers = c % 4 == 3 ? detail::kClassReductionTransfers + 200 : 120;
    drawn_options.most_switches = 0;
    const testing::RandomPhase drawn = testing::random_phase(board(), seed, drawn_options);
    const auto phase = detail::prepare_phase(board(), drawn.transfers, drawn.switches);
    ASSERT_TRUE(phase.has_value()) << phase.error();
    const std::vector<std::uint32_t> classes = detail::contention_classes(*phase, kTiles);
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed << ", " << drawn.transfers.size()
                                      << " transfers");
    ASSERT_EQ(classes.size(), drawn.transfers.size());
    EXPECT_EQ(clash(drawn.transfers, classes), "");
    const std::uint32_t count = detail::class_count(classes);
    EXPECT_GE(count, most_on_one_tile(drawn.transfers));
    std::vector<bool> used(count, false);
    for (const std::uint32_t k : classes) used[k] = true;
    EXPECT_TRUE(std::ranges::all_of(used, [](bool u) { return u; }));
  }
}

}  // namespace
}  // namespace vexil_exchange
