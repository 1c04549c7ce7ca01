// Tile program validation: proves an encoded tile program against the tile's
// schedule, through the decoder (words, cycles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Tile program validation

// Proves that `words`, one tile's encoded exchange program, does what the
// tile's `schedule` says, without trusting the encoder that produced it: the
// program decodes, lasts exactly the schedule's `event_cycles`, holds no
// unknown word, writes the outgoing base with the schedule's OutgoingBase
// events on their cycles, writes every incoming control the receive events
// call for on the cycle it takes effect (and no other), and sends exactly
// over each scheduled row's payload interval and nowhere else. The checks run
// in that order and the first failure is returned: the decoder's errors,
// then Schedule("encoded tile horizon mismatch"), ("unknown encoded exchange
// instruction"), ("encoded outgoing base mismatch"), ("encoded
// incoming-control mismatch"), ("encoded sender interval mismatch"),
// ("unexpected encoded outgoing interval"). On an incoming-control mismatch
// a debug event with the first differing position and the controls around
// it goes to the diagnostic target; `tile` only names the tile there.
// Result: the program decoded without a base address.
[[nodiscard]] Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile,
                                                                  const TileProgramSchedule& schedule,
                                                                  std::span<const std::uint32_t> words);

}  // namespace vexil_exchange
