// The least assignment against every assignment of small cost tables.
#include "detail/least_assignment.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange {
namespace {

std::int64_t every_assignment(const std::vector<std::int64_t>& costs, std::size_t n) {
  std::vector<std::size_t> column(n);
  std::iota(column.begin(), column.end(), std::size_t{0});
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  do {
    std::int64_t total = 0;
    for (std::size_t row = 0; row < n; ++row) total += costs[row * n + column[row]];
    least = std::min(least, total);
  } while (std::next_permutation(column.begin(), column.end()));
  return n == 0 ? 0 : least;
}

// Tables of 1 to 7 rows, some with the diagonal (and a few more costs)
// unassignable, as the lower bound's successor tables have it.
TEST(LeastAssignment, IsTheLeastOfEveryAssignment) {
  SplitMix64 rng(0x61737369676e2121);  // "assign!!"
  for (int c = 0; c < 400; ++c) {
    const std::size_t n = rng.between(1, 7);
    const bool diagonal = n > 1 && rng.chance(1, 2);
    std::vector<std::int64_t> costs(n * n);
    for (std::size_t row = 0; row < n; ++row) {
      for (std::size_t col = 0; col < n; ++col) {
        const bool unassignable = (diagonal && row == col) || (n > 2 && rng.chance(1, 10));
        costs[row * n + col] = unassignable ? detail::kUnassignable : static_cast<std::int64_t>(rng.below(200));
      }
    }
    SCOPED_TRACE(::testing::Message() << "case " << c << ", " << n << " rows");
    EXPECT_EQ(detail::least_assignment(costs, n), every_assignment(costs, n));
  }
  EXPECT_EQ(detail::least_assignment({}, 0), 0);
}

}  // namespace
}  // namespace vexil_exchange
