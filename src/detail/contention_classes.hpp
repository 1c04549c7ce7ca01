// Classes of transfers that could all run at once: no two transfers of a
// class share a source or a receiver. A list schedule that takes the classes
// one after another places a regular pattern, where neighbours contend, in
// about as many rounds as it has classes.
#pragma once

#include <cstdint>
#include <vector>

#include "detail/phase_placement.hpp"

namespace vexil_exchange::detail {

// A phase of more transfers, with more pairs of transfers sharing a tile, or
// more transfers times classes (the search's tables), keeps its first
// colouring: bringing it down would cost more than it saves.
inline constexpr std::size_t kClassReductionTransfers = 4096;
inline constexpr std::uint64_t kClassReductionPairs = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kClassReductionCells = std::uint64_t{1} << 22;
// The moves the search weighs (a transfer to a class), in all, per transfer.
inline constexpr std::uint64_t kClassReductionLooksPerTransfer = 4096;

// By transfer, its class, numbered from 0. A greedy colouring first:
// transfers most constrained first (the most tiles' worth of sharing), each
// with the smallest free class. Then, while a tabu search finds a colouring
// with one class less within what is left of its looks, and there can be
// fewer (not fewer than the transfers on one tile), that one. The same for a
// phase on every run.
[[nodiscard]] std::vector<std::uint32_t> contention_classes(const PreparedPhase& phase, std::uint16_t tile_count);

// The number of classes of `classes`: one more than the largest.
[[nodiscard]] std::uint32_t class_count(const std::vector<std::uint32_t>& classes) noexcept;

}  // namespace vexil_exchange::detail
