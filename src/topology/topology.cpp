#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "detail/tile_fields.hpp"
#include "detail/word_fields.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

namespace {

// The m420 board: 1472 tiles in 23 rows of 64 positions, numbered in blocks
// of 23 pairs.
constexpr std::uint16_t kM420Tiles = 1472;
constexpr std::uint32_t kM420Rows = 23;
// A 16-bit logical number reaches at most 65536 entries.
constexpr std::size_t kMaxTopologyTiles = std::size_t{UINT16_MAX} + 1;

// A receiver selects a sending tile by the sender's physical number in the
// XPIC selection field, or, for a paired transfer to the upper tile of a pair,
// by that number with the pair bit flipped. A tile whose selection could read
// as the neutral selection would look like a teardown to every receiver.
[[nodiscard]] constexpr bool selection_reads_as_neutral(std::uint32_t physical) noexcept {
  const auto selection = [](std::uint32_t value) { return detail::kXpicSelection.extract(value); };
  return selection(physical) == kNeutralSelection || selection(detail::pair_partner(physical)) == kNeutralSelection;
}

}  // namespace

TilePosition tile_position(std::uint16_t physical) noexcept {
  return TilePosition{static_cast<std::uint16_t>(detail::kTileRow.extract(physical)),
                      static_cast<std::uint8_t>(detail::kTileColumn.extract(physical)),
                      static_cast<std::uint8_t>(detail::kTileLane.extract(physical))};
}

std::uint16_t m420_logical_to_physical(std::uint16_t logical) noexcept {
  const std::uint32_t pair = logical / 2u;
  const std::uint32_t member = logical % 2u;
  const std::uint32_t block = pair / kM420Rows;
  std::uint32_t row = pair % kM420Rows;
  if (block % 2u == 1u) row = kM420Rows - 1u - row;  // odd blocks run up the rows
  const std::uint32_t base = 4u * (block / 2u) + block % 2u;
  return static_cast<std::uint16_t>(64u * row + base + 2u * member);
}

Topology::Topology(std::vector<std::uint16_t> logical_to_physical)
    : logical_to_physical_(std::move(logical_to_physical)) {
  assert(logical_to_physical_.size() <= kMaxTopologyTiles && "logical numbers are 16-bit");
  assert(std::ranges::all_of(logical_to_physical_, [](std::uint16_t p) { return p < kPhysicalTileLimit; }) &&
         "physical numbers fit the row timing fields");
  std::uint32_t largest = 0;
  for (std::uint16_t p : logical_to_physical_) largest = std::max<std::uint32_t>(largest, p);
  physical_to_logical_.assign(logical_to_physical_.empty() ? 0 : largest + 1u, kNoLogical);
  for (std::size_t logical = 0; logical < logical_to_physical_.size(); ++logical) {
    std::uint32_t& slot = physical_to_logical_[logical_to_physical_[logical]];
    assert(slot == kNoLogical && "physical tile numbers are distinct");
    slot = static_cast<std::uint32_t>(logical);
  }
}

Topology Topology::m420() {
  std::vector<std::uint16_t> table(kM420Tiles);
  for (std::uint16_t logical = 0; logical < kM420Tiles; ++logical) {
    table[logical] = m420_logical_to_physical(logical);
  }
  return Topology(std::move(table));
}

Result<Topology> Topology::from_table(std::vector<std::uint16_t> logical_to_physical) {
  std::vector<bool> seen(kPhysicalTileLimit, false);
  for (std::uint16_t p : logical_to_physical) {
    if (p >= kPhysicalTileLimit || selection_reads_as_neutral(p)) return std::unexpected(ExchangeError::tile(p));
    if (seen[p]) return std::unexpected(ExchangeError::duplicate_tile());
    seen[p] = true;
  }
  return Topology(std::move(logical_to_physical));
}

Result<std::uint16_t> Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical_.size()) return std::unexpected(ExchangeError::tile(logical));
  return logical_to_physical_[logical];
}

Result<std::uint16_t> Topology::paired_logical(std::uint16_t logical) const {
  const auto p = physical(logical);
  if (!p) return std::unexpected(p.error());
  // Physical numbers are distinct, so the inverse table gives the one
  // logical tile of the partner.
  const std::uint32_t partner = detail::pair_partner(*p);
  if (partner >= physical_to_logical_.size() || physical_to_logical_[partner] == kNoLogical) {
    return std::unexpected(ExchangeError::tile(logical));
  }
  return static_cast<std::uint16_t>(physical_to_logical_[partner]);
}

}  // namespace vexil_exchange
