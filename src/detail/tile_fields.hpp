// Layout of a physical tile number: where the tile sits on the chip. Route
// timing, the planners, the host programs and the tile map all read tiles
// through these names; no tile-layout literal lives anywhere else.
//
//   10..6 row | 5..2 column (5 = which half of the row) | 1..0 lane
//
// The two tiles of a pair differ only in bit 1 (the upper lane bit).
#pragma once

#include <cstdint>

#include "detail/word_fields.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::detail {

inline constexpr Field kTileRow{6, 5};
inline constexpr Field kTileColumn{2, 4};
inline constexpr Field kTileLane{0, 2};
// Column bit 3: columns 0-7 form the row's first half, 8-15 its second.
inline constexpr Field kTileHalf{5, 1};
// The column within its half of the row, not folded (columns 0-7 and 8-15 alike).
inline constexpr Field kTileColumnInHalf{2, 3};
// Lane bit 0, the lower bit of the lane.
inline constexpr Field kTileLaneLow{0, 1};
// Lane bit 1: which tile of its pair a tile is.
inline constexpr Field kTilePairMember{1, 1};
inline constexpr std::uint32_t kPairBit = kTilePairMember.mask();

// Positions per row: physical number / kTilesPerRow counts rows, also for
// numbers beyond the row field (host tiles go up to 12 bits).
inline constexpr std::uint32_t kTilesPerRow = std::uint32_t{1} << kTileRow.shift;

// The row of `physical`, counted from bit 6 up without masking.
[[nodiscard]] constexpr std::uint32_t row_index(std::uint32_t physical) noexcept { return physical / kTilesPerRow; }

// A receiving tile's controls follow two cycles later for every row it lies
// below row 0.
inline constexpr std::uint32_t kReceivePhaseCyclesPerRow = 2;
[[nodiscard]] constexpr std::uint32_t receiver_phase(std::uint32_t physical) noexcept {
  return kReceivePhaseCyclesPerRow * row_index(physical);
}

// A receive's first data control follows its source selection by this many
// cycles plus the receiver's receive phase: an ordinary receive's pointer
// write ends a cycle later, a paired receive's format starts then.
inline constexpr std::uint32_t kReceiveLead = 51;

// The physical number of the other tile of `physical`'s pair.
[[nodiscard]] constexpr std::uint32_t pair_partner(std::uint32_t physical) noexcept { return physical ^ kPairBit; }

static_assert(kTileRow.shift == kTileColumn.shift + kTileColumn.width &&
              kTileColumn.shift == kTileLane.shift + kTileLane.width && kTileLane.shift == 0);
static_assert(kTileHalf.shift == kTileColumn.shift + kTileColumn.width - 1 &&
              kTileColumnInHalf.shift == kTileColumn.shift && kTileColumnInHalf.width + 1 == kTileColumn.width);
static_assert(kPhysicalTileLimit == std::uint32_t{1} << (kTileRow.shift + kTileRow.width));
static_assert(kTileRow.max() + 1 == kTileRows && kTileColumn.max() + 1 == kTileColumns &&
              kTileLane.max() + 1 == kTileLanes);

}  // namespace vexil_exchange::detail
