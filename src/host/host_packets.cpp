// Host packet headers: validation of tiles, size classes and window slots,
// and the two header words.
#include <cstdint>
#include <expected>

#include "detail/host_fields.hpp"
#include "vexil_exchange/host/host.hpp"

namespace vexil_exchange {
namespace {

using namespace detail;

// The base-2 logarithm of the class's unit in bytes, used both for the alignment mask and to turn
// bytes into units.
[[nodiscard]] constexpr unsigned unit_shift(HostPacketSize size) noexcept {
  switch (size) {
    case HostPacketSize::Short:
      return kShortUnitShift;
    case HostPacketSize::Long:
      return kLongUnitShift;
  }
  return kShortUnitShift;
}

// Whether `bytes` at `host_offset` meets the rules of `size`: the class's byte
// range, and offset and length whole multiples of its unit.
[[nodiscard]] constexpr bool fits_size_class(std::uint32_t host_offset, std::uint32_t bytes,
                                             HostPacketSize size) noexcept {
  // A shift of n gives a mask of n low one bits, so a shift of 3 would give 7 and a length of 12
  // would fail, since 12 & 7 is 4.
  const std::uint32_t unit_mask = (1u << unit_shift(size)) - 1;
  // Both values must be whole units because host_address_length shifts them right, which would
  // silently drop a remainder.
  if ((host_offset & unit_mask) != 0 || (bytes & unit_mask) != 0) return false;
  switch (size) {
    case HostPacketSize::Short:
      return bytes >= kShortMinBytes && bytes <= kShortMaxBytes;
    case HostPacketSize::Long:
      return bytes >= kLongMinBytes && bytes <= kLongMaxBytes;
  }
  // A size outside the two classes fits nothing, even though unit_shift falls back to the Short
  // unit for it.
  return false;
}

// The window slot of a host-to-tile data address: 32-byte aligned inside
// [0x50000, 0x54000).
[[nodiscard]] Result<std::uint32_t> exchange_window_slot(std::uint32_t tile_address) {
  // The lower bound is tested here so that the subtraction at the end cannot wrap below zero.
  if (tile_address < kExchangeWindowBase || tile_address % kExchangeSlotBytes != 0) {
    return std::unexpected(ExchangeError::host_packet());
  }
  if (tile_address >= kExchangeWindowEnd) return std::unexpected(ExchangeError::host_packet());
  // For example, 0x50040 lies 0x40 bytes into the window, which is slot 2. The window's 0x4000
  // bytes hold slots 0 to 511.
  return (tile_address - kExchangeWindowBase) >> kExchangeSlotShift;
}

// word0 opcode bits and route, and the complete word1, of a packet that
// carries data; shared by both directions.
[[nodiscard]] Result<HostPacketHeader> data_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                                   std::uint32_t bytes, std::uint32_t short_opcode,
                                                   std::uint32_t long_opcode) {
  // The size picked here already satisfies its class, so what host_address_length can still refuse
  // is an offset too large for its field.
  const auto size = host_packet_size(host_offset, bytes);
  if (!size) return std::unexpected(size.error());
  const auto address_length = host_address_length(host_offset, bytes, *size);
  if (!address_length) return std::unexpected(address_length.error());
  const std::uint32_t opcode = *size == HostPacketSize::Long ? long_opcode : short_opcode;
  return HostPacketHeader{opcode | host_route_word0(physical_tile),
                          host_route_word1(physical_tile) | *address_length};
}

}  // namespace

// Tile numbers are unsigned, so the upper bound is the whole check.
Result<void> validate_host_tile(std::uint16_t physical_tile) {
  if (physical_tile > kMaxHostTile) return std::unexpected(ExchangeError::host_packet());
  return {};
}

Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) {
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  // Tiles that differ only in bits outside the mask get the same multiplexer value.
  return kHostMuxBase + (physical_tile & kHostEndpointTileBits);
}

// Short is tried first, so a range that meets the rules of both classes becomes a Short packet.
Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes) {
  if (fits_size_class(host_offset, bytes, HostPacketSize::Short)) return HostPacketSize::Short;
  if (fits_size_class(host_offset, bytes, HostPacketSize::Long)) return HostPacketSize::Long;
  return std::unexpected(ExchangeError::host_packet());
}

Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes, HostPacketSize size) {
  // A range outside the class's rules would spill its unit count into the
  // offset field or read as a different length, so it is refused here too.
  if (!fits_size_class(host_offset, bytes, size)) return std::unexpected(ExchangeError::host_packet());
  const unsigned shift = unit_shift(size);
  const std::uint32_t units = bytes >> shift;
  // A Long packet of exactly kLongLengthWrapUnits units is written with length 0. Other lengths
  // are stored as their unit count.
  const std::uint32_t length =
      size == HostPacketSize::Long && units == kLongLengthWrapUnits ? 0 : units;
  // The shift is done in 64 bits so that the high bits of a large offset survive to be caught by
  // the range test. In 32 bits they would be lost and the header would name a wrong offset.
  const std::uint64_t value = (std::uint64_t{host_offset >> shift} << kHostOffsetShift) | length;
  if (value > kAddressLengthMax) return std::unexpected(ExchangeError::host_packet());
  return static_cast<std::uint32_t>(value);
}

// Splits the tile into its pair number and its member bit, which go to separate fields. Tile 5
// gives pair 2 and member 1.
std::uint32_t host_route_word0(std::uint16_t physical_tile) noexcept {
  const std::uint32_t tile = physical_tile;
  return ((tile >> 1) << kRouteTileHighShift) | ((tile & 1u) << kRouteTileLowShift);
}

// The second word repeats just the member bit; the pair number is carried by the first word.
std::uint32_t host_route_word1(std::uint16_t physical_tile) noexcept {
  const std::uint32_t tile = physical_tile;
  return (tile & 1u) << kRouteWord1TileShift;
}

Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile, std::uint32_t tile_address,
                                             std::uint32_t host_offset, std::uint32_t bytes) {
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  const auto slot = exchange_window_slot(tile_address);
  if (!slot) return std::unexpected(slot.error());
  auto header = data_packet(physical_tile, host_offset, bytes, kHostToTileShortOpcode, kHostToTileLongOpcode);
  if (!header) return std::unexpected(header.error());
  // The slot is added here, outside data_packet, because packets towards the host have no window
  // slot.
  header->word0 |= *slot;
  return header;
}

// No tile address is taken, because the header does not hold one: the target program names the
// payload's address in a separate send instruction.
Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                             std::uint32_t bytes) {
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  return data_packet(physical_tile, host_offset, bytes, kTileToHostShortOpcode, kTileToHostLongOpcode);
}

// Bypasses data_packet and its size classes: the second word holds the route bit alone, leaving
// offset and length at zero. The tile-to-host target program sends this packet last, after its
// data chunks.
Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile, std::uint32_t dummy_tile_address) {
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  const auto slot = exchange_window_slot(dummy_tile_address);
  if (!slot) return std::unexpected(slot.error());
  return HostPacketHeader{kHostToTileShortOpcode | host_route_word0(physical_tile) | *slot,
                          host_route_word1(physical_tile)};
}

}  // namespace vexil_exchange
