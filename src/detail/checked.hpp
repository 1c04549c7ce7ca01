// Checked 32-bit arithmetic on cycles, counts and addresses: a sum or product
// that leaves the 32-bit range becomes the Schedule error naming it.
#pragma once

#include <cstdint>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange::detail {

// `overflow_message` names a message ending in "overflow".
[[nodiscard]] inline Result<std::uint32_t> checked_add(std::uint32_t a, std::uint32_t b,
                                                       ScheduleMessage overflow_message) noexcept {
  std::uint32_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return schedule_error(overflow_message);
  return sum;
}

[[nodiscard]] inline Result<std::uint32_t> checked_sub(std::uint32_t a, std::uint32_t b,
                                                       ScheduleMessage overflow_message) noexcept {
  std::uint32_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return schedule_error(overflow_message);
  return difference;
}

[[nodiscard]] inline Result<std::uint32_t> checked_mul(std::uint32_t a, std::uint32_t b,
                                                       ScheduleMessage overflow_message) noexcept {
  std::uint32_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return schedule_error(overflow_message);
  return product;
}

}  // namespace vexil_exchange::detail
