// The phase command's timeline: the library's drawing (timeline.hpp) of a
// phase file's placed phase, and the command-line forms of its tiles and
// cycle window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/numbers.hpp"
#include "cli/phase.hpp"
#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/timeline.hpp"

namespace vexil_exchange::tool {

// Parses "A-B" (A <= B) of cycle numbers, decimal or 0x hex; `what` names the
// option in errors ("--cycles: the range \"9-3\" runs backwards").
[[nodiscard]] ToolResult<CycleWindow> parse_cycle_window(std::string_view what, std::string_view text);

// The timeline of the tiles of `range`, one row each in tile order.
[[nodiscard]] std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome, TileRange range,
                                       std::optional<CycleWindow> window = std::nullopt);
// The whole timeline of the file's placed phase (holds, base-switch writes,
// the chain of waits): `tiles` one row each in the order given, by default
// the tiles of the chain. A library error is bad input, described by
// describe_phase_error.
[[nodiscard]] ToolResult<std::string> timeline_svg(const PhaseFile& phase, const Topology& topology,
                                                   const PhaseOutcome& outcome,
                                                   const std::optional<std::vector<std::uint16_t>>& tiles,
                                                   std::optional<CycleWindow> window);
// The same for any tiles, one row each in the order given.
[[nodiscard]] std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome,
                                       std::span<const std::uint16_t> tiles,
                                       std::optional<CycleWindow> window = std::nullopt);

}  // namespace vexil_exchange::tool
