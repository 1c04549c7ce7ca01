// Program encoding: sender message, receive control and delay emission, and the incremental checkpointed schedule encoder (words, cycles).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/receive.hpp"

namespace vexil_exchange {

// SENDPICP: a send of `count_minus_one` + 1 words (<= 63) from
// `source_word_address` (<= 0x3FFFF) with `send_control` (<= 7) that also
// writes the PIC and the XPIC control of `events`, which must be exactly one
// PIC-kind and one XPIC-kind event on the same cycle. Result: the instruction
// word, then the data word carrying both control values; a program holds them
// in that order. Errors: Schedule("SENDPICP operand"), ("SENDPICP PIC
// control"), ("SENDPICP XPIC control"), ("SENDPICP event time").
[[nodiscard]] Result<std::array<std::uint32_t, 2>> encode_send_control_pair(
    std::uint32_t count_minus_one, std::uint32_t source_word_address, std::uint32_t send_control,
    std::span<const ReceiveEvent> events);

}  // namespace vexil_exchange
