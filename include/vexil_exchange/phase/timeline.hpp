// Phase timelines: a placed phase drawn as an SVG document, one row per tile,
// cycles across (cycles from the phase start, logical tiles). It only reads a
// placed phase and its transfers; it decides nothing about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

// Cycles `first` to `last` inclusive.
struct CycleWindow {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const CycleWindow&, const CycleWindow&) = default;
};

// What ends the phase: the transfer whose horizon is the phase length (the
// first of several) and the tile whose event horizon is (the lowest of
// several). Absent for a phase without transfers or programs.
struct PhaseEnd {
  std::optional<std::size_t> transfer;
  std::optional<std::uint16_t> tile;
  friend bool operator==(const PhaseEnd&, const PhaseEnd&) = default;
};
[[nodiscard]] PhaseEnd phase_end(const PlacedPhase& phase);

// Drawing scale: pixels per cycle, within a chart width that is never
// narrower than kMinimumChartWidth nor wider than kMaximumChartWidth, so that
// long phases keep their bars apart.
inline constexpr double kPixelsPerCycle = 2.0;
inline constexpr double kMinimumChartWidth = 800;
inline constexpr double kMaximumChartWidth = 40000;

// The timeline of `phase`, placed from `transfers` (by input index), as a
// whole SVG document. Each tile of `tiles` gets one row, in the order given:
// its send intervals (payload start to end) in the upper half, its receive
// windows in the lower half, each bar coloured per transfer and titled with
// its transfer and cycles; a cycle axis runs along the top over `window`
// (default: the whole phase), and bars are cut to it. The tile that ends the
// phase has its label and row marked, the transfer that ends it its bars
// outlined, and a line marks the phase end. Never fails.
[[nodiscard]] std::string timeline_svg(std::span<const PhaseTransfer> transfers, const PlacedPhase& phase,
                                       std::span<const std::uint16_t> tiles,
                                       std::optional<CycleWindow> window = std::nullopt);

// The whole timeline of `phase`, placed by place_phase from `transfers` and
// `base_switches` on `topology`: as above, and besides the holds of reserved
// tiles (hatched, upper half), the 13-cycle base-switch writes, and the chain
// of waits (critical_chain) underlined step by step, its transfers outlined
// and every bar's title giving its slack. Bars are labelled with their
// transfer where wide enough, and neighbouring transfers differ in colour.
// `tiles` defaults to the tiles of the chain (chain_tiles). Errors: those of
// critical_chain and of resolving the reserved tiles.
[[nodiscard]] PhaseResult<std::string> timeline_svg(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                                    std::span<const BaseSwitch> base_switches,
                                                    const PlacedPhase& phase,
                                                    std::optional<std::span<const std::uint16_t>> tiles = std::nullopt,
                                                    std::optional<CycleWindow> window = std::nullopt);

}  // namespace vexil_exchange
