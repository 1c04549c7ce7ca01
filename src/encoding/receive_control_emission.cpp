// Receive control emission: plain delays, the SENDPICP word pair that writes
// a PIC and an XPIC control in one send, and the words of a cycle-ordered
// list of receive events.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detail/word_fields.hpp"
#include "detail/emission.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

namespace {

// Words needed for a wait of `distance` cycles (> 0): ceil(distance / 524288).
[[nodiscard]] constexpr std::uint32_t plain_delay_words(std::uint32_t distance) noexcept {
  // Subtracting first keeps the rounding up free of overflow: 524288 gives 1 word and 524289 gives
  // 2. A distance of 0 would wrap and give 8192, so callers must deal with it beforehand.
  return (distance - 1) / kMaximumPlainDelayAdvance + 1;
}

// The index after the run of events from `cursor` on the same cycle.
[[nodiscard]] std::size_t group_end(std::span<const ReceiveEvent> events, std::size_t cursor) noexcept {
  // Starting one past `cursor` makes a group at least one event long, so the caller's loop moves
  // on each time. Only neighbours are compared, which relies on the list being ordered by cycle.
  std::size_t end = cursor + 1;
  while (end < events.size() && events[end].cycles == events[cursor].cycles) ++end;
  return end;
}

}  // namespace

// Advances `event_cycles` to exactly `target_cycles`, using the largest delay words first. A wait
// of 1048577 cycles becomes words of 524288, 524288 and 1; a target equal to the clock adds
// nothing.
template <RowWords Sink>
Result<void> append_plain_delay(Sink& words, std::uint32_t& event_cycles, std::uint32_t target_cycles) {
  // Must precede the unsigned subtraction, which would otherwise wrap into a huge wait.
  if (target_cycles < event_cycles) return schedule_error(ScheduleMessage::PlanDelayOrder);
  std::uint32_t remaining = target_cycles - event_cycles;
  while (remaining != 0) {
    const std::uint32_t chunk = std::min(remaining, kMaximumPlainDelayAdvance);
    // A delay word holds one less than the cycles it takes, so the clock moves by `chunk`, not by
    // the encoded value.
    row_words_push(words, delay(chunk - 1));
    event_cycles += chunk;
    remaining -= chunk;
  }
  return {};
}

// Waits like `append_plain_delay`, but also leaves the sink's length with the requested parity.
// Everything is checked before the first push, so a failure leaves both words and clock as they
// were.
template <RowWords Sink>
Result<void> append_plain_delay_aligned(Sink& words, std::uint32_t& event_cycles, std::uint32_t target_cycles,
                                        std::uint32_t word_parity) {
  assert(word_parity <= 1 && "a word parity is 0 or 1");
  if (target_cycles < event_cycles) return schedule_error(ScheduleMessage::PlanDelayOrder);
  const std::uint32_t distance = target_cycles - event_cycles;
  // With no cycles to spend no word can be added, so the parity must already be right. This also
  // keeps zero away from `plain_delay_words`.
  if (distance == 0) {
    if (row_words_len(words) % 2 == word_parity) return {};
    return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
  }
  const std::uint32_t minimum_words = plain_delay_words(distance);
  // One extra word flips the parity, so the minimum or one more is enough. With 4 words present,
  // parity 0 and a wait of 10, the minimum of 1 would end at 5, so 2 words are used, of 9 and 1
  // cycles. A wait of 1 that needs two words is refused.
  const std::uint32_t delay_words =
      minimum_words + ((row_words_len(words) + minimum_words) % 2 != word_parity ? 1u : 0u);
  // Every delay word occupies at least one cycle.
  if (distance < delay_words) return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
  std::uint32_t remaining = distance;
  // The loop leaves by the break rather than a condition because the counter is unsigned and would
  // wrap below zero.
  for (std::uint32_t still_to_come = delay_words - 1;; --still_to_come) {
    // Leave one cycle for every word still to come; remaining > still_to_come
    // holds throughout, so the chunk is at least one cycle.
    const std::uint32_t chunk = std::min(remaining - still_to_come, kMaximumPlainDelayAdvance);
    row_words_push(words, delay(chunk - 1));
    event_cycles += chunk;
    remaining -= chunk;
    if (still_to_come == 0) break;
  }
  assert(remaining == 0 && "the delay words cover the whole wait");
  return {};
}

// Only builds the two words; the caller must push them next to each other, instruction first. The
// events may come in either order, as each is found by its kind.
Result<std::array<std::uint32_t, 2>> encode_send_control_pair(std::uint32_t count_minus_one,
                                                                std::uint32_t source_word_address,
                                                                std::uint32_t send_control,
                                                                std::span<const ReceiveEvent> events) {
  // The exact size test also turns away three or more events on one cycle, which the callers pass
  // on as one group.
  if (!detail::kSendControlPairWords.fits(count_minus_one) ||
      !detail::kSendControlPairSource.fits(source_word_address) ||
      !detail::kSendControlPairControl.fits(send_control) || events.size() != 2) {
    return schedule_error(ScheduleMessage::SendpicpOperand);
  }
  const auto pic = std::ranges::find_if(events, [](const ReceiveEvent& e) { return is_pic(e.kind); });
  if (pic == events.end()) return schedule_error(ScheduleMessage::SendpicpPicControl);
  const auto xpic = std::ranges::find_if(events, [](const ReceiveEvent& e) { return is_xpic(e.kind); });
  if (xpic == events.end()) return schedule_error(ScheduleMessage::SendpicpXpicControl);
  // One send issues both controls, so they can't take effect on different cycles.
  if (pic->cycles != xpic->cycles) return schedule_error(ScheduleMessage::SendpicpEventTime);

  // The data word has room for only 18 bits of the PIC value; its format
  // flag travels in the instruction word.
  const std::uint32_t instruction =
      detail::kSendControlPairPattern.value |
      detail::kSendControlPairPicFlag.insert(detail::kPicFormatFlag.extract(pic->instruction)) |
      detail::kSendControlPairWords.insert(count_minus_one) |
      detail::kSendControlPairSource.insert(source_word_address) |
      detail::kSendControlPairControl.insert(send_control);
  const std::uint32_t payload = detail::kSendControlPairXpic.insert(detail::kXpicValue.extract(xpic->instruction)) |
                                detail::kSendControlPairPic.insert(detail::kPicOperand.extract(pic->instruction));
  return std::array<std::uint32_t, 2>{instruction, payload};
}

// Handles one same-cycle group at a time: a base write, a fused pair or a single timed control.
// Events must be in cycle order. On failure the words and clock of earlier groups, and padding
// already added, stay in place, so the caller must discard the output.
template <RowWords Sink>
Result<void> append_receive_events_record(Sink& words, std::uint32_t& event_cycles,
                                          std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                                          bool align_control_pairs, ReceiveGroupRecord record) {
  std::size_t cursor = 0;
  while (cursor < events.size()) {
    const std::size_t end = group_end(events, cursor);
    const std::span<const ReceiveEvent> group = events.subspan(cursor, end - cursor);
    const ReceiveEvent& first = group.front();
    // The limit is where the next group starts to issue, not where it takes effect, since its
    // words need the cycles in between.
    const std::uint32_t next_start = end < events.size() ? issue_start(events[end]) : horizon_cycles;
    // Set only for pairs, the one case whose encoding depends on what follows.
    // `Checkpoint::reusable` compares it with the new bound before resuming there.
    std::optional<std::uint32_t> lookahead;

    if (first.kind == ReceiveEventKind::OutgoingBase) {
      if (group.size() > 1) return schedule_error(ScheduleMessage::BaseWriteOverlapsReceiveControl);
      // A write that would have to issue before cycle 0 has no place on the
      // timeline: its issue cycle lies before the clock.
      if (first.cycles < kExchangeBaseWriteAdvance) return schedule_error(ScheduleMessage::PlanDelayOrder);
      // Padding stops at the issue cycle, and the write itself accounts for the remaining advance.
      // If earlier words have already run past that cycle, the delay fails with its order error.
      if (auto padded = append_plain_delay(words, event_cycles, first.cycles - kExchangeBaseWriteAdvance);
          !padded) {
        return padded;
      }
      row_words_push(words, first.instruction);
      event_cycles = first.cycles;
    } else if (group.size() > 1) {
      // The pair issues one cycle before it takes effect, so cycle 0 would wrap the subtraction
      // below.
      if (first.cycles == 0) return schedule_error(ScheduleMessage::ReceiveControlAtPhaseEntry);
      const std::uint32_t control_start = first.cycles - 1;
      // Parity 0 puts the instruction word at an even index. Without alignment the pair goes
      // wherever the delays end.
      auto padded = align_control_pairs ? append_plain_delay_aligned(words, event_cycles, control_start, 0)
                                        : append_plain_delay(words, event_cycles, control_start);
      if (!padded) return padded;
      if (next_start < event_cycles) return schedule_error(ScheduleMessage::ReceiveControlOrder);
      // The pair's send fills the gap up to the next issue, capped at 64. For controls at cycle
      // 101 and a next start of 130, it starts at 100 and counts 30, encoded as 29. With a next
      // start of 300 it ends at 164, and later padding covers the rest.
      const std::uint32_t count = std::min(next_start - event_cycles, kMaximumSendWords);
      if (count == 0) return schedule_error(ScheduleMessage::EmptySendpicpInterval);
      // There is no sender row here, so source address and send control are zero;
      // `append_sender_message` passes real ones to the same encoder.
      const auto pair = encode_send_control_pair(count - 1, 0, 0, group);
      if (!pair) return std::unexpected(pair.error());
      row_words_push(words, (*pair)[0]);
      row_words_push(words, (*pair)[1]);
      event_cycles += count;
      // Kept uncapped, so a changed bound rules out the checkpoint even when the count was cut at
      // 64.
      lookahead = next_start;
    } else {
      if (first.cycles < event_cycles) return schedule_error(ScheduleMessage::ReceiveEventOrder);
      // A timed word needs at least one cycle of its own before the control takes effect.
      if (first.cycles == event_cycles) return schedule_error(ScheduleMessage::ReceiveControlIssueInterval);
      const auto maximum_advance = maximum_timed_instruction_advance(first.instruction);
      if (!maximum_advance) return schedule_error(ScheduleMessage::ReceiveTimedEvent);
      // Bridge what the timed word cannot cover with plain delays first.
      if (first.cycles - event_cycles > *maximum_advance) {
        // The delays stop one full advance short of the event, leaving the timed word its longest
        // wait. If that were 63, a gap of 100 would be split into 37 and 63.
        if (auto padded = append_plain_delay(words, event_cycles, first.cycles - *maximum_advance); !padded) {
          return padded;
        }
      }
      // Patches a copy, as the events are read-only; its advance becomes whatever wait is left.
      std::uint32_t timed = first.instruction;
      if (auto set = set_instruction_advance(timed, first.cycles - event_cycles); !set) return set;
      row_words_push(words, timed);
      event_cycles = first.cycles;
    }

    cursor = end;
    // Reported only once the group's words are complete, so a checkpoint never falls inside a
    // pair. `end` counts from the start of this span, and the schedule encoder adds its own
    // offset.
    record(end, row_words_len(words), event_cycles, lookahead);
  }
  // Also the check that a single control or base write didn't take effect past the horizon: the
  // clock would then be ahead and the delay fails.
  return append_plain_delay(words, event_cycles, horizon_cycles);
}

// Emits the same words as the recording form, for callers that keep no resume positions.
template <RowWords Sink>
Result<void> append_receive_events(Sink& words, std::uint32_t& event_cycles, std::span<const ReceiveEvent> events,
                                   std::uint32_t horizon_cycles, bool align_control_pairs) {
  constexpr auto ignore = [](std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>) {};
  return append_receive_events_record(words, event_cycles, events, horizon_cycles, align_control_pairs, ignore);
}

// The emitters are compiled for the two sinks of the library.
template Result<void> append_plain_delay(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t);
// The template bodies live in this source file, so a further sink type needs its own
// instantiations here to link.
template Result<void> append_plain_delay(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t);
template Result<void> append_plain_delay_aligned(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t,
                                                 std::uint32_t);
template Result<void> append_plain_delay_aligned(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t,
                                                 std::uint32_t);
template Result<void> append_receive_events_record(std::vector<std::uint32_t>&, std::uint32_t&,
                                                   std::span<const ReceiveEvent>, std::uint32_t, bool,
                                                   ReceiveGroupRecord);
template Result<void> append_receive_events_record(Chunked<std::uint32_t>&, std::uint32_t&,
                                                   std::span<const ReceiveEvent>, std::uint32_t, bool,
                                                   ReceiveGroupRecord);
template Result<void> append_receive_events(std::vector<std::uint32_t>&, std::uint32_t&,
                                            std::span<const ReceiveEvent>, std::uint32_t, bool);
template Result<void> append_receive_events(Chunked<std::uint32_t>&, std::uint32_t&, std::span<const ReceiveEvent>,
                                            std::uint32_t, bool);

}  // namespace vexil_exchange
