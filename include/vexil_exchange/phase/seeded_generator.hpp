// The seeded generator behind generated phases and the optimised placement:
// splitmix64 with unbiased bounded integers, so that a seed gives the same
// draws with every standard library and on every platform.
#pragma once

#include <cassert>
#include <cstdint>

namespace vexil_exchange {

// A 64-bit state advanced by a fixed odd step, each draw the state passed
// through the splitmix64 finaliser. `SplitMix64(x).next()` is therefore a
// well-mixed 64-bit hash of x, which is how the tool and the tests derive a
// source word from its tile and address.
class SplitMix64 {
 public:
  explicit constexpr SplitMix64(std::uint64_t seed) noexcept : state_(seed) {}

  constexpr std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, bound), by rejection of the biased top of the range.
  constexpr std::uint64_t below(std::uint64_t bound) noexcept {
    assert(bound > 0 && "bound must be positive");
    const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
    for (;;) {
      const std::uint64_t r = next();
      if (r >= threshold) return r % bound;
    }
  }

  // Uniform in [low, high], both inclusive.
  constexpr std::uint64_t between(std::uint64_t low, std::uint64_t high) noexcept {
    assert(low <= high && "empty range");
    if (low == 0 && high == UINT64_MAX) return next();
    return low + below(high - low + 1);
  }

  // True with probability numerator / denominator.
  constexpr bool chance(std::uint64_t numerator, std::uint64_t denominator) noexcept {
    return below(denominator) < numerator;
  }

 private:
  std::uint64_t state_;
};

}  // namespace vexil_exchange
