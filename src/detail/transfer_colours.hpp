// Colours of transfers in the drawings of a phase (the timeline and the
// report): one palette, and one rule for which transfer gets which colour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::detail {

// Twelve colours that read apart from each other, dark enough for a white
// label.
inline constexpr std::array<const char*, 12> kTransferPalette = {
    "#1f77b4", "#d95f02", "#2ca02c", "#7570b3", "#e7298a", "#8c564b",
    "#17becf", "#a6761d", "#1b9e77", "#6a3d9a", "#b15928", "#e6ab02"};

// By transfer, an index into kTransferPalette such that transfers whose
// sends (or receives) follow each other on a tile of `rows`, or overlap on
// tiles drawn next to each other (`rows` in drawing order), differ where
// twelve colours allow: each transfer in turn takes the colour fewest of its
// already coloured neighbours have.
[[nodiscard]] std::vector<std::size_t> transfer_colours(std::span<const PhaseTransfer> transfers,
                                                        const PlacedPhase& phase,
                                                        std::span<const std::uint16_t> rows);

}  // namespace vexil_exchange::detail
