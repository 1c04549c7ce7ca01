// Receive events: when their instructions issue, which two can share one
// instruction, and the SENDPICP pair that writes two at once.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "detail/word_fields.hpp"
#include "vexil_exchange/words/receive_events.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// Answers timing questions about receive events and packs two of them into one send instruction.
// The cycles value of an event marks when its write is done, so the instruction issues one cycle
// earlier, or kExchangeBaseWriteAdvance earlier for an outgoing base write. The sharing test and
// the SENDPICP encoder both demand equal cycles, because one instruction can serve just one time.
// Nothing is stored between calls, and the events passed in stay unchanged.
std::uint32_t issue_start(const ReceiveEvent& event) noexcept {
  const std::uint32_t lead = event.kind == ReceiveEventKind::OutgoingBase ? kExchangeBaseWriteAdvance : 1;
  // The subtraction is unsigned, so it stops at 0 instead of wrapping: with a lead of 1, cycles 5
  // issues at 4, while cycles 1 and 0 both issue at 0.
  return event.cycles > lead ? event.cycles - lead : 0;
}

bool receive_events_can_share_instruction(const ReceiveEvent& left, const ReceiveEvent& right) noexcept {
  if (left.cycles != right.cycles) return false;
  const auto pointer_with_ordinary_selection = [](const ReceiveEvent& pointer, const ReceiveEvent& selection) {
    return pointer.kind == ReceiveEventKind::Pointer && (selection.kind == ReceiveEventKind::OrdinarySource ||
                                                          selection.kind == ReceiveEventKind::OrdinaryNeutral);
  };
  // Trying both orders makes the answer independent of which event is passed first. Two pointers,
  // two selections or a paired selection with a pointer all give false.
  return pointer_with_ordinary_selection(left, right) || pointer_with_ordinary_selection(right, left);
}

Result<std::array<std::uint32_t, 2>> encode_send_control_pair(std::uint32_t count_minus_one,
                                                                std::uint32_t source_word_address,
                                                                std::uint32_t send_control,
                                                                std::span<const ReceiveEvent> events) {
  // The ranges are checked before anything is packed, and a third event is refused because the two
  // searches below would pass over it silently.
  if (!detail::kSendControlPairWords.fits(count_minus_one) ||
      !detail::kSendControlPairSource.fits(source_word_address) ||
      !detail::kSendControlPairControl.fits(send_control) || events.size() != 2) {
    return schedule_error(ScheduleMessage::SendpicpOperand);
  }
  // The events are found by kind, so the caller may list the PIC and the XPIC in either order.
  const auto pic = std::ranges::find_if(events, [](const ReceiveEvent& e) { return is_pic(e.kind); });
  if (pic == events.end()) return schedule_error(ScheduleMessage::SendpicpPicControl);
  const auto xpic = std::ranges::find_if(events, [](const ReceiveEvent& e) { return is_xpic(e.kind); });
  if (xpic == events.end()) return schedule_error(ScheduleMessage::SendpicpXpicControl);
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
  // The instruction word comes first and its data word second.
  return std::array<std::uint32_t, 2>{instruction, payload};
}

}  // namespace vexil_exchange
