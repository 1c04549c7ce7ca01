// Sender message emission: one scheduled sender row, with the receive
// controls that fall inside its payload fused into its sends, as the words
// of the tile program.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detail/checked.hpp"
#include "detail/word_fields.hpp"
#include "detail/word_forms.hpp"
#include "detail/emission.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

Result<SenderPayload> sender_payload(const Row& row) {
  std::optional<std::uint32_t> initial;
  std::uint32_t payload_words = 0;
  std::optional<ExchangeError> failure;
  // Instructions only: the data word of a SENDPICP pair is never a send,
  // whatever its bits look like.
  detail::walk_instructions(row, [&](std::size_t position) {
    const std::uint32_t word = row[position];
    if (detail::is_form(detail::WordKind::Send, word)) {
      if (initial) {
        failure = ExchangeError::schedule(ScheduleMessage::MultipleInitialSends);
        return false;
      }
      initial = word;
    } else if (!is_send_off(word)) {
      return true;
    }
    const auto sum = detail::checked_add(payload_words, instruction_advance(word), ScheduleMessage::SenderPayloadOverflow);
    if (!sum) {
      failure = sum.error();
      return false;
    }
    payload_words = *sum;
    return true;
  });
  if (failure) return std::unexpected(*failure);
  if (!initial) return schedule_error(ScheduleMessage::SenderPayload);
  return SenderPayload{*initial, payload_words};
}

Result<std::uint32_t> resize_send(std::uint32_t instruction, std::uint32_t words) {
  if (!detail::is_form(detail::WordKind::Send, instruction) || words == 0 || words > kMaximumSendWords) {
    return schedule_error(ScheduleMessage::InitialSendSize);
  }
  return detail::kSendWords.replace(instruction, words - 1);
}

Result<std::uint32_t> encode_send_control(std::uint32_t count_minus_one, const ReceiveEvent& event) {
  if (!detail::kSendControlWords.fits(count_minus_one)) return schedule_error(ScheduleMessage::SendpicCount);
  std::uint32_t selector = 0;
  std::uint32_t operand = 0;
  switch (event.kind) {
    case ReceiveEventKind::OrdinarySource:
    case ReceiveEventKind::OrdinaryNeutral:
    case ReceiveEventKind::PairedSource:
    case ReceiveEventKind::PairedNeutral:
      selector = detail::kXpicPairedFlag.extract(event.instruction);
      operand = detail::kXpicSelection.extract(event.instruction);
      break;
    case ReceiveEventKind::PairedPointer:
    case ReceiveEventKind::Pointer:
    case ReceiveEventKind::Format:
      selector = detail::kSendControlPicSelector + detail::kPicFormatFlag.extract(event.instruction);
      operand = detail::kPicOperand.extract(event.instruction);
      break;
    case ReceiveEventKind::OutgoingBase:
      return schedule_error(ScheduleMessage::BaseSwitchInsideSend);
  }
  return detail::kSendControlPattern.value | detail::kSendControlWords.insert(count_minus_one) |
         detail::kSendControlSelector.insert(selector) | detail::kSendControlOperand.insert(operand);
}

namespace {

// The sizes of the plain sends that carry `count` payload words: the first
// at most 64 words when it is the row's SEND, at most 4096 when it is a
// send-off, and every further one a send-off of at most 4096 words, each as
// large as allowed.
class SendChunks {
 public:
  SendChunks(std::uint32_t count, bool started) noexcept
      : count_(count), first_(std::min(count, started ? kMaximumSendOffWords : kMaximumSendWords)) {}

  [[nodiscard]] std::uint32_t size() const noexcept {
    return count_ == 0 ? 0 : 1 + (count_ - first_ + kMaximumSendOffWords - 1) / kMaximumSendOffWords;
  }
  [[nodiscard]] std::uint32_t operator[](std::uint32_t index) const noexcept {
    if (index == 0) return first_;
    return std::min(count_ - first_ - (index - 1) * kMaximumSendOffWords, kMaximumSendOffWords);
  }

 private:
  std::uint32_t count_;
  std::uint32_t first_;
};

}  // namespace

template <RowWords Sink>
Result<void> emit_sender_words(Sink& words, std::uint32_t& clock, std::uint32_t initial_instruction,
                               std::uint32_t direction, std::uint32_t& remaining, std::uint32_t& sent, bool& started,
                               std::uint32_t count, std::optional<std::uint32_t> final_word_parity) {
  assert((!final_word_parity || *final_word_parity <= 1) && "a word parity is 0 or 1");
  const auto parity_differs = [&](std::size_t length) {
    return final_word_parity && length % 2 != *final_word_parity;
  };
  if (remaining < count) return schedule_error(ScheduleMessage::SenderPayloadOverflow);
  if (count == 0) {
    // A control cannot be fused into the very first payload word: that word
    // is the SEND, which carries no control.
    if (!started) return schedule_error(ScheduleMessage::UnencodableInitialSendControl);
    if (parity_differs(row_words_len(words))) return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
    return {};
  }

  const SendChunks chunks(count, started);
  const std::uint32_t chunk_count = chunks.size();
  // One more word puts the next one at the other parity: split a single word
  // off the last chunk that has more than one.
  std::optional<std::uint32_t> split;
  if (parity_differs(row_words_len(words) + chunk_count)) {
    for (std::uint32_t index = chunk_count; index-- > 0;) {
      if (chunks[index] > 1) {
        split = index;
        break;
      }
    }
    if (!split) return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
  }

  const auto emit = [&](std::uint32_t chunk) -> Result<void> {
    if (!started) {
      const auto send = resize_send(initial_instruction, chunk);
      if (!send) return std::unexpected(send.error());
      row_words_push(words, *send);
      started = true;
    } else {
      row_words_push(words, send_off(chunk - 1, direction, 0));
    }
    clock += chunk;
    sent += chunk;
    remaining -= chunk;
    return {};
  };
  for (std::uint32_t index = 0; index < chunk_count; ++index) {
    const std::uint32_t chunk = chunks[index];
    if (split == index) {
      if (auto emitted = emit(1); !emitted) return emitted;
      if (auto emitted = emit(chunk - 1); !emitted) return emitted;
    } else if (auto emitted = emit(chunk); !emitted) {
      return emitted;
    }
  }
  if (parity_differs(row_words_len(words))) return schedule_error(ScheduleMessage::SendpicpInstructionAlignment);
  return {};
}

template <RowWords Sink>
Result<void> append_sender_message(Sink& words, std::uint32_t& clock, const ScheduledSenderRow& sender,
                                   std::span<const ReceiveEvent> controls) {
  if (auto padded = append_plain_delay(words, clock, sender.start_cycles); !padded) return padded;
  const auto payload = sender_payload(sender.row);
  if (!payload) return std::unexpected(payload.error());
  const std::uint32_t initial_instruction = payload->initial_instruction;
  const std::uint32_t direction = detail::kSendDirection.extract(initial_instruction);
  const std::uint32_t initial_source = detail::kSendBase.extract(initial_instruction);
  std::uint32_t remaining = payload->payload_words;
  std::uint32_t sent = 0;
  bool started = false;
  // The clock only moves on by payload words from here, so it can pass the
  // 32-bit range only for a row that cannot end on `end_cycles` anyway.
  if (!detail::checked_add(clock, remaining, ScheduleMessage::SenderPayloadOverflow)) {
    return schedule_error(ScheduleMessage::SenderPayloadHorizon);
  }

  std::size_t cursor = 0;
  while (cursor < controls.size()) {
    std::size_t end = cursor + 1;
    while (end < controls.size() && controls[end].cycles == controls[cursor].cycles) ++end;
    const std::span<const ReceiveEvent> group = controls.subspan(cursor, end - cursor);

    // A fused control issues one cycle before it takes effect.
    if (group.front().cycles == 0) return schedule_error(ScheduleMessage::SendControlAtPhaseEntry);
    const std::uint32_t control_start = group.front().cycles - 1;
    if (control_start < clock) return schedule_error(ScheduleMessage::SendControlOrder);
    const std::uint32_t distance = control_start - clock;
    if (distance >= remaining) return schedule_error(ScheduleMessage::SendControlBeyondPayload);
    const bool pair = group.size() > 1;
    // A SENDPICP must start at an even word index.
    if (auto emitted = emit_sender_words(words, clock, initial_instruction, direction, remaining, sent,
                                         started, distance, pair ? std::optional<std::uint32_t>{0} : std::nullopt);
        !emitted) {
      return emitted;
    }

    const std::uint32_t next_boundary = end < controls.size() ? issue_start(controls[end]) : sender.end_cycles;
    if (next_boundary < clock) return schedule_error(ScheduleMessage::SendControlOrder);
    std::uint32_t available = next_boundary - clock;
    // Leave the next pair a word to spare for its alignment when this
    // control ends at an odd word index.
    const bool next_is_pair = end + 1 < controls.size() && controls[end + 1].cycles == controls[end].cycles;
    const std::size_t words_after_control = row_words_len(words) + group.size();
    if (next_is_pair && words_after_control % 2 == 1 && available > 1) --available;
    std::uint32_t chunk = std::min({available, kMaximumSendWords, remaining});
    if (chunk == 0) return schedule_error(ScheduleMessage::EmptyReceiveControlContinuation);
    // A send cut at 64 words one short of the next pair, ending at an even
    // word index, would leave the pair a single word to send before it and no
    // way to split that word for the pair's alignment: leave it two.
    if (next_is_pair && words_after_control % 2 == 0 && available - chunk == 1 && chunk > 1) --chunk;

    if (pair) {
      const auto source = detail::checked_add(initial_source, sent, ScheduleMessage::SendpicpSourceOverflow);
      if (!source) return std::unexpected(source.error());
      const auto fused = encode_send_control_pair(chunk - 1, *source, direction, group);
      if (!fused) return std::unexpected(fused.error());
      row_words_push(words, (*fused)[0]);
      row_words_push(words, (*fused)[1]);
    } else {
      const auto fused = encode_send_control(chunk - 1, group.front());
      if (!fused) return std::unexpected(fused.error());
      row_words_push(words, *fused);
    }
    clock += chunk;
    sent += chunk;
    remaining -= chunk;
    cursor = end;
  }

  if (!started) {
    const std::uint32_t chunk = std::min(remaining, kMaximumSendWords);
    const auto send = resize_send(initial_instruction, chunk);
    if (!send) return std::unexpected(send.error());
    row_words_push(words, *send);
    clock += chunk;
    sent += chunk;
    remaining -= chunk;
  }
  while (remaining != 0) {
    const std::uint32_t chunk = std::min(remaining, kMaximumSendOffWords);
    row_words_push(words, send_off(chunk - 1, direction, 0));
    clock += chunk;
    sent += chunk;
    remaining -= chunk;
  }
  if (clock != sender.end_cycles) return schedule_error(ScheduleMessage::SenderPayloadHorizon);
  return {};
}

// The emitters are compiled for the two sinks of the library.
template Result<void> emit_sender_words(std::vector<std::uint32_t>&, std::uint32_t&, std::uint32_t, std::uint32_t,
                                        std::uint32_t&, std::uint32_t&, bool&, std::uint32_t,
                                        std::optional<std::uint32_t>);
template Result<void> emit_sender_words(Chunked<std::uint32_t>&, std::uint32_t&, std::uint32_t, std::uint32_t,
                                        std::uint32_t&, std::uint32_t&, bool&, std::uint32_t,
                                        std::optional<std::uint32_t>);
template Result<void> append_sender_message(std::vector<std::uint32_t>&, std::uint32_t&, const ScheduledSenderRow&,
                                            std::span<const ReceiveEvent>);
template Result<void> append_sender_message(Chunked<std::uint32_t>&, std::uint32_t&, const ScheduledSenderRow&,
                                            std::span<const ReceiveEvent>);

}  // namespace vexil_exchange
