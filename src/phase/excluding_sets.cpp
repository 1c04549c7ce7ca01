// Sets of transfers taken in turn: all those of one resource (the clique
// term), sets that exclude one another two by two across tiles (grown and
// climbed), and a short phase in every order (the sequence term).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "detail/least_assignment.hpp"
#include "detail/lower_bound.hpp"

namespace vexil_exchange::detail {
namespace {

constexpr std::int64_t kNeverSigned = std::numeric_limits<std::int64_t>::max();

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

}  // namespace vexil_exchange::detail
