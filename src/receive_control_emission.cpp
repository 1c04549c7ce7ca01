// Receive control emission: the SENDPICP word pair that writes a PIC and an
// XPIC control in one send.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "detail/word_fields.hpp"
#include "vexil_exchange/encoding.hpp"
#include "vexil_exchange/receive.hpp"

namespace vexil_exchange {

Result<std::array<std::uint32_t, 2>> encode_send_control_pair(std::uint32_t count_minus_one,
                                                                std::uint32_t source_word_address,
                                                                std::uint32_t send_control,
                                                                std::span<const ReceiveEvent> events) {
  if (!detail::kSendControlPairWords.fits(count_minus_one) ||
      !detail::kSendControlPairSource.fits(source_word_address) ||
      !detail::kSendControlPairControl.fits(send_control) || events.size() != 2) {
    return schedule_error("SENDPICP operand");
  }
  const auto pic = std::ranges::find_if(events, [](const ReceiveEvent& e) { return is_pic(e.kind); });
  if (pic == events.end()) return schedule_error("SENDPICP PIC control");
  const auto xpic = std::ranges::find_if(events, [](const ReceiveEvent& e) { return is_xpic(e.kind); });
  if (xpic == events.end()) return schedule_error("SENDPICP XPIC control");
  if (pic->cycles != xpic->cycles) return schedule_error("SENDPICP event time");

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

}  // namespace vexil_exchange
