// Exchange words: delay and send encoders, the predicates that classify a
// word, and the cycles each word occupies on a tile's timeline.
#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "detail/word_fields.hpp"
#include "detail/word_forms.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

using detail::kPicDelayPattern;
using detail::kPlainDelayPattern;
using detail::kXpicDelayPattern;

// Puts cycles into the count field as given. The count is one less than the advance
// set_instruction_advance would be asked for, so an advance of 5 corresponds to cycles = 4 here.
// The range is a precondition checked by assert, not a reported error.
std::uint32_t encode_exchange_delay(std::uint32_t cycles) {
  assert(detail::kPlainDelayCycles.fits(cycles) && "plain delay longer than one word holds");
  return kPlainDelayPattern.value | detail::kPlainDelayCycles.insert(cycles);
}

// Builds one word that holds both a delay count and a PIC value, the latter split into its format
// flag and operand. decode_control reads the same two fields back.
std::uint32_t encode_exchange_delay_pic(std::uint32_t cycles, std::uint32_t format_flag, std::uint32_t operand) {
  assert(detail::kPicDelayCycles.fits(cycles) && "PIC delay longer than the word holds");
  return kPicDelayPattern.value | detail::kPicDelayCycles.insert(cycles) | detail::kPicFormatFlag.insert(format_flag) |
         detail::kPicOperand.insert(operand);
}

// The XPIC counterpart: the selection names the source and the paired flag goes beside it. Passing
// kNeutralSelection yields a word that is_neutral_mux_teardown recognises.
std::uint32_t encode_exchange_delay_xpic(std::uint32_t cycles, std::uint32_t paired_flag, std::uint32_t selection) {
  assert(detail::kXpicDelayCycles.fits(cycles) && "XPIC delay longer than the word holds");
  return kXpicDelayPattern.value | detail::kXpicDelayCycles.insert(cycles) |
         detail::kXpicPairedFlag.insert(paired_flag) | detail::kXpicSelection.insert(selection);
}

// Takes the word count less one, so 0 sends one word and 7 sends eight. Operands that do not fit
// come back as a schedule error, unlike the delay encoders, which assert.
Result<std::uint32_t> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                  std::uint32_t base_word) {
  if (!detail::kSendWords.fits(count_minus_one) || !detail::kSendDirection.fits(direction) ||
      !detail::kSendBase.fits(base_word)) {
    return schedule_error(ScheduleMessage::SendInstructionOperand);
  }
  return detail::kSendPattern.value | detail::kSendWords.insert(count_minus_one) |
         detail::kSendBase.insert(base_word) | detail::kSendDirection.insert(direction);
}

// The count is split over two fields: the low one takes its low bits, and the shift by that
// field's width brings the rest down for the high one. Operand ranges are preconditions here,
// where encode_send returns an error.
std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction, std::uint32_t base_word) {
  assert(detail::send_off_count_fits(count_minus_one) && "send-off of more words than the word holds");
  assert(detail::kSendOffBase.fits(base_word) && "send-off offset wider than its field");
  assert(detail::kSendOffDirection.fits(direction) && "send direction wider than its field");
  return detail::kSendOffPattern.value | detail::kSendOffWordsLow.insert(count_minus_one) |
         detail::kSendOffWordsHigh.insert(count_minus_one >> detail::kSendOffWordsLow.width) |
         detail::kSendOffBase.insert(base_word) | detail::kSendOffDirection.insert(direction);
}

using detail::is_form;
using detail::WordKind;

bool is_send_control(std::uint32_t instruction) { return is_form(WordKind::SendControl, instruction); }

bool is_send_control_pair(std::uint32_t instruction) { return is_form(WordKind::SendControlPair, instruction); }

bool is_send_off(std::uint32_t instruction) { return is_form(WordKind::SendOff, instruction); }

bool is_payload_send(std::uint32_t instruction) {
  return is_form(WordKind::Send, instruction) || is_send_off(instruction);
}

// The paired flag plays no part in the test, so a neutral selection counts as a teardown with the
// flag set or clear.
bool is_neutral_mux_teardown(std::uint32_t instruction) {
  return is_form(WordKind::XpicDelay, instruction) &&
         detail::kXpicSelection.extract(instruction) == kNeutralSelection;
}

std::uint32_t instruction_advance(std::uint32_t instruction) { return detail::timeline_advance(instruction); }

// A delay occupies its count plus one cycle, so the longest is the field's maximum plus one. Plain
// delays get nullopt as well, like words that are no delay.
std::optional<std::uint32_t> maximum_timed_instruction_advance(std::uint32_t instruction) {
  for (const WordKind kind : {WordKind::PicDelay, WordKind::XpicDelay}) {
    if (is_form(kind, instruction)) return detail::form(kind).count.max() + 1;
  }
  return std::nullopt;
}

Result<void> set_instruction_advance(std::uint32_t& instruction, std::uint32_t advance) {
  // Zero must go first: advance - 1 is unsigned and would wrap to the largest 32-bit value.
  if (advance == 0) return schedule_error(ScheduleMessage::ZeroEventAdvance);
  const std::uint32_t cycles = advance - 1;
  // Each delay form checks its count field before the one write, so a
  // failure leaves the word as it was.
  const auto rewrite = [&](WordKind kind, std::string_view overflow) -> Result<void> {
    const detail::Field field = detail::form(kind).count;
    if (!field.fits(cycles)) return schedule_error(overflow);
    // Replacing just the count keeps the word's control fields, so a PIC or XPIC delay can be
    // retimed without changing what it writes.
    instruction = field.replace(instruction, cycles);
    return {};
  };
  if (is_form(WordKind::PlainDelay, instruction)) return rewrite(WordKind::PlainDelay, "delay advance overflow");
  if (is_form(WordKind::PicDelay, instruction)) return rewrite(WordKind::PicDelay, "PIC delay advance overflow");
  if (is_form(WordKind::XpicDelay, instruction)) return rewrite(WordKind::XpicDelay, "XPIC delay advance overflow");
  // Sends are refused with their own message, because their count is a number of words and
  // shortening it would cut the transfer.
  if (is_payload_send(instruction) || is_send_control(instruction)) {
    return schedule_error(ScheduleMessage::ScheduledOffsetTruncatesASend);
  }
  return schedule_error(ScheduleMessage::FirstScheduledEventIsNotADelay);
}

}  // namespace vexil_exchange
