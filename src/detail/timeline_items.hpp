// What the drawings of a placed phase show, decided once for the SVG
// timeline (timeline_svg.cpp) and the HTML report (report_html.cpp): the
// bars of every transfer and base switch, the stretch of a chain step that
// is underlined, the reserved tiles held, and the colours of what is not a
// transfer (transfer colours: transfer_colours.hpp). Cycles from the phase
// start, logical tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::detail {

// The phase end, the tile that ends it and the transfers outlined on it.
inline constexpr const char* kEndColour = "#c00000";
// The chain of waits.
inline constexpr const char* kChainColour = "#c00000";
// A base-switch write.
inline constexpr const char* kSwitchColour = "#333";

// What a bar shows on its tile's row. The report's script reads these
// numbers.
enum class BarKind : std::uint8_t { Send = 0, Receive = 1, Hold = 2, Switch = 3 };

// One bar: a send (payload start to end on the source), a receive window
// (payload start to end on a receiver), a hold (payload start to the sender
// horizon on a reserved tile) or a base-switch write (the write's cycles up
// to the cycle the new base takes effect).
struct TimelineBar {
  std::uint16_t tile = 0;
  BarKind kind = BarKind::Send;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::size_t index = 0;  // the transfer, or the base switch

  friend bool operator==(const TimelineBar&, const TimelineBar&) = default;
};

// Every transfer's bars, transfer by transfer: its send, its receive
// windows in receiver order, then the holds of its entry of `reserved` (by
// transfer; none when `reserved` is shorter).
[[nodiscard]] std::vector<TimelineBar> transfer_bars(std::span<const PhaseTransfer> transfers,
                                                     const PlacedPhase& phase,
                                                     std::span<const std::vector<std::uint16_t>> reserved);

// The write of base switch `index` that takes effect at `effective`.
[[nodiscard]] TimelineBar switch_bar(std::size_t index, const BaseSwitch& base_switch, std::uint32_t effective);

// Cycles `first` to `last` of a chain step's tile that are underlined: from
// the cycle the step was released to the cycle it released the next.
struct ChainUnderline {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
[[nodiscard]] ChainUnderline chain_underline(const ChainStep& step);

// By transfer, the tiles it holds (resolved_reserved_tiles); an error names
// the transfer.
[[nodiscard]] PhaseResult<std::vector<std::vector<std::uint16_t>>> held_tiles(
    const Topology& topology, std::span<const PhaseTransfer> transfers);

}  // namespace vexil_exchange::detail
