/*
 * Checks the route arithmetic that plans are timed with: displacement, direction, arrival time at
 * the mux, and the limits on a transfer's word count. The route functions take physical tile
 * numbers, not logical ones, so the board-wide test gets its tiles from the table of the topology.
 * Fixed routes pin exact values, and the other route tests check relations between the functions.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

// The sign of the displacement picks the direction: 13 gives 1 and -41 gives 2. A negative mux
// time is a normal result, and a sender then has to wait at least that many cycles so that the
// receive does not fall before cycle 0.
TEST(RouteTiming, WorkedRoutes) {
  const struct { std::uint32_t source, destination; std::int32_t displacement, direction, mux; } cases[] = {
      {0, 53, 13, 1, -23},
      {32, 260, -41, 2, 49},
      {53, 63, -10, 2, -14},
      {1024, 0, 1, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.destination);
    EXPECT_EQ(route_displacement(c.source, c.destination), c.displacement);
    EXPECT_EQ(direction(c.source, c.destination), c.direction);
    EXPECT_EQ(time_to_mux(c.source, c.destination), c.mux);
  }
}

// Both ends of the valid range are accepted, and the error carries the refused count. UINT32_MAX
// would catch a check that adds to the count before comparing it.
TEST(RouteTiming, CountLimits) {
  const struct { std::uint32_t count; Result<void> want; } cases[] = {
      {0, std::unexpected(ExchangeError::count(0))},
      {1, {}},
      {kMaxTransferWords, {}},
      {kMaxTransferWords + 1, std::unexpected(ExchangeError::count(kMaxTransferWords + 1))},
      {UINT32_MAX, std::unexpected(ExchangeError::count(UINT32_MAX))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(validate_count(c.count), c.want);
  }
}

// Every route of the m420 board: the displacement never ties at 0 (so the
// direction is always decided by its sign), and a paired transfer's latency
// is the same for both tiles of the destination pair.
TEST(RouteTiming, EveryM420RouteHasADirectionAndSymmetricPairedTiming) {
  // With 1472 tiles this covers 2,166,784 routes, including each tile to itself. The assertions
  // stop at the first bad route instead of reporting every one.
  const Topology topology = Topology::m420();
  const std::vector<std::uint16_t>& tiles = topology.logical_to_physical();
  for (std::uint32_t source : tiles) {
    for (std::uint32_t destination : tiles) {
      const std::int32_t displacement = route_displacement(source, destination);
      ASSERT_NE(displacement, 0) << source << " -> " << destination;
      ASSERT_EQ(direction(source, destination), displacement < 0 ? 2 : 1) << source << " -> " << destination;
      ASSERT_EQ(paired_time_to_mux(source, destination), paired_time_to_mux(source, destination ^ 2u))
          << source << " -> " << destination;
    }
  }
}

TEST(RouteTiming, PairedTimeIsTheLaterArrivalOfThePair) {
  const struct { std::uint32_t source, destination; } cases[] = {{0, 53}, {32, 260}, {53, 63}, {1024, 0}, {7, 1471}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.destination);
    const std::int32_t a = time_to_mux(c.source, c.destination);
    // Flipping bit 1 gives the partner of a tile: 53 pairs with 55, and 63 with 61. The cases name
    // both lower and upper tiles, so the later arrival must win whichever one is passed.
    const std::int32_t b = time_to_mux(c.source, c.destination ^ 2u);
    EXPECT_EQ(paired_time_to_mux(c.source, c.destination), a > b ? a : b);
  }
}

}  // namespace
}  // namespace vexil_exchange
