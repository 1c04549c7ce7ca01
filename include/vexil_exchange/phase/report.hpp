// The phase report: a placed phase as one self-contained HTML page (cycles
// from the phase start, logical tiles, byte addresses in the listings).
#pragma once

#include <span>
#include <string>

#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

// The report of `phase`, placed by place_phase from `transfers` and
// `base_switches` on `topology`, as one HTML document that needs no network
// and no other file: the summary, the chain of waits (critical_chain), a
// timeline of every tile drawn on one canvas (wheel zooms the cycles,
// shift+wheel the tiles, dragging pans; only what is in view is drawn),
// details of the transfer under the pointer (source, receivers, words,
// offset, slack, what it waited for), a table of the tiles (busy and idle
// cycles, program words) that sorts by any column, and the listing of a
// tile when its row is clicked. Opened with `#selftest`, the page checks
// itself and writes the outcome into its element `selftest`. Errors: those of
// critical_chain and of resolving the reserved tiles, and a program that
// does not decode.
[[nodiscard]] PhaseResult<std::string> phase_report_html(const Topology& topology,
                                                         std::span<const PhaseTransfer> transfers,
                                                         std::span<const BaseSwitch> base_switches,
                                                         const PlacedPhase& phase);

}  // namespace vexil_exchange
