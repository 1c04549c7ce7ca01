// Re-encoding a decoded instruction with the library's own encoders: the
// inverse of decode_operation for every operation that has an encoder. Used
// by the exhaustive decoding check and the decoder fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::testing {

// The words the encoders make from a decoded operation and its advance:
// absent for the operations no encoder makes (Sync, Unknown), else the
// encoder's result (one word, or two for a SENDPICP).
using Reencoded = std::optional<Result<std::vector<std::uint32_t>>>;

namespace reencode_detail {

constexpr std::uint32_t kXpicPairedBit = 13;
constexpr std::uint32_t kXpicLowMask = 0x1FFF;
constexpr std::uint32_t kPicFormatBit = 18;
constexpr std::uint32_t kPicLowMask = 0x3FFFF;

// A receive event that carries `control` the way the emitters see it: an
// XPIC or PIC delay word holding the value, of a kind of the same stream.
inline ReceiveEvent control_event(IncomingControl control) {
  if (control.stream == IncomingControlStream::Xpic) {
    const std::uint32_t paired = (control.value >> kXpicPairedBit) & 1;
    return ReceiveEvent{0, delay_xpic(0, paired, control.value & kXpicLowMask),
                        paired != 0 ? ReceiveEventKind::PairedSource : ReceiveEventKind::OrdinarySource};
  }
  const std::uint32_t format = (control.value >> kPicFormatBit) & 1;
  return ReceiveEvent{0, delay_pic(0, format, control.value & kPicLowMask),
                      format != 0 ? ReceiveEventKind::Format : ReceiveEventKind::Pointer};
}

inline Result<std::vector<std::uint32_t>> one(Result<std::uint32_t> word) {
  if (!word) return std::unexpected(word.error());
  return std::vector<std::uint32_t>{*word};
}

inline Result<std::vector<std::uint32_t>> send(const PlanOperation::Send& send) {
  const std::uint32_t count_minus_one = send.words - 1;
  const std::uint32_t control = send.send_control.value_or(0);
  switch (send.encoding) {
    case SendEncoding::Explicit:
      return one(encode_send(count_minus_one, control, send.raw_operand));
    case SendEncoding::Offset:
      return one(send_off(count_minus_one, control, send.raw_operand));
    case SendEncoding::Pic: {
      if (send.controls.size() != 1) return std::vector<std::uint32_t>{};
      return one(encode_send_control(count_minus_one, control_event(send.controls.front())));
    }
    case SendEncoding::PicPair: {
      if (send.controls.size() != 2) return std::vector<std::uint32_t>{};
      const std::array events{control_event(send.controls[0]), control_event(send.controls[1])};
      auto pair = encode_send_control_pair(count_minus_one, send.raw_operand, control, events);
      if (!pair) return std::unexpected(pair.error());
      return std::vector<std::uint32_t>{(*pair)[0], (*pair)[1]};
    }
  }
  return std::vector<std::uint32_t>{};
}

}  // namespace reencode_detail

inline Reencoded reencode(const DecodedOperation& decoded) {
  using namespace reencode_detail;
  const auto& op = decoded.operation;
  const std::uint32_t advance_minus_one = decoded.advance - 1;
  if (op.holds<PlanOperation::Return>()) return one(encode_br_m(kReturnRegister));
  if (op.holds<PlanOperation::Delay>()) return one(encode_exchange_delay(advance_minus_one));
  if (const auto* set = op.get_if<PlanOperation::SetImmediate>()) {
    return one(encode_setzi_m(set->register_number, set->value));
  }
  if (const auto* base = op.get_if<PlanOperation::WriteBase>()) {
    return one(encode_put_special_m(base->incoming ? kIncomingBaseSpecial : kOutgoingBaseSpecial,
                                    base->register_number));
  }
  if (const auto* control = op.get_if<PlanOperation::IncomingControl>()) {
    const std::uint32_t value = control->control.value;
    if (control->control.stream == IncomingControlStream::Xpic) {
      return one(delay_xpic(advance_minus_one, (value >> kXpicPairedBit) & 1, value & kXpicLowMask));
    }
    return one(delay_pic(advance_minus_one, (value >> kPicFormatBit) & 1, value & kPicLowMask));
  }
  if (const auto* sent = op.get_if<PlanOperation::Send>()) return send(*sent);
  if (const auto* put = op.get_if<PlanOperation::PutSpecial>()) {
    return one(encode_put_special_m(put->special, put->register_number));
  }
  if (const auto* branch = op.get_if<PlanOperation::Branch>()) return one(encode_br_m(branch->register_number));
  if (const auto* call = op.get_if<PlanOperation::Call>()) {
    return one(encode_call_m_immediate(call->register_number, call->target_address));
  }
  if (const auto* brz = op.get_if<PlanOperation::BranchIfZero>()) {
    return one(encode_brz_m_immediate(brz->register_number, brz->target_address));
  }
  if (const auto* load = op.get_if<PlanOperation::Load>()) {
    return one(encode_ld32_m_immediate(load->data, load->base, load->delta, load->word_offset));
  }
  if (const auto* store = op.get_if<PlanOperation::Store>()) {
    return one(encode_st32_m_immediate(store->data, store->base, store->delta, store->word_offset));
  }
  if (const auto* add = op.get_if<PlanOperation::AddImmediate>()) {
    return one(encode_add_m_immediate(add->destination, add->source, add->immediate));
  }
  if (const auto* land = op.get_if<PlanOperation::AndImmediate>()) {
    return one(encode_and_m_immediate(land->destination, land->source, land->immediate));
  }
  if (const auto* shl = op.get_if<PlanOperation::ShiftLeftImmediate>()) {
    return one(encode_shl_m_immediate(shl->destination, shl->source, shl->immediate));
  }
  return std::nullopt;  // Sync and Unknown have no encoder
}

// A SENDPIC word whose selector names the XPIC stream (bit 19 clear) carries
// the control's low 13 bits in bits 0-12 and keeps bits 13-17 clear; the
// decoder reads past bits 13-17, so such a word with any of them set decodes
// to the same send as the word without them and re-encodes to that word.
[[nodiscard]] constexpr bool is_send_control_with_stray_xpic_bits(std::uint32_t word) noexcept {
  constexpr std::uint32_t kSendControlMask = 0xF8100000;
  constexpr std::uint32_t kSendControlValue = 0x70100000;
  constexpr std::uint32_t kPicSelectorBit = 1U << 19;
  constexpr std::uint32_t kStrayBits = 0x3E000;  // bits 13-17
  return (word & kSendControlMask) == kSendControlValue && (word & kPicSelectorBit) == 0 &&
         (word & kStrayBits) != 0;
}

// Checks the instruction decoded at `words[offset]` against its encoders.
// True when it has no encoder, or its encoder gives back exactly its words
// (for a SENDPIC with stray bits 13-17: the word without them).
[[nodiscard]] inline bool reencodes_to_itself(std::span<const std::uint32_t> words, std::size_t offset,
                                              const DecodedOperation& decoded) {
  const Reencoded again = reencode(decoded);
  if (!again) return true;
  if (!*again || (*again)->size() != decoded.width) return false;
  for (std::size_t i = 0; i < decoded.width; ++i) {
    std::uint32_t expected = words[offset + i];
    if (i == 0 && is_send_control_with_stray_xpic_bits(expected)) expected &= ~std::uint32_t{0x3E000};
    if ((**again)[i] != expected) return false;
  }
  return true;
}

}  // namespace vexil_exchange::testing
