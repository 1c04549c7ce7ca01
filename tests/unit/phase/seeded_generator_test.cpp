// The seeded generator: its draws are the published splitmix64 sequence, so a
// seed gives the same phases everywhere, and its bounded draws stay in range.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange {
namespace {

TEST(SeededGenerator, DrawsTheReferenceSplitmix64Sequence) {
  // The reference implementation's first outputs for seed 1234567.
  constexpr std::uint64_t want[] = {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                    4593380528125082431ULL, 16408922859458223821ULL};
  SplitMix64 rng(1234567);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i], rng.next());
  }
}

TEST(SeededGenerator, BoundedDrawsCoverTheirRangeAndNothingElse) {
  const struct { const char* what; std::uint64_t low, high; } cases[] = {
      {"one value", 7, 7},
      {"two values", 0, 1},
      {"a small range off zero", 3, 9},
      {"a bound just above a power of two", 0, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitMix64 rng(0x72616E6765);
    std::set<std::uint64_t> seen;
    for (int draw = 0; draw < 1000; ++draw) {
      const std::uint64_t value = rng.between(c.low, c.high);
      ASSERT_LE(c.low, value);
      ASSERT_GE(c.high, value);
      seen.insert(value);
    }
    EXPECT_EQ(c.high - c.low + 1, seen.size());
  }
}

TEST(SeededGenerator, TheWholeRangeIsOneDraw) {
  SplitMix64 whole(99);
  SplitMix64 plain(99);
  EXPECT_EQ(plain.next(), whole.between(0, UINT64_MAX));
}

}  // namespace
}  // namespace vexil_exchange
