// The search of a phase's transfer orders, each placed as the given order
// places (order_search.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {

// An order search's budget that never runs out.
inline constexpr std::uint64_t kEveryOrder = std::numeric_limits<std::uint64_t>::max();

// The orders of a phase, placed as the given order places (each
// transfer appended at its earliest offset, validated unless `deferred`),
// searched depth first, at each step the transfer that can start earliest
// by the timing rules first. A partial order is dropped once it lasts as
// long as the best complete one, or as `below` before one is found: by its
// tiles' horizons, or by a tile's last payload and the words still to come
// to it (receives only append here, one payload behind the other). The
// search ends at the bound, or once it has tried transfers on `budget` tiles
// in all, each transfer counting its source, receivers and reserved tiles,
// so that wide transfers spend it faster (kEveryOrder: never). A search
// within a budget goes by discrepancy: an order's discrepancy is how far
// down the ready transfers each of its steps chose, summed, and the orders
// of discrepancy at most 0, then 1, then 2 and so on are searched in turn,
// so the budget goes to orders that stray little from the earliest start
// everywhere rather than to every order under the first few steps. The
// best order found, or none. It runs on the phase's own tiles, renamed
// onto 0 to k - 1; nothing is searched when `below` is already the bound:
// no order is shorter.
[[nodiscard]] std::optional<OrderCandidate> searched_order(
    const PreparedPhase& phase, std::uint16_t tile_count, std::uint32_t bound, bool deferred, std::uint64_t budget,
    const std::atomic<bool>& settled, std::uint32_t below = std::numeric_limits<std::uint32_t>::max());

}  // namespace vexil_exchange::detail
