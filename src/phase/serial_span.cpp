// How long one serial resource of a tile needs at least to serve its uses:
// interrupted at will (Jackson's preemptive schedule), and for few uses
// exactly, served one after another without interruption.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <queue>
#include <vector>

#include "detail/lower_bound.hpp"

namespace vexil_exchange::detail {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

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

}  // namespace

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

}  // namespace vexil_exchange::detail
