// Whether a tile's SENDPICP pairs can be brought to an even word index of
// its program whatever the number of words before them (cycles).
#pragma once

#include <cstdint>

#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::detail {

// True when every pair of receive controls (two events on one cycle, which
// the encoder issues as one SENDPICP) that takes effect in [from, through],
// and the first one after `through`, can be aligned by the encoder without
// knowing whether the words before them are even or odd in number.
//
// A pair issues one cycle before it takes effect. Outside a send the encoder
// pads up to that cycle with delays, and two cycles of padding always reach
// either parity: a pair is safe when the clock before it (the end of the
// previous control, base switch or send) is at least two cycles before its
// issue cycle, or when the previous control is a pair whose SENDPICP runs up
// to its issue cycle (it ends at an even index). Inside a send the encoder
// splits the send words before the pair, which needs two words, or relies on
// the control before it in the send leaving room. Everything after a pair
// starts again from an even index, so a change to the timeline can only
// upset the pairs from the change up to the first pair behind it.
//
// A pair's rule looks back at most one SENDPICP's span (plus the cycles
// before its issue) to the event before it, so a transfer placed this many
// cycles past the end of every timeline it touches gets the same answer at
// every later offset.
inline constexpr std::uint32_t kPairRuleReach = kMaximumSendWords + 3;

[[nodiscard]] bool control_pairs_align_whatever_parity(const TileProgramSchedule& schedule, std::uint32_t from,
                                                       std::uint32_t through);

}  // namespace vexil_exchange::detail
