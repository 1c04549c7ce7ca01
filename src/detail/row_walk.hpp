// Walking the instruction words of a plan row: the data word of a SENDPICP
// pair is not an instruction, so every walker steps over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vexil_exchange/words.hpp"

namespace vexil_exchange::detail {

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
