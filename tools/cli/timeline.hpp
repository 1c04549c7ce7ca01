// The timeline of a placed phase as an SVG drawing: one row per tile, the
// cycles of the phase (or of a window of them) across, sends and receive
// windows as bars coloured per transfer, with a legend and the tile and
// transfer that end the phase marked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "cli/phase.hpp"
#include "cli/phase_file.hpp"

namespace vexil_exchange::tool {

// Cycles `first` to `last` inclusive.
struct CycleWindow {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const CycleWindow&, const CycleWindow&) = default;
};

// Parses "A-B" (A <= B) of cycle numbers, decimal or 0x hex; `what` names the
// option in errors ("--cycles: the range \"9-3\" runs backwards").
[[nodiscard]] ToolResult<CycleWindow> parse_cycle_window(std::string_view what, std::string_view text);

// What ends the phase: the transfer whose horizon is the phase length (the
// first of several) and the tile whose event horizon is (the lowest of
// several). Absent for a phase without transfers or programs.
struct PhaseEnd {
  std::optional<std::size_t> transfer;
  std::optional<std::uint16_t> tile;
  friend bool operator==(const PhaseEnd&, const PhaseEnd&) = default;
};
[[nodiscard]] PhaseEnd phase_end(const PhaseOutcome& outcome);

// Drawing scale: pixels per cycle, within a chart width that is never
// narrower than kMinimumChartWidth nor wider than kMaximumChartWidth, so that
// long phases keep their bars apart.
inline constexpr double kPixelsPerCycle = 2.0;
inline constexpr double kMinimumChartWidth = 800;
inline constexpr double kMaximumChartWidth = 40000;

// Each tile of `range` gets one row: its send intervals (payload start to
// end) in the upper half, its receive windows in the lower half, each bar
// titled with its transfer and cycles; a cycle axis runs along the top over
// `window` (default: the whole phase), and bars are cut to it. The tile
// that ends the phase has its label and row marked, the transfer that ends
// it its bars outlined, and a line marks the phase end.
[[nodiscard]] std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome, TileRange range,
                                       std::optional<CycleWindow> window = std::nullopt);
// The same for any tiles, one row each in the order given.
[[nodiscard]] std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome,
                                       std::span<const std::uint16_t> tiles,
                                       std::optional<CycleWindow> window = std::nullopt);

}  // namespace vexil_exchange::tool
