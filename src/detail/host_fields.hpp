// Layout of host packet headers and the host endpoint numbering, shared by
// the packet builders and the host-side programs.
//
// word0, host to tile:  31..26 opcode | 26..16 tile >> 1 | 15 tile bit 0 | 9 = 1 | 8..0 window slot
// word0, tile to host:  31..26 opcode | 26..16 tile >> 1 | 15 tile bit 0
// word1:                31 tile bit 0 | 30..4 host offset >> shift | 3..0 length in units
#pragma once

#include <cstdint>

#include "detail/tile_fields.hpp"

namespace vexil_exchange::detail {

// Largest physical tile a header can route to.
inline constexpr std::uint16_t kMaxHostTile = 0xfff;

// Bits 0 and 2-5 of a physical tile (its column and lower lane bit): its
// endpoint in the row's host link. The host multiplexer value of a tile is
// kHostMuxBase plus these bits.
inline constexpr std::uint32_t kHostEndpointTileBits = kTileColumn.mask() | kTileLaneLow.mask();
inline constexpr std::uint32_t kHostMuxBase = 0x600;

// Route fields.
inline constexpr unsigned kRouteTileHighShift = 16;  // word0: tile >> 1
inline constexpr unsigned kRouteTileLowShift = 15;   // word0: tile bit 0
inline constexpr unsigned kRouteWord1TileShift = 31;  // word1: tile bit 0

// Opcodes of word0 by direction and size class.
inline constexpr std::uint32_t kHostToTileShortOpcode = 0xcc000200;
inline constexpr std::uint32_t kHostToTileLongOpcode = 0xec000200;
inline constexpr std::uint32_t kTileToHostShortOpcode = 0x80000000;
inline constexpr std::uint32_t kTileToHostLongOpcode = 0xa0000000;

// word1 offset and length fields; the two together must fit below bit 31.
inline constexpr unsigned kHostOffsetShift = 4;
inline constexpr std::uint64_t kAddressLengthMax = 0x7fffffff;

// The size classes: bytes per unit (as a shift), the accepted byte range and
// the number of units the 4-bit length field writes as 0.
inline constexpr unsigned kShortUnitShift = 2;
inline constexpr std::uint32_t kShortMinBytes = 4;
inline constexpr std::uint32_t kShortMaxBytes = 60;
inline constexpr unsigned kLongUnitShift = 6;
inline constexpr std::uint32_t kLongMinBytes = 64;
inline constexpr std::uint32_t kLongMaxBytes = 1024;
inline constexpr std::uint32_t kLongLengthWrapUnits = 16;

// The tile's exchange window for host-to-tile data: [base, end) in 32-byte slots.
inline constexpr std::uint32_t kExchangeWindowBase = 0x50000;
inline constexpr std::uint32_t kExchangeWindowEnd = 0x54000;
inline constexpr unsigned kExchangeSlotShift = 5;
inline constexpr std::uint32_t kExchangeSlotBytes = 1u << kExchangeSlotShift;

}  // namespace vexil_exchange::detail
