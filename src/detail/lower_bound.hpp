// The terms of the phase's lower bound: how long one serial resource of a
// tile (its incoming payloads, its source selections, or its outgoing path)
// needs at least to serve a set of uses, and how far apart transfers that
// share tiles must start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexil_exchange::detail {

// Cycles as a signed count, for differences of offsets.
[[nodiscard]] inline std::int64_t signed_cycles(std::uint64_t cycles) noexcept {
  return static_cast<std::int64_t>(cycles);
}

// One use of a serial resource by one transfer, relative to the transfer's
// offset: it can start no earlier than `head` (offsets are not negative),
// lasts `length` cycles, and the transfer goes on for `tail` cycles after it
// ends.
struct SerialUse {
  std::uint64_t head = 0;
  std::uint64_t length = 0;
  std::uint64_t tail = 0;
};

// The smallest latest end plus tail over `uses` when a use may be
// interrupted and resumed at will (Jackson's preemptive schedule). Serving
// them without interruption, as a tile does, cannot take less.
[[nodiscard]] std::uint64_t preemptive_span(std::vector<SerialUse> uses);

// Uses up to this many on one resource are also served exactly.
inline constexpr std::size_t kExactSerialUses = 12;

// The smallest latest end plus tail over `uses` served one after another
// without interruption, each no earlier than its head, when there are at
// most kExactSerialUses of them and that exceeds `at_least`; otherwise the
// larger of `at_least` and the preemptive value. Every result is a span
// that no placement of the uses beats (or `at_least`).
[[nodiscard]] std::uint64_t serial_span(std::vector<SerialUse> uses, std::uint64_t at_least);

// A term's length and what sets it: the transfers it weighs there, and for
// a term of one resource, the resource's index in the uses. A term that
// does not exceed `at_least` gives `at_least` with neither.
struct TermSpan {
  std::uint64_t cycles = 0;
  std::vector<std::uint32_t> transfers;
  std::optional<std::size_t> resource;
};

// Where one transfer uses one tile, relative to its offset, for the pair
// term: each interval [start, end) of the tile's resources it takes, and
// the transfer's whole span from its offset to its horizon.
struct TileUse {
  std::uint32_t transfer = 0;
  std::uint64_t span = 0;
  // A receive: the source selection and the payload. Receives on a tile
  // follow one another in the order they were placed, each selection and
  // payload after the previous one's, so both go in the same order.
  // An outgoing use (a send's payload, or a hold of a reserved tile) has
  // one interval; `second_start == second_end` then.
  std::uint64_t first_start = 0;
  std::uint64_t first_end = 0;
  std::uint64_t second_start = 0;
  std::uint64_t second_end = 0;
};

// Two transfers a and b (a < b) on one resource: with d = offset of b -
// offset of a, the resource allows d <= `b_first` (b's use ends before a's
// starts) or d >= `a_first` (a's ends before b's starts), nothing between.
struct Separation {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::int64_t b_first = 0;
  std::int64_t a_first = 0;
};

// The separations of every two transfers that share a resource in `uses`
// (one entry per resource), sorted by pair, and each transfer's span (by
// transfer). Pairs whose spans add up to no more than `at_least` are left out.
struct Separations {
  std::vector<Separation> list;
  std::vector<std::uint64_t> spans;
};

[[nodiscard]] Separations separations_of(const std::vector<std::vector<TileUse>>& uses, std::uint64_t at_least);

// The smallest difference d >= 0 that every separation of one pair admits
// (d = offset of b - offset of a when `b_later`, else offset of a - offset
// of b). Going after the other on every shared tile is always admitted.
[[nodiscard]] std::int64_t smallest_gap(std::span<const Separation> pair, bool b_later);

// Calls `each(pair)` with the separations of every pair in `sorted`, one
// pair at a time.
template <class Each>
void for_each_pair(std::span<const Separation> sorted, const Each& each) {
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t last = first + 1;
    while (last < sorted.size() && sorted[last].a == sorted[first].a && sorted[last].b == sorted[first].b) ++last;
    each(sorted.subspan(first, last - first));
    first = last;
  }
}

// The smallest phase length that any two transfers sharing a tile allow
// between them, over every pair of uses on one tile (`uses`, one vector per
// tile and resource), counted only where it can exceed `at_least`: the
// larger of that and `at_least`.
[[nodiscard]] TermSpan pair_span(const std::vector<std::vector<TileUse>>& uses, std::uint64_t at_least);

// Phases of at most this many transfers get the sequence term.
inline constexpr std::size_t kSequenceTransfers = 12;

// The transfers (numbered below `transfers`) in order of their offsets: each
// starts at least the smallest non-negative offset difference its pair with
// the one before admits (0 for transfers that share nothing), and the phase
// lasts until the last of their ends. The least such length over every
// order, or `at_least` when larger or the phase has more than
// kSequenceTransfers transfers.
[[nodiscard]] TermSpan sequence_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers,
                                     std::uint64_t at_least);

// Phases whose resources hold more pairs of uses than this, in all, skip
// the clique term: its work and its table of separations grow with them.
inline constexpr std::uint64_t kCliquePairs = std::uint64_t{1} << 18;

// Sets of transfers of at most this many members are also weighed with a
// successor of its own for each member (the clique and conflict terms); in
// the conflict term, within about kAssignedWork steps.
inline constexpr std::size_t kAssignedMembers = 256;
inline constexpr std::uint64_t kAssignedWork = std::uint64_t{1} << 26;

// The transfers that use one resource (one vector of `uses`) exclude one
// another two by two, so in order of their offsets each starts at least the
// smallest non-negative offset difference its pair with the one before
// admits on every resource the two share. Each transfer's least such
// difference to any other of them, summed over all of them, less that of
// the last (at most its own span short of the end), is a length no
// placement beats; so is, for at most kAssignedMembers of them, the least
// such sum when each transfer is followed by a different one or by the end.
// The largest over the resources, or `at_least` when larger or the uses
// hold more than kCliquePairs pairs.
[[nodiscard]] TermSpan clique_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers,
                                   std::uint64_t at_least);

// Phases of at most this many transfers get the conflict term, and it
// takes at most about kConflictWork steps (a member weighed against a
// transfer, or a step of an order of a set) in all, and its climbs about
// 2^24 more.
inline constexpr std::size_t kConflictTransfers = 2048;
inline constexpr std::uint64_t kConflictWork = std::uint64_t{1} << 26;

// The same reasoning holds for any set of transfers, sharing a resource or
// not: in order of their offsets each starts at least the smallest
// non-negative offset difference its pair with the one before admits (0
// when they share nothing). Sets of transfers that exclude one another
// across different tiles, such as wide multicasts that overlap two by two,
// are grown from each transfer by adding the transfer that raises the
// length most, and from the longest of those sets climb on by adding,
// removing or exchanging one transfer at a time while that lengthens them;
// a set of at most kSequenceTransfers members is also weighed in every
// order of its members, as sequence_span weighs a whole phase, and a larger
// one of at most kAssignedMembers with a successor of its own for each
// member, as clique_span weighs a resource.
// The largest such length, or `at_least` when larger, the
// phase has more than kConflictTransfers transfers, or its resources hold
// more than kCliquePairs pairs of uses.
[[nodiscard]] TermSpan conflict_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers,
                                     std::uint64_t at_least);

// Phases of at most this many transfers get the window term, and it takes
// at most about kWindowWork steps (a pair's separations weighed, or a task
// of a resource against another).
inline constexpr std::size_t kWindowTransfers = 2048;
inline constexpr std::uint64_t kWindowWork = std::uint64_t{1} << 25;

// For a length L, every transfer's offset lies in a window [0, L - span].
// Two transfers that share resources keep their offsets to the differences
// their separations admit, and the uses of one resource are served one at
// a time: each narrows the windows of the others, and a window that empties
// shows that no placement lasts at most L. Each half of a window is also
// tried alone and cut off when it empties another. The least length not so
// shown impossible, counting up from `at_least`; `at_least` when the phase
// has more than kWindowTransfers transfers.
[[nodiscard]] std::uint64_t window_span(const std::vector<std::vector<TileUse>>& uses, std::size_t transfers,
                                        std::uint64_t at_least);

}  // namespace vexil_exchange::detail
