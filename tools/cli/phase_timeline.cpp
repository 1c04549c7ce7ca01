/*
 * Reads a cycle window from command-line text and forwards a phase file's transfers to the
 * library's SVG drawing. The range overload expands to a tile list and hands it to the span
 * overload, and both return the text directly. The overload taking a topology also passes the base
 * switches and can fail, so it rewords the library's error in terms of the phase file.
 */
#include "cli/phase_timeline.hpp"

#include <vector>

namespace vexil_exchange::tool {

ToolResult<CycleWindow> parse_cycle_window(std::string_view what, std::string_view text) {
  // Splits at the first dash; a second one stays in the right-hand part for parse_operand to
  // judge.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return bad_operand(what, "expected A-B, such as 0-500", text);
  auto first = parse_operand(what, text.substr(0, dash), UINT32_MAX);
  if (!first) return std::unexpected(first.error());
  auto last = parse_operand(what, text.substr(dash + 1), UINT32_MAX);
  if (!last) return std::unexpected(last.error());
  // Equal ends pass, so "7-7" is accepted while "9-3" is refused.
  if (*last < *first) return bad_input(std::string(what) + ": the range \"" + std::string(text) + "\" runs backwards");
  return CycleWindow{static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last)};
}

std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome, TileRange range,
                         std::optional<CycleWindow> window) {
  std::vector<std::uint16_t> tiles;
  // The counter is wider than a tile number, so a range ending at 65535 still terminates.
  for (std::uint32_t tile = range.first; tile <= range.last; ++tile) tiles.push_back(static_cast<std::uint16_t>(tile));
  return timeline_svg(phase, outcome, tiles, window);
}

std::string timeline_svg(const PhaseFile& phase, const PhaseOutcome& outcome, std::span<const std::uint16_t> tiles,
                         std::optional<CycleWindow> window) {
  return vexil_exchange::timeline_svg(phase.transfers, outcome, tiles, window);
}

ToolResult<std::string> timeline_svg(const PhaseFile& phase, const Topology& topology, const PhaseOutcome& outcome,
                                     const std::optional<std::vector<std::uint16_t>>& tiles,
                                     std::optional<CycleWindow> window) {
  std::optional<std::span<const std::uint16_t>> rows;
  // Views the caller's vector without copying; rows left unset asks the library for its default
  // tiles.
  if (tiles) rows = *tiles;
  auto svg = vexil_exchange::timeline_svg(topology, phase.transfers, phase.base_switches, outcome, rows, window);
  if (!svg) return bad_input(describe_phase_error(phase, svg.error()));
  return std::move(*svg);
}

}  // namespace vexil_exchange::tool
