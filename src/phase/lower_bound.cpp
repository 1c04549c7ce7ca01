// The lower bound of a phase: no placement of its transfers can be shorter.
// Its terms: each transfer's own span; how long one serial resource of a
// tile needs at least to serve its uses, with and without interruptions;
// and how far apart transfers that share tiles must start: two of them, a
// short sequence, or all those of one resource in turn. The window term,
// which lets these act on one another, is in offset_windows.cpp.
#include "detail/lower_bound.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "detail/least_assignment.hpp"
#include "detail/phase_placement.hpp"
#include "vexil_exchange/schedule/receive.hpp"

namespace vexil_exchange::detail {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kNeverSigned = std::numeric_limits<std::int64_t>::max();

// Serves the uses without interruption, always starting, whenever the
// resource is free, the arrived use with the longest tail (Schrage's rule):
// a span that an uninterrupted schedule reaches, so the exact value is no
// larger.
[[nodiscard]] std::uint64_t longest_tail_first_span(std::vector<SerialUse> uses) {
  std::ranges::sort(uses, {}, &SerialUse::head);
  const auto by_tail = [](const SerialUse& a, const SerialUse& b) { return a.tail < b.tail; };
  std::priority_queue<SerialUse, std::vector<SerialUse>, decltype(by_tail)> arrived(by_tail);
  std::uint64_t clock = 0;
  std::uint64_t span = 0;
  std::size_t next = 0;
  while (next < uses.size() || !arrived.empty()) {
    if (arrived.empty()) clock = std::max(clock, uses[next].head);
    while (next < uses.size() && uses[next].head <= clock) arrived.push(uses[next++]);
    const SerialUse use = arrived.top();
    arrived.pop();
    clock += use.length;
    span = std::max(span, clock + use.tail);
  }
  return span;
}

// Whether the uses can all be served without interruption so that each
// ends, plus its tail, by `span`. By sets of uses served first: the earliest
// cycle at which a set can be done, every use of it within the span; a set
// done earlier never serves the rest worse.
[[nodiscard]] bool fits_within(const std::vector<SerialUse>& uses, std::uint64_t span,
                               std::vector<std::uint64_t>& done) {
  const std::size_t sets = std::size_t{1} << uses.size();
  done.assign(sets, kNever);
  done[0] = 0;
  for (std::size_t set = 0; set < sets; ++set) {
    if (done[set] == kNever) continue;
    for (std::size_t u = 0; u < uses.size(); ++u) {
      const std::size_t bit = std::size_t{1} << u;
      if ((set & bit) != 0) continue;
      const std::uint64_t end = std::max(done[set], uses[u].head) + uses[u].length;
      if (end + uses[u].tail > span) continue;
      done[set | bit] = std::min(done[set | bit], end);
    }
  }
  return done[sets - 1] != kNever;
}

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

namespace {

// The smallest difference d >= 0 that every separation of one pair admits
// (d = offset of b - offset of a when `b_later`, else offset of a - offset
// of b). Going after the other on every shared tile is always admitted.
[[nodiscard]] std::int64_t smallest_gap(std::span<const Separation> pair, bool b_later) {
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

}  // namespace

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

namespace {

// The length of any set of transfers: in order of their offsets, each
// member but the last starts at least its least gap to another member
// (`gap(i, j)`, the least j starts after i) before the next, and the last
// ends its span after its own offset.
template <class Gap>
[[nodiscard]] std::int64_t set_length(std::span<const std::uint32_t> members, std::span<const std::int64_t> spans,
                                      const Gap& gap) {
  if (members.size() == 1) return spans[members.front()];
  std::int64_t sum = 0;
  std::int64_t last = kNeverSigned;
  for (const std::uint32_t k : members) {
    std::int64_t least = kNeverSigned;
    for (const std::uint32_t other : members) {
      if (other != k) least = std::min(least, gap(k, other));
    }
    sum += least;
    last = std::min(last, spans[k] - least);
  }
  return sum + last;
}

// The length of a set of transfers when each member is followed by one of
// its own: in order of their offsets, each member but the last is followed
// by the next, at least their gap later, the last by the phase's end, its
// span later, and the first follows the phase's start. That gives every
// member a successor of its own (another member, or the end) and the start
// one member; the least such assignment, over all of them, costs no more
// than the order. It is never below set_length, whose members may all take
// the same successor. About (m + 1)^3 steps for m members.
template <class Gap>
[[nodiscard]] std::int64_t assigned_length(std::span<const std::uint32_t> members, std::span<const std::int64_t> spans,
                                           const Gap& gap) {
  const std::size_t m = members.size();
  const std::size_t n = m + 1;  // the members, then the phase's start and end
  std::vector<std::int64_t> costs(n * n, 0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) costs[i * n + j] = i == j ? kUnassignable : gap(members[i], members[j]);
    costs[i * n + m] = spans[members[i]];
  }
  costs[m * n + m] = kUnassignable;
  return least_assignment(costs, n);
}

// The steps of assigned_length for `members` members.
[[nodiscard]] std::uint64_t assigned_steps(std::size_t members) noexcept {
  const std::uint64_t n = members + 1;
  return n * n * n;
}

// True when the resources hold more than kCliquePairs pairs of uses.
[[nodiscard]] bool too_many_pairs(const std::vector<std::vector<TileUse>>& uses) noexcept {
  std::uint64_t pairs = 0;
  for (const std::vector<TileUse>& resource : uses) pairs += std::uint64_t{resource.size()} * resource.size();
  return pairs > kCliquePairs;
}

}  // namespace

TermSpan clique_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers, std::uint64_t at_least) {
  TermSpan term{at_least, {}, {}};
  if (too_many_pairs(uses)) return term;
  // Each pair's smallest gaps, either way round, over every resource the two
  // share: once per pair, sorted by pair.
  struct PairGaps {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint64_t b_after_a = 0;
    std::uint64_t a_after_b = 0;
  };
  const Separations found = separations_of(uses, 0);
  std::vector<PairGaps> gaps;
  for_each_pair(found.list, [&](std::span<const Separation> pair) {
    gaps.push_back({pair.front().a, pair.front().b, static_cast<std::uint64_t>(smallest_gap(pair, true)),
                    static_cast<std::uint64_t>(smallest_gap(pair, false))});
  });
  // The smallest gap from i to j starting after it (0 for a pair that
  // excludes nothing).
  const auto gap = [&](std::uint32_t i, std::uint32_t j) -> std::int64_t {
    const std::pair key{std::min(i, j), std::max(i, j)};
    const auto at = std::ranges::lower_bound(gaps, key, {}, [](const PairGaps& g) { return std::pair{g.a, g.b}; });
    if (at == gaps.end() || at->a != key.first || at->b != key.second) return 0;
    return signed_cycles(j == at->b ? at->b_after_a : at->a_after_b);
  };
  std::vector<std::int64_t> spans(transfers, 0);
  for (std::size_t k = 0; k < found.spans.size(); ++k) spans[k] = signed_cycles(found.spans[k]);
  std::vector<std::uint32_t> members;
  for (std::size_t r = 0; r < uses.size(); ++r) {
    members.clear();
    for (const TileUse& use : uses[r]) members.push_back(use.transfer);
    std::ranges::sort(members);
    members.erase(std::ranges::unique(members).begin(), members.end());
    if (members.size() < 2) continue;
    const std::int64_t length =
        members.size() <= kAssignedMembers ? assigned_length(members, spans, gap) : set_length(members, spans, gap);
    if (length > 0 && static_cast<std::uint64_t>(length) > term.cycles) {
      term = {static_cast<std::uint64_t>(length), members, r};
    }
  }
  return term;
}

namespace {

// A set of transfers in the making: its members, and each member's least
// gap to another member.
struct ExcludingSet {
  std::vector<std::uint32_t> members;
  std::vector<std::int64_t> least;  // by member
};

// Each transfer's span and, for every two transfers, the least the second
// starts after the first when it starts no earlier (0 when the two share
// nothing); by transfer, those it shares a resource with.
struct GapTable {
  std::size_t transfers = 0;
  std::vector<std::int64_t> spans;                    // by transfer
  std::vector<std::int64_t> gaps;                     // [i * transfers + j]
  std::vector<std::vector<std::uint32_t>> sharing;  // by transfer, ascending

  [[nodiscard]] std::int64_t operator()(std::uint32_t i, std::uint32_t j) const { return gaps[i * transfers + j]; }
};

[[nodiscard]] GapTable gap_table(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers) {
  const Separations found = separations_of(uses, 0);
  GapTable table{transfers, std::vector<std::int64_t>(transfers, 0), std::vector<std::int64_t>(transfers * transfers, 0),
                 std::vector<std::vector<std::uint32_t>>(transfers)};
  for (std::size_t k = 0; k < found.spans.size(); ++k) table.spans[k] = signed_cycles(found.spans[k]);
  for_each_pair(found.list, [&](std::span<const Separation> pair) {
    const std::uint32_t a = pair.front().a;
    const std::uint32_t b = pair.front().b;
    table.gaps[a * transfers + b] = smallest_gap(pair, true);
    table.gaps[b * transfers + a] = smallest_gap(pair, false);
    table.sharing[a].push_back(b);
    table.sharing[b].push_back(a);
  });
  for (std::vector<std::uint32_t>& others : table.sharing) std::ranges::sort(others);
  return table;
}

// The least length of `members` over every order of them, each starting
// its least gap after the one before and the last of their ends counted:
// rest[set][k] is the least length, from k's offset, of the members of
// `set` in an order that starts with k (a member of set): k's span, or the
// gap to the next plus what follows it. 2^m · m² steps for m members.
template <class Gap>
[[nodiscard]] std::int64_t least_sequence(std::span<const std::uint32_t> members, std::span<const std::int64_t> spans,
                                          const Gap& gap) {
  const std::size_t m = members.size();
  const std::size_t sets = std::size_t{1} << m;
  std::vector<std::vector<std::int64_t>> rest(sets, std::vector<std::int64_t>(m, kNeverSigned));
  for (std::size_t set = 1; set < sets; ++set) {
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t bit = std::size_t{1} << k;
      if ((set & bit) == 0) continue;
      const std::size_t others = set & ~bit;
      const std::int64_t span = spans[members[k]];
      if (others == 0) {
        rest[set][k] = span;
        continue;
      }
      for (std::size_t next = 0; next < m; ++next) {
        if ((others & (std::size_t{1} << next)) == 0) continue;
        rest[set][k] = std::min(rest[set][k], std::max(span, gap(members[k], members[next]) + rest[others][next]));
      }
    }
  }
  return *std::ranges::min_element(rest[sets - 1]);
}

// The length of the set grown from `seed`: the transfer added next is the
// one whose coming raises the length most (the members' least gaps may fall
// to it, and its own is its least gap to any member), until none does; on a
// tie the lowest numbered. A transfer that shares nothing with any member
// has no gap to one and cannot raise the length, so only those that share a
// resource with a member are weighed. `work` counts the members weighed.
// The length is set_length's, kept up to date one member at a time.
[[nodiscard]] std::int64_t grown_length(std::uint32_t seed, const GapTable& gap, std::uint64_t& work,
                                        std::vector<std::uint32_t>& members) {
  const std::span<const std::int64_t> spans = gap.spans;
  ExcludingSet set{{}, {}};
  std::vector<bool> in(spans.size(), false);
  std::vector<bool> weighed(spans.size(), false);
  std::vector<std::uint32_t> candidates;  // ascending
  const auto join = [&](std::uint32_t member, std::int64_t least) {
    set.members.push_back(member);
    set.least.push_back(least);
    in[member] = true;
    const std::size_t known = candidates.size();
    for (const std::uint32_t other : gap.sharing[member]) {
      if (weighed[other]) continue;
      weighed[other] = true;
      candidates.push_back(other);
    }
    std::ranges::inplace_merge(candidates, candidates.begin() + static_cast<std::ptrdiff_t>(known));
  };
  join(seed, kNeverSigned);
  std::int64_t length = spans[seed];
  for (;;) {
    std::int64_t best = length;
    std::uint32_t chosen = 0;
    for (const std::uint32_t j : candidates) {
      if (in[j]) continue;
      std::int64_t sum = 0;
      std::int64_t own = kNeverSigned;
      std::int64_t last = kNeverSigned;
      for (std::size_t m = 0; m < set.members.size(); ++m) {
        const std::uint32_t k = set.members[m];
        const std::int64_t least = std::min(set.least[m], gap(k, j));
        sum += least;
        last = std::min(last, spans[k] - least);
        own = std::min(own, gap(j, k));
      }
      work += set.members.size();
      const std::int64_t with_j = sum + own + std::min(last, spans[j] - own);
      if (with_j > best) {
        best = with_j;
        chosen = j;
      }
    }
    if (best == length) {
      members = std::move(set.members);
      return length;
    }
    std::int64_t own = kNeverSigned;
    for (std::size_t m = 0; m < set.members.size(); ++m) {
      set.least[m] = std::min(set.least[m], gap(set.members[m], chosen));
      own = std::min(own, gap(chosen, set.members[m]));
    }
    join(chosen, own);
    length = best;
  }
}

// Climbs from `members` to a longer set, one step at a time: the longest of
// the sets one transfer more (any that shares a resource with a member), one
// fewer, or one exchanged for another, while that is longer, the first such
// set on a tie. `work` counts the members weighed, up to `limit`.
[[nodiscard]] std::int64_t climbed_length(std::vector<std::uint32_t>& members, const GapTable& gap,
                                          std::uint64_t& work, std::uint64_t limit) {
  std::int64_t length = set_length(members, gap.spans, gap);
  std::vector<std::uint32_t> tried;
  std::vector<std::uint32_t> best;
  while (work < limit) {
    std::vector<std::uint32_t> candidates;
    for (const std::uint32_t k : members) candidates.insert(candidates.end(), gap.sharing[k].begin(), gap.sharing[k].end());
    std::ranges::sort(candidates);
    candidates.erase(std::ranges::unique(candidates).begin(), candidates.end());
    std::erase_if(candidates, [&](std::uint32_t c) { return std::ranges::find(members, c) != members.end(); });
    std::int64_t longest = length;
    best.clear();
    const auto weigh = [&] {
      work += tried.size() * tried.size();
      const std::int64_t with = set_length(tried, gap.spans, gap);
      if (with <= longest) return;
      longest = with;
      best = tried;
    };
    for (const std::uint32_t c : candidates) {
      tried = members;
      tried.push_back(c);
      weigh();
    }
    for (std::size_t m = 0; m < members.size() && members.size() > 1; ++m) {
      tried = members;
      tried.erase(tried.begin() + static_cast<std::ptrdiff_t>(m));
      weigh();
      for (const std::uint32_t c : candidates) {
        tried = members;
        tried[m] = c;
        weigh();
      }
    }
    if (best.empty()) break;
    members = std::move(best);
    length = longest;
  }
  return length;
}

// How many of the longest grown sets the conflict term climbs from, and the
// steps it spends on that, besides kConflictWork.
inline constexpr std::size_t kClimbedSets = 8;
inline constexpr std::uint64_t kClimbWork = std::uint64_t{1} << 24;

}  // namespace

TermSpan conflict_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers, std::uint64_t at_least) {
  TermSpan term{at_least, {}, {}};
  if (transfers < 3 || transfers > kConflictTransfers || too_many_pairs(uses)) return term;
  const GapTable gap = gap_table(uses, transfers);
  // A set of few members is weighed in every order of them too, once; a
  // larger one with a successor of its own for each member, within a budget
  // of its own.
  std::uint64_t work = 0;
  std::uint64_t assigned_work = 0;
  std::set<std::vector<std::uint32_t>> weighed;
  const auto weigh = [&](const std::vector<std::uint32_t>& sorted, std::int64_t length) {
    if (sorted.size() >= 2 && sorted.size() <= kSequenceTransfers && weighed.insert(sorted).second) {
      work += (std::uint64_t{1} << sorted.size()) * sorted.size() * sorted.size();
      length = std::max(length, least_sequence(sorted, gap.spans, gap));
    } else if (sorted.size() > kSequenceTransfers && sorted.size() <= kAssignedMembers &&
               assigned_work < kAssignedWork && weighed.insert(sorted).second) {
      assigned_work += assigned_steps(sorted.size());
      length = std::max(length, assigned_length(sorted, gap.spans, gap));
    }
    if (length > 0 && static_cast<std::uint64_t>(length) > term.cycles) {
      term = {static_cast<std::uint64_t>(length), sorted, {}};
    }
  };
  std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>> grown;
  std::vector<std::uint32_t> members;
  for (std::uint32_t seed = 0; seed < transfers && work < kConflictWork; ++seed) {
    const std::int64_t length = grown_length(seed, gap, work, members);
    std::ranges::sort(members);
    weigh(members, length);
    grown.emplace_back(length, members);
  }
  // The greedy growth stops at a set that no one transfer more lengthens;
  // from the longest sets, exchanges and removals climb on.
  std::ranges::sort(grown, std::greater<>{});
  grown.erase(std::ranges::unique(grown).begin(), grown.end());
  std::uint64_t climb_work = 0;
  for (std::size_t k = 0; k < grown.size() && k < kClimbedSets && climb_work < kClimbWork; ++k) {
    members = grown[k].second;
    const std::int64_t length = climbed_length(members, gap, climb_work, kClimbWork);
    std::ranges::sort(members);
    weigh(members, length);
  }
  return term;
}

TermSpan sequence_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers, std::uint64_t at_least) {
  if (transfers < 2 || transfers > kSequenceTransfers) return {at_least, {}, {}};
  const GapTable gap = gap_table(uses, transfers);
  std::vector<std::uint32_t> all(transfers);
  std::iota(all.begin(), all.end(), 0U);
  const auto length = static_cast<std::uint64_t>(least_sequence(all, gap.spans, gap));
  if (length <= at_least) return {at_least, {}, {}};
  return {length, std::move(all), {}};
}

std::uint64_t preemptive_span(std::vector<SerialUse> uses) {
  std::ranges::sort(uses, {}, &SerialUse::head);
  struct Running {
    std::uint64_t tail;
    std::uint64_t left;
    bool operator<(const Running& other) const noexcept { return tail < other.tail; }
  };
  std::priority_queue<Running> arrived;
  std::uint64_t clock = 0;
  std::uint64_t span = 0;
  std::size_t next = 0;
  while (next < uses.size() || !arrived.empty()) {
    if (arrived.empty()) clock = std::max(clock, uses[next].head);
    while (next < uses.size() && uses[next].head <= clock) {
      arrived.push({uses[next].tail, uses[next].length});
      ++next;
    }
    Running top = arrived.top();
    arrived.pop();
    const std::uint64_t arrival = next < uses.size() ? uses[next].head : kNever;
    if (clock + top.left <= arrival) {
      clock += top.left;
      span = std::max(span, clock + top.tail);
      continue;
    }
    top.left -= arrival - clock;
    clock = arrival;
    arrived.push(top);
  }
  return span;
}

std::uint64_t serial_span(std::vector<SerialUse> uses, std::uint64_t at_least) {
  // The exact value lies between the preemptive one and what the
  // longest-tail-first schedule reaches; it is searched only when it could
  // raise the span past `at_least`, and only for few uses.
  const std::uint64_t low = std::max(at_least, preemptive_span(uses));
  if (uses.size() < 2 || uses.size() > kExactSerialUses) return low;
  std::uint64_t high = longest_tail_first_span(uses);
  if (high <= low) return low;
  std::vector<std::uint64_t> done;
  // The smallest span in [low, high] the uses fit within; high always fits.
  std::uint64_t first = low;
  while (first < high) {
    const std::uint64_t middle = first + (high - first) / 2;
    if (fits_within(uses, middle, done)) {
      high = middle;
    } else {
      first = middle + 1;
    }
  }
  return high;
}

PhaseResult<ExplainedLowerBound> prepared_lower_bound(const PreparedPhase& phase) {
  // Per tile: incoming payloads, incoming source selections, outgoing
  // payloads. Each serves one transfer at a time on every tile.
  using Uses = std::vector<SerialUse>;
  std::vector<Uses> payloads;
  std::vector<Uses> sources;
  std::vector<Uses> sends;
  // Per tile, for the pair term: its receives, and its outgoing path.
  std::vector<std::vector<TileUse>> receiving;
  std::vector<std::vector<TileUse>> outgoing;
  const auto on_tile = []<class Use>(std::vector<std::vector<Use>>& uses, std::uint16_t tile) -> std::vector<Use>& {
    if (uses.size() <= tile) uses.resize(tile + std::size_t{1});
    return uses[tile];
  };
  // The bound so far and what set it: the term, the transfers it weighs (by
  // part index), or the resource of `shared` below whose transfers they are.
  std::uint64_t bound = 0;
  LowerBoundTerm term = LowerBoundTerm::None;
  std::vector<std::uint32_t> weighed;
  std::optional<std::size_t> resource;
  const auto raise = [&](TermSpan span, LowerBoundTerm by) {
    if (span.cycles <= bound) return;
    bound = span.cycles;
    term = by;
    weighed = std::move(span.transfers);
    resource = span.resource;
  };
  std::vector<ScheduledReceiverWindow> windows;
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const PhaseTransfer& transfer = phase.transfers[i];
    const PreparedTransfer& prepared = phase.prepared[i];
    const ScheduledPayloadTiming& sender = prepared.sender;
    // The transfer at offset 0: a receive's timing relative to its offset is
    // the same behind any previous receive; only the events it adds differ.
    windows.clear();
    std::uint64_t horizon = sender.horizon;
    for (std::size_t r = 0; r < transfer.receivers.size(); ++r) {
      auto window = scheduled_receive_window(prepared.receivers[r], 0, transfer.words, std::nullopt);
      if (!window) return std::unexpected(PhaseError{PhaseErrorSite::Transfer, i, window.error()});
      horizon = std::max<std::uint64_t>(horizon, window->horizon);
      windows.push_back(std::move(*window));
    }
    const auto index = static_cast<std::uint32_t>(i);
    raise({horizon, {index}, {}}, LowerBoundTerm::Transfer);
    on_tile(sends, transfer.source)
        .push_back({sender.payload_start, sender.payload_end - sender.payload_start, horizon - sender.payload_end});
    on_tile(outgoing, transfer.source).push_back({index, horizon, sender.payload_start, sender.payload_end, 0, 0});
    // A reserved tile's outgoing path is held from the offset to the
    // sender's horizon, apart from its own sends and other holds.
    for (const std::uint16_t held : (*phase.planned)[i].reserved) {
      on_tile(sends, held).push_back({0, sender.horizon, horizon - sender.horizon});
      on_tile(outgoing, held).push_back({index, horizon, 0, sender.horizon, 0, 0});
    }
    for (std::size_t r = 0; r < windows.size(); ++r) {
      const ScheduledReceiverWindow& window = windows[r];
      const std::uint16_t tile = transfer.receivers[r];
      on_tile(payloads, tile)
          .push_back({window.payload_start, window.payload_end - window.payload_start, horizon - window.payload_end});
      on_tile(sources, tile)
          .push_back({window.source_start, window.source_end - window.source_start, horizon - window.source_end});
      on_tile(receiving, tile)
          .push_back({index, horizon, window.source_start, window.source_end, window.payload_start, window.payload_end});
    }
  }
  // Interruptible service first, which is cheap; then uninterrupted service
  // where it can still raise the bound (few uses, of which the bound so far
  // is what lets most resources skip it); then the pairs of transfers. A
  // tile's receives are resource `tile` of `shared` below, its outgoing path
  // resource `receiving.size() + tile`.
  const std::size_t receiving_count = receiving.size();
  const std::array<std::pair<std::vector<Uses>*, LowerBoundTerm>, 3> serial{{
      {&payloads, LowerBoundTerm::IncomingPayloads},
      {&sources, LowerBoundTerm::SourceSelections},
      {&sends, LowerBoundTerm::OutgoingPath},
  }};
  const auto of_tile = [&](LowerBoundTerm by, std::size_t tile) {
    return by == LowerBoundTerm::OutgoingPath ? receiving_count + tile : tile;
  };
  for (const auto& [uses, by] : serial) {
    for (std::size_t tile = 0; tile < uses->size(); ++tile) {
      raise({preemptive_span((*uses)[tile]), {}, of_tile(by, tile)}, by);
    }
  }
  for (const auto& [uses, by] : serial) {
    for (std::size_t tile = 0; tile < uses->size(); ++tile) {
      raise({serial_span(std::move((*uses)[tile]), bound), {}, of_tile(by, tile)}, by);
    }
  }
  // Every shared tile's receives and outgoing path at once: a pair's offset
  // difference must suit all of them.
  std::vector<std::vector<TileUse>> shared = std::move(receiving);
  shared.insert(shared.end(), std::make_move_iterator(outgoing.begin()), std::make_move_iterator(outgoing.end()));
  const std::size_t transfers = phase.transfers.size();
  raise(pair_span(shared, bound), LowerBoundTerm::Pair);
  raise(sequence_span(shared, transfers, bound), LowerBoundTerm::Sequence);
  TermSpan clique = clique_span(shared, transfers, bound);
  const bool receives = clique.resource && *clique.resource < receiving_count;
  raise(std::move(clique), receives ? LowerBoundTerm::TileReceives : LowerBoundTerm::TileOutgoing);
  raise(conflict_span(shared, transfers, bound), LowerBoundTerm::ExcludingSet);
  raise({window_span(shared, transfers, bound), {}, {}}, LowerBoundTerm::Windows);

  ExplainedLowerBound explained;
  explained.cycles =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
  explained.reason.term = term;
  if (resource) {
    const bool outgoing_path = *resource >= receiving_count;
    explained.reason.tile = static_cast<std::uint16_t>(outgoing_path ? *resource - receiving_count : *resource);
    weighed.clear();
    for (const TileUse& use : shared[*resource]) weighed.push_back(use.transfer);
  }
  for (std::uint32_t& k : weighed) k = static_cast<std::uint32_t>(phase.input_index(k));
  std::ranges::sort(weighed);
  weighed.erase(std::ranges::unique(weighed).begin(), weighed.end());
  explained.reason.transfers = std::move(weighed);
  return explained;
}

}  // namespace vexil_exchange::detail
