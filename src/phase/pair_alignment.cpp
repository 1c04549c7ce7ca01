// Whether a tile's SENDPICP pairs can be aligned whatever the parity of the
// words before them: the rule the unvalidated offset search keeps, so that
// the phase it places encodes at finish.
#include "detail/pair_alignment.hpp"

#include <cstddef>

namespace vexil_exchange::detail {
namespace {

// A SENDPICP sends at most this many words, so a pair's instruction covers
// at most this many cycles up to the next control's issue.
constexpr std::uint32_t kPairSpan = kMaximumSendWords;

// The index after the run of events from `index` on the same cycle.
std::size_t group_end(const Chunked<ReceiveEvent>& events, std::size_t index) {
  std::size_t end = index + 1;
  while (end < events.len() && events[end].cycles == events[index].cycles) ++end;
  return end;
}

bool is_control_pair(const Chunked<ReceiveEvent>& events, std::size_t index, std::size_t end) {
  return end - index == 2 && events[index].kind != ReceiveEventKind::OutgoingBase;
}

// True when the events [index - 2, index) form a pair (the group before the
// one at `index`).
bool previous_group_is_pair(const Chunked<ReceiveEvent>& events, std::size_t index) {
  return index >= 2 && events[index - 2].cycles == events[index - 1].cycles &&
         events[index - 1].kind != ReceiveEventKind::OutgoingBase;
}

// Whether the pair whose first event is at `index`, taking effect on `cycles`,
// aligns whatever the parity of the words before it.
bool pair_aligns(const TileProgramSchedule& schedule, std::size_t index, std::uint32_t cycles) {
  const Chunked<ReceiveEvent>& events = schedule.receive_events();
  const Chunked<ScheduledSenderRow>& senders = schedule.senders();
  // The last row that starts before the pair.
  const std::size_t after =
      senders.partition_point([cycles](const ScheduledSenderRow& row) { return row.start_cycles < cycles; });
  const ScheduledSenderRow* row = after > 0 ? &senders[after - 1] : nullptr;
  const ReceiveEvent* previous = index > 0 ? &events[index - 1] : nullptr;

  if (row != nullptr && cycles <= row->end_cycles) {
    // Fused into that row's send. After a control of the same send the
    // encoder leaves the pair room to align, unless that control is a single
    // one on the cycle just before; the first control of a send needs two
    // send words before its issue cycle to split.
    if (previous != nullptr && previous->cycles > row->start_cycles) {
      return previous_group_is_pair(events, index) || cycles - previous->cycles >= 2;
    }
    return cycles - row->start_cycles >= 3;
  }

  // Between sends: the clock before the pair stands at the later of the
  // previous event outside a send and the end of the previous send.
  if (previous != nullptr && (row == nullptr || previous->cycles > row->end_cycles)) {
    const std::uint32_t gap = cycles - previous->cycles;
    // A pair's SENDPICP runs up to this pair's issue cycle when it can,
    // leaving an even index; one cycle short of it, one delay word would
    // leave an odd one.
    if (previous_group_is_pair(events, index)) return gap != kPairSpan + 1;
    return gap >= 3;
  }
  if (row != nullptr) return cycles - row->end_cycles >= 3;
  // The program's start: the clock at 0 and an even index; a pair issued on
  // cycle 1 would need a single delay word before it.
  return cycles != 2;
}

}  // namespace

bool control_pairs_align_whatever_parity(const TileProgramSchedule& schedule, std::uint32_t from,
                                         std::uint32_t through) {
  const Chunked<ReceiveEvent>& events = schedule.receive_events();
  std::size_t index =
      events.partition_point([from](const ReceiveEvent& event) { return event.cycles < from; });
  while (index < events.len()) {
    const std::size_t end = group_end(events, index);
    if (is_control_pair(events, index, end)) {
      const std::uint32_t cycles = events[index].cycles;
      if (!pair_aligns(schedule, index, cycles)) return false;
      if (cycles > through) return true;
    }
    index = end;
  }
  return true;
}

}  // namespace vexil_exchange::detail
