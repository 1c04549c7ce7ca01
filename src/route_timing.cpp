/*
 * Turns pairs of tile numbers into a signed displacement, a direction code and a signed time,
 * using only arithmetic on their bit fields. The displacement is the base: the direction takes its
 * sign and the time adds its magnitude. No state is kept, so calls may come in any order.
 */
#include <cstdint>
#include <cstdlib>

#include "vexil_exchange/topology.hpp"

namespace vexil_exchange {

namespace {

// Bit fields of a physical tile number, as signed values for the timing sums.
// Each is masked to a few bits, so no sum below can overflow.
constexpr std::int32_t raw(std::uint32_t t) noexcept { return static_cast<std::int32_t>((t >> 2) & 15u); }
constexpr std::int32_t half(std::uint32_t t) noexcept { return raw(t) >> 3; }
// Columns 8 to 15 mirror onto 7 to 0: 8 gives 7 and 15 gives 0.
constexpr std::int32_t folded(std::uint32_t t) noexcept { return raw(t) <= 7 ? raw(t) : raw(t) ^ 15; }
constexpr std::int32_t lane(std::uint32_t t) noexcept { return static_cast<std::int32_t>(t & 3u); }
constexpr std::int32_t low(std::uint32_t t) noexcept { return static_cast<std::int32_t>((t >> 2) & 7u); }
constexpr std::int32_t row(std::uint32_t t) noexcept { return static_cast<std::int32_t>((t >> 6) & 31u); }
constexpr std::int32_t bit0(std::uint32_t t) noexcept { return static_cast<std::int32_t>(t & 1u); }

// Four times the column's distance from the nearer end of its row.
constexpr std::int32_t edge(std::uint32_t t) noexcept {
  return raw(t) <= 7 ? 4 * raw(t) : (4 * raw(t)) ^ 0x3C;
}

}  // namespace

Result<void> validate_count(std::uint32_t count) {
  // Zero is refused, while kMaxTransferWords itself still passes.
  if (count == 0 || count > kMaxTransferWords) return std::unexpected(ExchangeError::count(count));
  return {};
}

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept {
  const std::int32_t source_mux = folded(source) + (half(source) ^ bit0(source));
  const std::int32_t base = (folded(destination) - source_mux) * 6;
  const std::int32_t destination_lane = lane(destination);
  // The base is a multiple of 6 and the lane adds 1, 2, 4 or 5, so the result is never zero.
  // Source 1 to destination 0 gives (0 - 1) * 6 + 1 = -5.
  if (destination_lane <= 1) {
    return base + (half(destination) == destination_lane ? 1 : 5);
  }
  return base + (half(destination) == bit0(destination) ? 2 : 4);
}

std::int32_t direction(std::uint32_t source, std::uint32_t destination) noexcept {
  return route_displacement(source, destination) <= 0 ? 2 : 1;
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept {
  const std::int32_t displacement = route_displacement(source, destination);
  const std::int32_t source_edge = edge(source);
  const std::int32_t destination_edge = edge(destination);
  const std::int32_t local =
      static_cast<std::int32_t>(((source >> 2) & 8u) | ((source >> 3) & 3u));
  // Both terms built from the source's column bits 1 and 2 sum to 3, so this equals 8 *
  // half(source) + 3 - raw(destination).
  const std::int32_t crossing = local - raw(destination) + ((low(source) >> 1) ^ 3);
  const std::int32_t turn = half(source) == half(destination) ? low(source) + 1 : 16 - low(source);
  const std::int32_t group_delta = row(source) - row(destination);
  // The result can be negative: source 0 to destination 0 gives 3 + 0 + 1 - 0 + 0 + 1 - 34 = -29.
  return crossing + source_edge + turn - destination_edge + 2 * group_delta + std::abs(displacement) - 34;
}

std::int32_t paired_time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept {
  const std::int32_t local = time_to_mux(source, destination);
  // Flipping bit 1 keeps the row and column, so the two times differ only through the
  // displacement. Either tile of the pair gives the same maximum.
  const std::int32_t partner = time_to_mux(source, destination ^ 2u);
  return local > partner ? local : partner;
}

}  // namespace vexil_exchange
