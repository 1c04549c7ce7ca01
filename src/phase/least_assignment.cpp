// The least assignment by shortest augmenting paths: rows join one at a
// time, each along the cheapest path of reduced costs from it to a free
// column, with row and column potentials that keep every reduced cost
// non-negative, so the assignment of the rows joined so far stays the least.
#include "detail/least_assignment.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace vexil_exchange::detail {

std::int64_t least_assignment(std::span<const std::int64_t> costs, std::size_t n) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;
  constexpr std::size_t kNone = 0;
  // Rows and columns are numbered from 1; column 0 holds the row that is
  // joining. row_of[column] is the row assigned to it (kNone when free).
  std::vector<std::int64_t> row_potential(n + 1, 0);
  std::vector<std::int64_t> column_potential(n + 1, 0);
  std::vector<std::size_t> row_of(n + 1, kNone);
  std::vector<std::size_t> came_from(n + 1, 0);
  std::vector<std::int64_t> reach(n + 1);
  std::vector<bool> visited(n + 1);
  for (std::size_t row = 1; row <= n; ++row) {
    row_of[0] = row;
    std::size_t column = 0;
    std::ranges::fill(reach, kFar);
    std::fill(visited.begin(), visited.end(), false);
    // Grow the tree of cheapest paths until it reaches a free column.
    do {
      visited[column] = true;
      const std::size_t from = row_of[column];
      std::int64_t step = kFar;
      std::size_t next = 0;
      for (std::size_t c = 1; c <= n; ++c) {
        if (visited[c]) continue;
        const std::int64_t reduced = costs[(from - 1) * n + (c - 1)] - row_potential[from] - column_potential[c];
        if (reduced < reach[c]) {
          reach[c] = reduced;
          came_from[c] = column;
        }
        if (reach[c] < step) {
          step = reach[c];
          next = c;
        }
      }
      for (std::size_t c = 0; c <= n; ++c) {
        if (visited[c]) {
          row_potential[row_of[c]] += step;
          column_potential[c] -= step;
        } else {
          reach[c] -= step;
        }
      }
      column = next;
    } while (row_of[column] != kNone);
    // Shift the assignments along the path back to the joining row.
    while (column != 0) {
      const std::size_t previous = came_from[column];
      row_of[column] = row_of[previous];
      column = previous;
    }
  }
  std::int64_t total = 0;
  for (std::size_t c = 1; c <= n; ++c) total += costs[(row_of[c] - 1) * n + (c - 1)];
  return total;
}

}  // namespace vexil_exchange::detail
