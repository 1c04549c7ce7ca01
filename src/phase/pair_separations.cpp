// How far apart two transfers that share tiles must start: the separations
// of their uses of each resource, the least gap they admit either way round,
// and the shortest length a pair allows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "detail/lower_bound.hpp"

namespace vexil_exchange::detail {
namespace {

constexpr std::int64_t kNeverSigned = std::numeric_limits<std::int64_t>::max();

// The separation that `later` going after `earlier`, or before it, asks for,
// as the smallest offset difference (later - earlier) when it goes after and
// the largest when it goes before.
[[nodiscard]] std::array<std::int64_t, 2> after_and_before(const TileUse& earlier, const TileUse& later) {
  std::int64_t after = signed_cycles(earlier.first_end) - signed_cycles(later.first_start);
  std::int64_t before = signed_cycles(earlier.first_start) - signed_cycles(later.first_end);
  if (earlier.second_end > earlier.second_start) {
    after = std::max(after, signed_cycles(earlier.second_end) - signed_cycles(later.second_start));
    before = std::min(before, signed_cycles(earlier.second_start) - signed_cycles(later.second_end));
  }
  return {after, before};
}

// The smallest length two transfers with spans `a_span` and `b_span` allow
// when their offsets differ by one of the differences every separation
// admits. The length for a difference d is the later end of the two, the
// earlier transfer at offset 0; it falls and then rises with d, so its
// smallest value over the admitted differences lies at an end of a gap
// between separations or where it is smallest overall.
[[nodiscard]] std::uint64_t separated_span(std::span<const Separation> separations, std::uint64_t a_span,
                                           std::uint64_t b_span) {
  const auto length = [&](std::int64_t d) {
    const std::uint64_t a_offset = d < 0 ? static_cast<std::uint64_t>(-d) : 0;
    const std::uint64_t b_offset = d > 0 ? static_cast<std::uint64_t>(d) : 0;
    return std::max(a_offset + a_span, b_offset + b_span);
  };
  const auto admitted = [&](std::int64_t d) {
    return std::ranges::all_of(separations, [d](const Separation& s) { return d <= s.b_first || d >= s.a_first; });
  };
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  const auto consider = [&](std::int64_t d) {
    if (admitted(d)) best = std::min(best, length(d));
  };
  consider(0);
  consider(signed_cycles(a_span) - signed_cycles(b_span));
  for (const Separation& s : separations) {
    consider(s.b_first);
    consider(s.a_first);
  }
  return best;
}

// The separation of two transfers' uses of one resource (a's transfer
// numbered below b's), when it excludes any offset difference: integer
// differences exclude nothing where the two ranges meet.
[[nodiscard]] std::optional<Separation> separation_of(const TileUse& a, const TileUse& b) {
  const auto [a_first, b_first] = after_and_before(a, b);
  if (b_first + 1 >= a_first) return std::nullopt;
  return Separation{a.transfer, b.transfer, b_first, a_first};
}

}  // namespace

Separations separations_of(const std::vector<std::vector<TileUse>>& uses, std::uint64_t at_least) {
  Separations found;
  for (const std::vector<TileUse>& tile : uses) {
    for (std::size_t x = 0; x < tile.size(); ++x) {
      for (std::size_t y = x + 1; y < tile.size(); ++y) {
        if (tile[x].transfer == tile[y].transfer || tile[x].span + tile[y].span <= at_least) continue;
        const bool x_first = tile[x].transfer < tile[y].transfer;
        const TileUse& a = x_first ? tile[x] : tile[y];
        const TileUse& b = x_first ? tile[y] : tile[x];
        if (const auto separation = separation_of(a, b)) found.list.push_back(*separation);
      }
    }
  }
  for (const std::vector<TileUse>& tile : uses) {
    for (const TileUse& use : tile) {
      if (found.spans.size() <= use.transfer) found.spans.resize(use.transfer + std::size_t{1}, 0);
      found.spans[use.transfer] = use.span;
    }
  }
  std::ranges::sort(found.list, {}, [](const Separation& s) { return std::pair{s.a, s.b}; });
  return found;
}

std::int64_t smallest_gap(std::span<const Separation> pair, bool b_later) {
  const auto admitted = [&](std::int64_t gap) {
    const std::int64_t d = b_later ? gap : -gap;
    return std::ranges::all_of(pair, [d](const Separation& s) { return d <= s.b_first || d >= s.a_first; });
  };
  std::int64_t best = kNeverSigned;
  if (admitted(0)) return 0;
  for (const Separation& s : pair) {
    const std::int64_t gap = b_later ? s.a_first : -s.b_first;
    if (gap > 0 && gap < best && admitted(gap)) best = gap;
  }
  return best;
}

TermSpan pair_span(const std::vector<std::vector<TileUse>>& uses, std::uint64_t at_least) {
  // Only pairs whose spans add up past `at_least` can raise it: placed one
  // right after the other, two transfers end by the sum of their spans.
  const Separations found = separations_of(uses, at_least);
  TermSpan term{at_least, {}, {}};
  for_each_pair(found.list, [&](std::span<const Separation> pair) {
    const std::uint32_t a = pair.front().a;
    const std::uint32_t b = pair.front().b;
    const std::uint64_t length = separated_span(pair, found.spans[a], found.spans[b]);
    if (length > term.cycles) term = {length, {a, b}, {}};
  });
  return term;
}

}  // namespace vexil_exchange::detail
