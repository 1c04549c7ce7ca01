#include <cstdint>
#include <cstdlib>

#include "detail/tile_fields.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

namespace {

// Bit fields of a physical tile number, as signed values for the timing sums.
// Each is masked to a few bits, so no sum below can overflow.
constexpr std::int32_t read(detail::Field field, std::uint32_t t) noexcept {
  return static_cast<std::int32_t>(field.extract(t));
}
constexpr std::int32_t raw(std::uint32_t t) noexcept { return read(detail::kTileColumn, t); }
constexpr std::int32_t half(std::uint32_t t) noexcept { return read(detail::kTileHalf, t); }
constexpr std::int32_t lane(std::uint32_t t) noexcept { return read(detail::kTileLane, t); }
constexpr std::int32_t low(std::uint32_t t) noexcept { return read(detail::kTileColumnInHalf, t); }
constexpr std::int32_t row(std::uint32_t t) noexcept { return read(detail::kTileRow, t); }
constexpr std::int32_t bit0(std::uint32_t t) noexcept { return read(detail::kTileLaneLow, t); }

// The column counted from the nearer end of its row: both halves count 0 to
// 7 outward in, so columns 0 and 15 both give 0.
constexpr std::int32_t kLastColumn = static_cast<std::int32_t>(detail::kTileColumn.max());
constexpr std::int32_t kLastColumnInHalf = static_cast<std::int32_t>(detail::kTileColumnInHalf.max());
constexpr std::int32_t folded(std::uint32_t t) noexcept {
  return raw(t) <= kLastColumnInHalf ? raw(t) : raw(t) ^ kLastColumn;
}

// Four times the column's distance from the nearer end of its row.
constexpr std::int32_t edge(std::uint32_t t) noexcept { return 4 * folded(t); }

}  // namespace

Result<void> validate_count(std::uint32_t count) {
  if (count == 0 || count > kMaxTransferWords) return std::unexpected(ExchangeError::count(count));
  return {};
}

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept {
  const std::int32_t source_mux = folded(source) + (half(source) ^ bit0(source));
  const std::int32_t base = (folded(destination) - source_mux) * 6;
  const std::int32_t destination_lane = lane(destination);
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
  const std::int32_t local = (half(source) << 3) | (low(source) >> 1);
  const std::int32_t crossing = local - raw(destination) + ((low(source) >> 1) ^ 3);
  const std::int32_t turn = half(source) == half(destination) ? low(source) + 1 : 16 - low(source);
  const std::int32_t group_delta = row(source) - row(destination);
  return crossing + source_edge + turn - destination_edge + 2 * group_delta + std::abs(displacement) - 34;
}

std::int32_t paired_time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept {
  const std::int32_t local = time_to_mux(source, destination);
  const std::int32_t partner = time_to_mux(source, detail::pair_partner(destination));
  return local > partner ? local : partner;
}

}  // namespace vexil_exchange
