// Reading plan rows: the send control bits of send words, and the walk over
// a row's instruction words (the data word of a SENDPICP pair is not an
// instruction, so every walker steps over it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vexil_exchange/words.hpp"

namespace vexil_exchange::detail {

// Bits of the 3-bit send control of SEND, send-off and SENDPICP words: bits
// 0-1 the route direction (1, 2, or 3 for both ways; 0 sends nothing), bit 2
// set for a send of 64-bit items, whose source address counts 8-byte units.
inline constexpr std::uint32_t kSendControlDirectionBits = 3;
inline constexpr std::uint32_t kSendControlWideItems = 4;
inline constexpr unsigned kWideItemShift = 3;

// Calls `visit(position)` for every instruction word of `row`, in order,
// stepping over the data word that follows a SENDPICP first word. `visit`
// returns true to continue and false to stop the walk.
template <class Visit>
void walk_row_instructions(std::span<const std::uint32_t> row, Visit&& visit) {
  for (std::size_t position = 0; position < row.size();) {
    if (!visit(position)) return;
    position += is_send_control_pair(row[position]) ? 2 : 1;
  }
}

}  // namespace vexil_exchange::detail
