// The least cost of assigning n rows to n columns one to one
// (least_assignment.cpp); the lower bound gives each transfer of a set a
// successor of its own with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexil_exchange::detail {

// A cost that no assignment takes while another exists: above any sum of
// n costs of cycles, and small enough that n of them do not overflow.
inline constexpr std::int64_t kUnassignable = std::int64_t{1} << 50;

// The least total of costs[row * n + column] over the assignments that give
// each of the n rows a column of its own (n² costs, each below
// kUnassignable or equal to it); about n³ steps. 0 for n = 0.
[[nodiscard]] std::int64_t least_assignment(std::span<const std::int64_t> costs, std::size_t n);

}  // namespace vexil_exchange::detail
