// Registered checks of tile numbering, transfer plans and plan addressing.
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/topology.hpp"

namespace vexil_exchange {
namespace {

TEST(lib, m420_mapping_is_a_permutation) {
  const Topology topology = Topology::m420();
  ASSERT_EQ(topology.tile_count(), 1472u);
  std::set<std::uint16_t> seen;
  for (std::uint16_t logical = 0; logical < 1472; ++logical) {
    const auto physical = topology.physical(logical);
    ASSERT_TRUE(physical.has_value()) << "logical " << logical;
    EXPECT_LT(*physical, 1472u) << "logical " << logical;
    seen.insert(*physical);
  }
  EXPECT_EQ(seen.size(), 1472u);
  EXPECT_EQ(topology.physical(46), Result<std::uint16_t>{1409});
}

}  // namespace
}  // namespace vexil_exchange
