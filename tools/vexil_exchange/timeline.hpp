// The timeline of a placed phase as an SVG drawing: one row per tile, the
// cycles of the phase across, sends and receive windows as bars coloured
// per transfer.
#pragma once

#include <string>

#include "vexil_exchange/phase.hpp"
#include "vexil_exchange/phase_file.hpp"

namespace vexil_exchange::tool {

// Each tile of `range` gets one row: its send intervals (payload start to
// end) in the upper half, its receive windows in the lower half, each bar
// titled with its transfer and cycles; a cycle axis runs along the top.
[[nodiscard]] std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome, TileRange range);

}  // namespace vexil_exchange::tool
