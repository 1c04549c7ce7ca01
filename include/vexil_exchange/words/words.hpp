// Instruction words: scalar, control and exchange encoders, word predicates and cycle advances (operands in words, word addresses and cycles).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {

// A plan row: nine instruction words, its words first and 0 in the rest.
inline constexpr std::size_t kRowWords = 9;
using Row = std::array<std::uint32_t, kRowWords>;

// Every executable plan row opens with this sync word (a sync with operand 3,
// advancing 0 cycles); cycles inside a row count from the word after it.
inline constexpr std::uint32_t kSyncWord = 0x41800003;

// By convention m10 holds the return address, so `br_m(kReturnRegister)` is
// the return instruction that ends every row's timed body and every host program.
inline constexpr std::uint8_t kReturnRegister = 10;
inline constexpr std::uint32_t kReturnWord = 0x43A00000;

// Special registers of the exchange bases, written with `encode_put_special_m`.
inline constexpr std::uint8_t kIncomingBaseSpecial = 0xA4;
inline constexpr std::uint8_t kOutgoingBaseSpecial = 0xA7;

// The XPIC selection that listens to no sender; writing it tears down a receive.
inline constexpr std::uint32_t kNeutralSelection = 0x640;

// Cycles the exchange words occupy: a write of an exchange base takes a fixed
// 13 cycles; the others are bounded by the width of their count fields.
inline constexpr std::uint32_t kExchangeBaseWriteAdvance = 13;
inline constexpr std::uint32_t kMaximumPlainDelayAdvance = 0x80000;  // 524288
inline constexpr std::uint32_t kMaximumPicDelayAdvance = 128;
inline constexpr std::uint32_t kMaximumXpicDelayAdvance = 4096;
inline constexpr std::uint32_t kMaximumSendWords = 64;        // SEND, SENDPIC, SENDPICP
inline constexpr std::uint32_t kMaximumSendOffWords = 4096;  // send-off

// ---------------------------------------------------------------------------
// Scalar and control words. Registers name m0..m15; code addresses are byte
// addresses, multiples of 4 below 0x200000. Each validating encoder rejects
// any operand outside its field with its one Schedule error; the bare
// mnemonics require in-range operands (asserted) and never fail.

// br m: branch to the address in `register_number`.
[[nodiscard]] Result<std::uint32_t> encode_br_m(std::uint8_t register_number);
[[nodiscard]] std::uint32_t br_m(std::uint8_t register_number);

// call: jump to `target_address`, keeping the return address in `return_register`.
[[nodiscard]] Result<std::uint32_t> encode_call_m_immediate(std::uint8_t return_register,
                                                            std::uint32_t target_address);

// setzi: load the 20-bit `immediate` into `register_number`, zero-extended.
[[nodiscard]] Result<std::uint32_t> encode_setzi_m(std::uint8_t register_number, std::uint32_t immediate);
[[nodiscard]] std::uint32_t setzi_m(std::uint8_t register_number, std::uint32_t immediate);

// put: write `register_number` into the special register `special` (any value).
[[nodiscard]] Result<std::uint32_t> encode_put_special_m(std::uint8_t special, std::uint8_t register_number);
// put from m8: equals `encode_put_special_m(special, 8)`.
[[nodiscard]] std::uint32_t put_special_from_m8(std::uint8_t special);

// ld32 / st32 at `base` + `word_offset` words (12 bits), with index register `delta`.
[[nodiscard]] Result<std::uint32_t> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                                            std::uint8_t delta, std::uint16_t word_offset);
[[nodiscard]] Result<std::uint32_t> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                            std::uint8_t delta, std::uint16_t word_offset);

// add: `destination` = `source` + `immediate` (16-bit signed). An immediate
// out of range is reported before a bad register.
[[nodiscard]] Result<std::uint32_t> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                           std::int32_t immediate);

// and / shift-left: `destination` = `source` op `immediate` (12 bits).
[[nodiscard]] Result<std::uint32_t> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                           std::uint16_t immediate);
[[nodiscard]] Result<std::uint32_t> encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                           std::uint16_t immediate);

// brz: branch to `target_address` when `register_number` holds zero.
[[nodiscard]] Result<std::uint32_t> encode_brz_m_immediate(std::uint8_t register_number,
                                                           std::uint32_t target_address);

// ---------------------------------------------------------------------------
// Exchange words. A word's advance is the number of cycles it occupies on the
// tile's timeline; a delay's operand is its advance - 1.

// Plain delay of `cycles` + 1 cycles. The caller keeps `cycles` below
// kMaximumPlainDelayAdvance (asserted; release builds drop the high bits).
[[nodiscard]] std::uint32_t encode_exchange_delay(std::uint32_t cycles);

// PIC delay of `cycles` + 1 cycles (cycles <= 127, asserted) whose end writes
// the PIC value with format flag `format_flag` and low 18 bits `operand` (a
// pointer word address or a format); both are masked.
[[nodiscard]] std::uint32_t encode_exchange_delay_pic(std::uint32_t cycles, std::uint32_t format_flag,
                                                      std::uint32_t operand);

// XPIC delay of `cycles` + 1 cycles (cycles <= 4095, asserted) whose end
// writes the XPIC value with paired flag `paired_flag` and low 13 bits
// `selection` (a sender's number, or kNeutralSelection); both are masked.
[[nodiscard]] std::uint32_t encode_exchange_delay_xpic(std::uint32_t cycles, std::uint32_t paired_flag,
                                                       std::uint32_t selection);

// The delays under their bare mnemonics: the same functions.
[[nodiscard]] inline std::uint32_t delay(std::uint32_t cycles) { return encode_exchange_delay(cycles); }
[[nodiscard]] inline std::uint32_t delay_pic(std::uint32_t cycles, std::uint32_t format_flag, std::uint32_t operand) {
  return encode_exchange_delay_pic(cycles, format_flag, operand);
}
[[nodiscard]] inline std::uint32_t delay_xpic(std::uint32_t cycles, std::uint32_t paired_flag,
                                              std::uint32_t selection) {
  return encode_exchange_delay_xpic(cycles, paired_flag, selection);
}

// SEND of `count_minus_one` + 1 words (<= 63) from the word address
// `base_word` (<= 0x3FFFF) in `direction` (<= 7); else
// Schedule("send instruction operand").
[[nodiscard]] Result<std::uint32_t> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                                std::uint32_t base_word);

// Send-off: continues a send with `count_minus_one` + 1 words (<= 4095) at the
// word offset `base_word` (<= 0x7FF) in `direction` (<= 7); the caller keeps
// the operands in range (asserted; release builds mask them).
[[nodiscard]] std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                                     std::uint32_t base_word);

// Word classes.
[[nodiscard]] bool is_send_control(std::uint32_t instruction);       // a SENDPIC
[[nodiscard]] bool is_send_control_pair(std::uint32_t instruction);  // first word of a SENDPICP
[[nodiscard]] bool is_send_off(std::uint32_t instruction);
[[nodiscard]] bool is_payload_send(std::uint32_t instruction);  // a SEND or a send-off
// An XPIC delay writing the neutral selection, paired flag either way.
[[nodiscard]] bool is_neutral_mux_teardown(std::uint32_t instruction);

// Cycles `instruction` occupies: the count field + 1 of delays and sends,
// kExchangeBaseWriteAdvance for a base write, 0 for every other word
// (scalar words, returns, the data word of a SENDPICP).
[[nodiscard]] std::uint32_t instruction_advance(std::uint32_t instruction);

// The largest advance a timed control word can take: kMaximumPicDelayAdvance
// for a PIC delay, kMaximumXpicDelayAdvance for an XPIC delay, none otherwise.
[[nodiscard]] std::optional<std::uint32_t> maximum_timed_instruction_advance(std::uint32_t instruction);

// Rewrites the advance of a delay word, keeping its control value. Fails,
// leaving the word unchanged, on an advance of 0, an advance the delay cannot
// hold, a send word, or any other word.
[[nodiscard]] Result<void> set_instruction_advance(std::uint32_t& instruction, std::uint32_t advance);

}  // namespace vexil_exchange
