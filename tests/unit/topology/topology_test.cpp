#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

TEST(Topology, M420MapsTheWorkedExamples) {
  const struct { std::uint16_t logical, physical; } cases[] = {
      {0, 0}, {1, 2}, {2, 64}, {45, 22 * 64 + 2}, {46, 1409}, {47, 1411}, {92, 4}, {1470, 61}, {1471, 63},
  };
  const Topology topology = Topology::m420();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(m420_logical_to_physical(c.logical), c.physical);
    EXPECT_EQ(topology.physical(c.logical), Result<std::uint16_t>{c.physical});
  }
}

TEST(Topology, TilePositionsReadRowColumnAndLane) {
  const struct {
    std::uint16_t physical;
    TilePosition want;
  } cases[] = {
      {0, {0, 0, 0}},      {1409, {22, 0, 1}}, {260, {4, 1, 0}},    {63, {0, 15, 3}},
      {32, {0, 8, 0}},     {2047, {31, 15, 3}}, {2048, {0, 0, 0}},  {0xFFFF, {31, 15, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physical);
    const TilePosition got = tile_position(c.physical);
    EXPECT_EQ(got.row, c.want.row);
    EXPECT_EQ(got.column, c.want.column);
    EXPECT_EQ(got.lane, c.want.lane);
  }
}

TEST(Topology, M420PairsShareTheirRowAndColumn) {
  for (std::uint16_t logical = 0; logical < 1472; logical += 2) {
    SCOPED_TRACE(logical);
    const TilePosition lower = tile_position(m420_logical_to_physical(logical));
    const TilePosition upper = tile_position(m420_logical_to_physical(static_cast<std::uint16_t>(logical + 1)));
    EXPECT_EQ(lower.row, upper.row);
    EXPECT_EQ(lower.column, upper.column);
    EXPECT_EQ(lower.lane ^ upper.lane, 2);
    EXPECT_LE(lower.row, 22);
  }
}

TEST(Topology, UnknownLogicalTilesAreTileErrors) {
  const Topology topology = Topology::m420();
  for (std::uint16_t logical : {std::uint16_t{1472}, std::uint16_t{1473}, std::uint16_t{UINT16_MAX}}) {
    SCOPED_TRACE(logical);
    EXPECT_EQ(topology.physical(logical), Result<std::uint16_t>{std::unexpected(ExchangeError::tile(logical))});
    EXPECT_EQ(topology.paired_logical(logical),
              Result<std::uint16_t>{std::unexpected(ExchangeError::tile(logical))});
  }
}

// The inverse table must answer exactly as a search of the table from index 0.
TEST(Topology, PairedLogicalMatchesASearchOfTheTable) {
  const Topology topology = Topology::m420();
  const auto& table = topology.logical_to_physical();
  for (std::uint16_t logical = 0; logical < table.size(); ++logical) {
    std::size_t found = 0;
    while (found < table.size() && table[found] != (table[logical] ^ 2u)) ++found;
    ASSERT_LT(found, table.size()) << "logical " << logical;
    ASSERT_EQ(topology.paired_logical(logical), Result<std::uint16_t>{static_cast<std::uint16_t>(found)})
        << "logical " << logical;
    EXPECT_EQ(found, logical ^ 1u) << "logical " << logical;
  }
}

TEST(Topology, TileWithoutAPartnerIsATileErrorNamingIt) {
  // Physical 1 has a partner (3) only in the first table; physical 8 never has one.
  const auto topology = Topology::from_table({5, 1, 8, 3});
  ASSERT_TRUE(topology.has_value());
  EXPECT_EQ(topology->paired_logical(1), Result<std::uint16_t>{3});
  EXPECT_EQ(topology->paired_logical(3), Result<std::uint16_t>{1});
  EXPECT_EQ(topology->paired_logical(2), Result<std::uint16_t>{std::unexpected(ExchangeError::tile(2))});
  // 5 ^ 2 = 7 lies beyond the largest physical number of the table.
  EXPECT_EQ(topology->paired_logical(0), Result<std::uint16_t>{std::unexpected(ExchangeError::tile(0))});
}

TEST(Topology, FromTableRejectsRepeatedAndOversizedTiles) {
  EXPECT_EQ(Topology::from_table({4, 7, 4}).error(), ExchangeError::duplicate_tile());
  EXPECT_EQ(Topology::from_table({4, 2048, 4}).error(), ExchangeError::tile(2048));
  EXPECT_TRUE(Topology::from_table({4, 2047}).has_value());
  EXPECT_EQ(Topology::from_table(std::vector<std::uint16_t>(65537, 0)).error(), ExchangeError::duplicate_tile());
  const auto empty = Topology::from_table({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->tile_count(), 0u);
  EXPECT_EQ(empty->physical(0), Result<std::uint16_t>{std::unexpected(ExchangeError::tile(0))});
  const auto copy = Topology::from_table(Topology::m420().logical_to_physical());
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(*copy == Topology::m420());
}

// A receiver selects its sender by the sender's physical number, or, in a
// paired transfer to the upper tile of a pair, by that number with bit 1
// flipped; a number whose selection reads as the neutral selection (0x640)
// would turn every receive from that tile into a teardown.
TEST(Topology, FromTableRefusesTilesWhoseSelectionReadsAsNeutral) {
  const struct { std::uint16_t physical; bool refused; } cases[] = {
      {0x63E, false}, {0x63F, false}, {0x640, true}, {0x641, false},
      {0x642, true},  {0x643, false}, {0x644, false}, {0x740, false},
  };
  const std::uint16_t added = 1472;  // the logical number the extra tile gets
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physical);
    std::vector<std::uint16_t> table = Topology::m420().logical_to_physical();
    table.push_back(c.physical);
    const auto topology = Topology::from_table(table);
    if (c.refused) {
      EXPECT_EQ(topology, Result<Topology>{std::unexpected(ExchangeError::tile(c.physical))});
      continue;
    }
    ASSERT_TRUE(topology.has_value()) << topology.error();
    // Every transfer from an accepted tile reads back with its own source
    // selection and one teardown per receiver.
    const std::uint16_t ordinary[] = {0, 46, 1471};
    const std::uint16_t paired[] = {2, 3, 46, 47, 1470, 1471};
    const auto plans = {topology->multicast(added, ordinary, 29, 0), topology->paired_multicast(added, paired, 29)};
    for (const auto& plan : plans) {
      ASSERT_TRUE(plan.has_value()) << plan.error();
      const auto prepared = prepare(*plan);
      EXPECT_TRUE(prepared.has_value()) << prepared.error();
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
