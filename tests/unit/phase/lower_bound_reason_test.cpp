// What sets a phase's lower bound: each term named where it is the first to
// reach the bound, with its tile and transfers, the same from the bound
// alone and from a placement, and its line of text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/lower_bound_reason.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }
inline void PrintTo(const LowerBoundReason& reason, std::ostream* out) { *out << to_string(reason); }

namespace {

using testing::board;
using testing::ordinary;
using testing::paired;

std::vector<PhaseTransfer> generated(const char* pattern, std::uint32_t transfers, std::uint32_t tiles,
                                     std::uint32_t max_receivers, std::uint64_t seed) {
  GenerateOptions options;
  options.pattern = pattern;
  options.transfers = transfers;
  options.tiles = tiles;
  options.max_receivers = max_receivers;
  options.seed = seed;
  auto file = generate_phase(options);
  EXPECT_TRUE(file.has_value());
  return file ? file->transfers : std::vector<PhaseTransfer>{};
}

TEST(LowerBoundReason, NamesTheFirstTermThatReachesTheBound) {
  struct Case {
    const char* name;
    std::vector<PhaseTransfer> transfers;
    LowerBoundReason reason;
  };
  const Case cases[] = {
      {"one transfer", {ordinary(3, {4, 5}, 16)}, {LowerBoundTerm::Transfer, std::nullopt, {0}}},
      // Three sources store into tile 10, one payload at a time.
      {"three into one tile",
       {ordinary(1, {10}, 40), ordinary(2, {10}, 40), ordinary(3, {10}, 40)},
       {LowerBoundTerm::IncomingPayloads, 10, {0, 1, 2}}},
      // Tile 1 sends three payloads, one at a time; its third transfer
      // also goes to tile 10, which the others do not reach.
      {"one tile to three",
       {ordinary(1, {7}, 40), ordinary(1, {8}, 40), ordinary(1, {9, 10}, 40)},
       {LowerBoundTerm::OutgoingPath, 1, {0, 1, 2}}},
      // Two paired transfers that cross on 508 and 509 (see the bound's
      // own tests): no tile alone sees that one waits out the other.
      {"crossing pair",
       {paired(537, {508, 509}, 12), paired(469, {228, 229, 508, 509}, 16)},
       {LowerBoundTerm::Pair, std::nullopt, {0, 1}}},
      // Three transfers on one quad that exclude one another two by two,
      // each pair on a resource of its own; only the windows see it.
      {"triangle on a quad",
       {paired(1351, {1349, 1348}, 18), ordinary(1347, {1349}, 51), ordinary(1350, {1346, 1347}, 59)},
       {LowerBoundTerm::Windows, std::nullopt, {}}},
      // Generated paired phases: three paired transfers that no pair or
      // tile alone holds apart as long as all three in turn do.
      {"three paired transfers in turn",
       generated("paired", 3, 4, 1, 1),
       {LowerBoundTerm::Sequence, std::nullopt, {0, 1, 2}}},
      // Tile 2 receives transfers 0, 2 and 3, and each needs a gap behind
      // the one before on the tiles they share, beyond its payload.
      {"paired receives of one tile",
       generated("paired", 5, 4, 1, 3),
       {LowerBoundTerm::TileReceives, 2, {0, 2, 3}}},
      // Tile 12 sends transfer 2, and its partner 13's paired transfers 0
      // and 5 hold its outgoing path.
      {"paired sends of one tile",
       generated("paired", 8, 16, 4, 3),
       {LowerBoundTerm::TileOutgoing, 12, {0, 2, 5}}},
      // Two items from 963 to 960 and 961 are placed in two parts; the
      // paired sends hold the partner 962's path, and the reason names the
      // caller's transfers, not the parts.
      {"a transfer placed in two parts",
       {paired(963, {960, 961}, 2), paired(963, {960, 961}, 2), paired(963, {960, 961}, 2)},
       {LowerBoundTerm::OutgoingPath, 962, {0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto explained = explain_lower_bound(board(), c.transfers);
    ASSERT_TRUE(explained.has_value()) << explained.error();
    EXPECT_EQ(explained->reason, c.reason);
    const auto bound = phase_lower_bound(board(), c.transfers);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(explained->cycles, *bound);
    PlacementOptions options;
    options.allow_memory_overlap = true;  // only the timing matters here
    const auto placed = place_phase(board(), c.transfers, {}, options);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    EXPECT_EQ(placed->lower_bound, explained->cycles);
    EXPECT_EQ(placed->lower_bound_reason, explained->reason);
  }
}

TEST(LowerBoundReason, ReadsAsOneLine) {
  struct Case {
    LowerBoundReason reason;
    const char* line;
  };
  const Case cases[] = {
      {{}, "no transfers"},
      {{LowerBoundTerm::IncomingPayloads, 370, {4}}, "the incoming payloads of tile 370, one at a time (1 receive)"},
      {{LowerBoundTerm::OutgoingPath, 1, {0, 1, 2}},
       "the outgoing path of tile 1, one send or hold at a time (3 transfers)"},
      {{LowerBoundTerm::Pair, std::nullopt, {79, 139}}, "transfers 79 and 139, which share tiles"},
      {{LowerBoundTerm::ExcludingSet, std::nullopt, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}},
       "10 transfers that exclude one another two by two: 1, 2, 3, 5, 8, 13, 21, 34 and 2 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.reason), c.line);
}

}  // namespace
}  // namespace vexil_exchange
