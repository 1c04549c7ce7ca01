// The listing's view of a board: the logical tile behind each physical tile
// number a program selects (logical and physical tile numbers).
#pragma once

#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/decoder.hpp"

namespace vexil_exchange {

// A listing context that names the logical tile of every physical tile of
// `topology`; it keeps its own copy of the map, so it may outlive the
// topology.
[[nodiscard]] ListingContext listing_context(const Topology& topology);

}  // namespace vexil_exchange
