// The receive-control emitters: plain delays, receive controls and SENDPICP
// pairs appended to a growable sink, on a caller-owned clock (words, cycles).
// They sit with the words they emit, so that a plan row (paired receiver
// rows) and a whole tile program (the encoder, emission.hpp) share them.
#pragma once

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words/receive_events.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Word sinks. The emitters below append the words of a tile program to a
// growable sink and advance a caller-owned `clock`: the cycle at which the
// next appended word issues. Each appended word moves the clock on by its
// advance. The sink's length matters because the first word of a
// SENDPICP pair must stand at an even word index of the program.
//
// A sink is any type with `row_words_len` (words so far) and `row_words_push`
// (append one word) overloads: a plain std::vector of words (single rows,
// overloads here) or a Chunked sequence of words (whole tile programs,
// overloads in emission.hpp). The emitters are compiled once for each of
// these two sinks (receive_control_emission.cpp, tile_program_emission.cpp);
// calls cost no indirection per word.

[[nodiscard]] inline std::size_t row_words_len(const std::vector<std::uint32_t>& words) noexcept {
  return words.size();
}
inline void row_words_push(std::vector<std::uint32_t>& words, std::uint32_t word) { words.push_back(word); }

template <class Sink>
concept RowWords = requires(Sink& sink, const Sink& view, std::uint32_t word) {
  { row_words_len(view) } -> std::same_as<std::size_t>;
  row_words_push(sink, word);
};

// On error every emitter stops at once: the words it appended before stay in
// the sink and the clock keeps its advance, so the caller drops the whole
// attempt (its sink and clock) rather than continuing it.

// ---------------------------------------------------------------------------
// Delays and receive controls.

// Plain delays from the clock up to `target_cycles`: ceil(d / 524288)
// words for a wait of d cycles, all full but the last; nothing for d = 0.
// Schedule("plan delay order") when the target lies before the clock.
template <RowWords Sink>
[[nodiscard]] Result<void> append_plain_delay(Sink& words, std::uint32_t& clock,
                                              std::uint32_t target_cycles);

// Plain delays up to `target_cycles` such that the next word appended lands
// at a word index of parity `word_parity` (0 or 1): one delay more than the
// wait needs when the parity calls for it, each word taking as many cycles as
// it can while leaving one for every word after it. Errors:
// Schedule("plan delay order"), and Schedule("SENDPICP instruction alignment")
// when the wait has fewer cycles than the parity needs words (a wait of 0
// only passes when the sink already has the parity).
template <RowWords Sink>
[[nodiscard]] Result<void> append_plain_delay_aligned(Sink& words, std::uint32_t& clock,
                                                      std::uint32_t target_cycles, std::uint32_t word_parity);

// A borrowed callable `void(consumed, words, cycles, lookahead)`, called by
// append_receive_events_record after each group of same-cycle events:
// `consumed` events of the list are handled, the sink holds `words` words,
// the clock reads `cycles`, and `lookahead` is, after a two-event group, the
// issue start (or horizon) that bounded its SENDPICP. The callable must
// outlive the call it is passed to.
class ReceiveGroupRecord {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, ReceiveGroupRecord> &&
             std::invocable<F&, std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>>)
  ReceiveGroupRecord(F&& callable) noexcept  // implicit, so that a lambda can be passed directly
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, std::size_t consumed, std::size_t words, std::uint32_t cycles,
                 std::optional<std::uint32_t> lookahead) {
          (*static_cast<std::remove_reference_t<F>*>(object))(consumed, words, cycles, lookahead);
        }) {}

  void operator()(std::size_t consumed, std::size_t words, std::uint32_t cycles,
                  std::optional<std::uint32_t> lookahead) const {
    call_(object_, consumed, words, cycles, lookahead);
  }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>);
};

// Emits `events` (nondecreasing `cycles`, passed through
// validate_receive_events) from the clock on, then pads to `horizon_cycles`.
// Per group of same-cycle events:
// - an OutgoingBase event: its exchange-base write, issued 13 cycles before
//   the event so that it ends on the event's cycle;
// - two events: one SENDPICP of up to 64 words from word address 0 with send
//   control 0, issued one cycle before them and lasting until the next
//   event's issue start (or the horizon); with `align_control_pairs` the
//   padding before it puts the pair at an even word index;
// - one event: its timed PIC or XPIC delay, stretched to end on the event's
//   cycle, after plain delays for the part of the gap it cannot cover.
// `record` is called after every group. Errors: Schedule("base write
// overlaps receive control"), ("receive control at phase entry"), ("receive
// control order"), ("empty SENDPICP interval"), ("receive event order"),
// ("receive control issue interval"), ("receive timed event"), ("plan delay
// order") (also for a base switch before cycle 13, which no write can reach),
// and the errors of the delay fillers, encode_send_control_pair and
// set_instruction_advance.
template <RowWords Sink>
[[nodiscard]] Result<void> append_receive_events_record(Sink& words, std::uint32_t& clock,
                                                        std::span<const ReceiveEvent> events,
                                                        std::uint32_t horizon_cycles, bool align_control_pairs,
                                                        ReceiveGroupRecord record);

// append_receive_events_record without a record.
template <RowWords Sink>
[[nodiscard]] Result<void> append_receive_events(Sink& words, std::uint32_t& clock,
                                                 std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                                                 bool align_control_pairs);

// ---------------------------------------------------------------------------
// Definitions.

namespace detail {

// Words needed for a wait of `distance` cycles (> 0): ceil(distance / 524288).
[[nodiscard]] constexpr std::uint32_t plain_delay_words(std::uint32_t distance) noexcept {
  return (distance - 1) / kMaximumPlainDelayAdvance + 1;
}

// The index after the run of events from `cursor` on the same cycle.
[[nodiscard]] inline std::size_t group_end(std::span<const ReceiveEvent> events, std::size_t cursor) noexcept {
  std::size_t end = cursor + 1;
  while (end < events.size() && events[end].cycles == events[cursor].cycles) ++end;
  return end;
}

}  // namespace detail

template <RowWords Sink>
Result<void> append_plain_delay(Sink& words, std::uint32_t& clock, std::uint32_t target_cycles) {
  if (target_cycles < clock) return schedule_error(ScheduleMessage::PlanDelayOrder);
  std::uint32_t remaining = target_cycles - clock;
  while (remaining != 0) {
    const std::uint32_t chunk = std::min(remaining, kMaximumPlainDelayAdvance);
    row_words_push(words, delay(chunk - 1));
    clock += chunk;
    remaining -= chunk;
  }
  return {};
}

template <RowWords Sink>
Result<void> append_plain_delay_aligned(Sink& words, std::uint32_t& clock, std::uint32_t target_cycles,
                                        std::uint32_t word_parity) {
  assert(word_parity <= 1 && "a word parity is 0 or 1");
  if (target_cycles < clock) return schedule_error(ScheduleMessage::PlanDelayOrder);
  const std::uint32_t distance = target_cycles - clock;
  if (distance == 0) {
    if (row_words_len(words) % 2 == word_parity) return {};
    return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
  }
  const std::uint32_t minimum_words = detail::plain_delay_words(distance);
  const std::uint32_t delay_words =
      minimum_words + ((row_words_len(words) + minimum_words) % 2 != word_parity ? 1u : 0u);
  // Every delay word occupies at least one cycle.
  if (distance < delay_words) return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
  std::uint32_t remaining = distance;
  for (std::uint32_t still_to_come = delay_words - 1;; --still_to_come) {
    // Leave one cycle for every word still to come; remaining > still_to_come
    // holds throughout, so the chunk is at least one cycle.
    const std::uint32_t chunk = std::min(remaining - still_to_come, kMaximumPlainDelayAdvance);
    row_words_push(words, delay(chunk - 1));
    clock += chunk;
    remaining -= chunk;
    if (still_to_come == 0) break;
  }
  assert(remaining == 0 && "the delay words cover the whole wait");
  return {};
}

template <RowWords Sink>
Result<void> append_receive_events_record(Sink& words, std::uint32_t& clock,
                                          std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                                          bool align_control_pairs, ReceiveGroupRecord record) {
  std::size_t cursor = 0;
  while (cursor < events.size()) {
    const std::size_t end = detail::group_end(events, cursor);
    const std::span<const ReceiveEvent> group = events.subspan(cursor, end - cursor);
    const ReceiveEvent& first = group.front();
    const std::uint32_t next_start = end < events.size() ? issue_start(events[end]) : horizon_cycles;
    std::optional<std::uint32_t> lookahead;

    if (first.kind == ReceiveEventKind::OutgoingBase) {
      if (group.size() > 1) return schedule_error(ScheduleMessage::BaseWriteOverlapsReceiveControl);
      // A write that would have to issue before cycle 0 has no place on the
      // timeline: its issue cycle lies before the clock.
      if (first.cycles < kExchangeBaseWriteAdvance) return schedule_error(ScheduleMessage::PlanDelayOrder);
      if (auto padded = append_plain_delay(words, clock, first.cycles - kExchangeBaseWriteAdvance);
          !padded) {
        return padded;
      }
      row_words_push(words, first.instruction);
      clock = first.cycles;
    } else if (group.size() > 1) {
      if (first.cycles == 0) return schedule_error(ScheduleMessage::ReceiveControlAtPhaseEntry);
      const std::uint32_t control_start = first.cycles - 1;
      auto padded = align_control_pairs ? append_plain_delay_aligned(words, clock, control_start, 0)
                                        : append_plain_delay(words, clock, control_start);
      if (!padded) return padded;
      if (next_start < clock) return schedule_error(ScheduleMessage::ReceiveControlOrder);
      const std::uint32_t count = std::min(next_start - clock, kMaximumSendWords);
      if (count == 0) return schedule_error(ScheduleMessage::EmptySendpicpInterval);
      const auto pair = encode_send_control_pair(count - 1, 0, 0, group);
      if (!pair) return std::unexpected(pair.error());
      row_words_push(words, (*pair)[0]);
      row_words_push(words, (*pair)[1]);
      clock += count;
      lookahead = next_start;
    } else {
      if (first.cycles < clock) return schedule_error(ScheduleMessage::ReceiveEventOrder);
      if (first.cycles == clock) return schedule_error(ScheduleMessage::ReceiveControlIssueInterval);
      const auto maximum_advance = maximum_timed_instruction_advance(first.instruction);
      if (!maximum_advance) return schedule_error(ScheduleMessage::ReceiveTimedEvent);
      // Bridge what the timed word cannot cover with plain delays first.
      if (first.cycles - clock > *maximum_advance) {
        if (auto padded = append_plain_delay(words, clock, first.cycles - *maximum_advance); !padded) {
          return padded;
        }
      }
      std::uint32_t timed = first.instruction;
      if (auto set = set_instruction_advance(timed, first.cycles - clock); !set) return set;
      row_words_push(words, timed);
      clock = first.cycles;
    }

    cursor = end;
    record(end, row_words_len(words), clock, lookahead);
  }
  return append_plain_delay(words, clock, horizon_cycles);
}

template <RowWords Sink>
Result<void> append_receive_events(Sink& words, std::uint32_t& clock, std::span<const ReceiveEvent> events,
                                   std::uint32_t horizon_cycles, bool align_control_pairs) {
  constexpr auto ignore = [](std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>) {};
  return append_receive_events_record(words, clock, events, horizon_cycles, align_control_pairs, ignore);
}

// Compiled once, in receive_control_emission.cpp.
extern template Result<void> append_plain_delay(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t);
extern template Result<void> append_plain_delay_aligned(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t,
                                                        std::uint32_t);
extern template Result<void> append_receive_events_record(std::vector<std::uint32_t>&, std::uint32_t&,
                                                          std::span<const ReceiveEvent>, std::uint32_t, bool,
                                                          ReceiveGroupRecord);
extern template Result<void> append_receive_events(std::vector<std::uint32_t>&, std::uint32_t&,
                                                   std::span<const ReceiveEvent>, std::uint32_t, bool);

}  // namespace vexil_exchange
