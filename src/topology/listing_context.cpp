/*
 * Inverts the topology's logical-to-physical map into a table, then returns a lookup in which
 * numbers past the table or held by no tile give nullopt.
 */
#include "vexil_exchange/topology/listing_context.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace vexil_exchange {

ListingContext listing_context(const Topology& topology) {
  auto logical = std::make_shared<std::vector<std::optional<std::uint16_t>>>(kPhysicalTileLimit);
  for (std::uint16_t tile = 0; tile < topology.tile_count(); ++tile) {
    if (auto physical = topology.physical(tile)) (*logical)[*physical] = tile;
  }
  // The closure shares ownership of the table, which therefore outlives this call.
  return ListingContext{[logical](std::uint16_t physical) -> std::optional<std::uint16_t> {
    return physical < logical->size() ? (*logical)[physical] : std::nullopt;
  }};
}

}  // namespace vexil_exchange
