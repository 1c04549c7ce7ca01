// Encoders of the scalar and control words exchange and host programs use
// besides the exchange words: immediates, special-register writes, branches,
// loads, stores and simple arithmetic.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "detail/word_fields.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using detail::Field;

// Guards the register operands of the encode_ functions, which turn a failed check into an error
// Result. br_m and setzi_m do not call it and leave the range to their caller.
[[nodiscard]] constexpr bool is_register(std::uint8_t register_number) noexcept {
  return detail::kRegisterNumber.fits(register_number);
}

// The word address of a code address, when it is word aligned and fits the
// branch target field.
[[nodiscard]] constexpr std::optional<std::uint32_t> code_word_address(std::uint32_t target_address) noexcept {
  // Selects the address bits below one word. The shift that follows would drop them, so an address
  // with one of them set is refused, not rounded down: with a shift of 2, 0x40008 becomes word
  // 0x10002 and 0x4000A gives nullopt.
  const Field alignment{0, detail::kWordAddressShift};
  if (alignment.extract(target_address) != 0) return std::nullopt;
  const std::uint32_t word_address = target_address >> detail::kWordAddressShift;
  // Calls and brz both come through here, so brz relies on kBrzTarget being no narrower than
  // kCallTarget.
  if (!detail::kCallTarget.fits(word_address)) return std::nullopt;
  return word_address;
}

}  // namespace

// Checks the register and then delegates to br_m, so both forms give the same word for a valid
// register.
Result<std::uint32_t> encode_br_m(std::uint8_t register_number) {
  if (!is_register(register_number)) return schedule_error(ScheduleMessage::BranchRegister);
  return br_m(register_number);
}

// Has no error path: the register number must already fit the field.
std::uint32_t br_m(std::uint8_t register_number) {
  return detail::kBrPattern.value | detail::kBrRegister.place(register_number);
}

Result<std::uint32_t> encode_call_m_immediate(std::uint8_t return_register, std::uint32_t target_address) {
  const auto word_address = code_word_address(target_address);
  // A bad register, a misaligned target and a target out of range share one error. The test also
  // has to come before word_address is dereferenced.
  if (!is_register(return_register) || !word_address) return schedule_error(ScheduleMessage::CallOperand);
  return detail::kCallPattern.value | detail::kCallReturnRegister.insert(return_register) |
         detail::kCallTarget.insert(*word_address);
}

Result<std::uint32_t> encode_setzi_m(std::uint8_t register_number, std::uint32_t immediate) {
  if (!is_register(register_number) || !detail::kSetziImmediate.fits(immediate)) {
    return schedule_error(ScheduleMessage::SetziOperand);
  }
  return setzi_m(register_number, immediate);
}

// Expects a register and an immediate that fit their fields; encode_setzi_m makes sure of that
// before it calls here.
std::uint32_t setzi_m(std::uint8_t register_number, std::uint32_t immediate) {
  return detail::kSetziPattern.value | detail::kSetziRegister.place(register_number) |
         detail::kSetziImmediate.place(immediate);
}

namespace {

// Keeps the layout of the word in one place for the checked form and the fixed-register form. The
// register has to be valid on entry.
[[nodiscard]] std::uint32_t put_special_word(std::uint8_t special, std::uint8_t register_number) {
  return detail::kPutSpecialPattern.value | detail::kPutSpecialRegister.place(register_number) |
         detail::kPutSpecialSpecial.place(special);
}

}  // namespace

Result<std::uint32_t> encode_put_special_m(std::uint8_t special, std::uint8_t register_number) {
  if (!is_register(register_number)) return schedule_error(ScheduleMessage::PutSourceRegister);
  return put_special_word(special, register_number);
}

// The register is a constant, so there is no register check to fail and the word is returned
// directly instead of in a Result.
std::uint32_t put_special_from_m8(std::uint8_t special) {
  constexpr std::uint8_t kM8 = 8;
  return put_special_word(special, kM8);
}

namespace {

// ld32 and st32 differ only in their pattern and in what the data register means.
[[nodiscard]] Result<std::uint32_t> encode_memory_word(detail::Pattern pattern, std::uint8_t data,
                                                       std::uint8_t base, std::uint8_t delta,
                                                       std::uint16_t word_offset, std::string_view error) {
  // data is the destination for ld32 and the source for st32, and goes into the same field for
  // both. An operand that is too large has to be refused here, since insert keeps just the bits
  // that fit and would encode a different register or offset.
  if (!is_register(data) || !is_register(base) || !is_register(delta) ||
      !detail::kMemoryWordOffset.fits(word_offset)) {
    return schedule_error(error);
  }
  return pattern.value | detail::kMemoryBase.insert(base) | detail::kMemoryData.insert(data) |
         detail::kMemoryDelta.insert(delta) | detail::kMemoryWordOffset.insert(word_offset);
}

// and and shift-left differ only in their pattern.
[[nodiscard]] Result<std::uint32_t> encode_logic_word(detail::Pattern pattern, std::uint8_t destination,
                                                      std::uint8_t source, std::uint16_t immediate,
                                                      std::string_view error) {
  // The caller supplies the error text, so a failure here still names the operation that was asked
  // for.
  if (!is_register(destination) || !is_register(source) || !detail::kLogicImmediate.fits(immediate)) {
    return schedule_error(error);
  }
  return pattern.value | detail::kLogicSource.insert(source) | detail::kLogicDestination.insert(destination) |
         detail::kLogicImmediate.insert(immediate);
}

}  // namespace

Result<std::uint32_t> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base, std::uint8_t delta,
                                              std::uint16_t word_offset) {
  return encode_memory_word(detail::kLd32Pattern, destination, base, delta, word_offset, "ld32 operand");
}

Result<std::uint32_t> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                              std::uint16_t word_offset) {
  return encode_memory_word(detail::kSt32Pattern, source, base, delta, word_offset, "st32 operand");
}

Result<std::uint32_t> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                             std::int32_t immediate) {
  using Limits = std::numeric_limits<std::int16_t>;
  // The range is tested on the signed value, before the cast below. -1 passes and is stored as
  // 0xFFFF, while 40000 is refused because its low 16 bits, 0x9C40, would read back as -25536.
  if (immediate < Limits::min() || immediate > Limits::max()) return schedule_error(ScheduleMessage::AddImmediateOperand);
  if (!is_register(destination) || !is_register(source)) return schedule_error(ScheduleMessage::AddRegisterOperand);
  // The field keeps the low 16 bits: the immediate's two's-complement pattern.
  return detail::kAddPattern.value | detail::kAddSource.insert(source) |
         detail::kAddDestination.insert(destination) |
         detail::kAddImmediate.insert(static_cast<std::uint32_t>(immediate));
}

Result<std::uint32_t> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                             std::uint16_t immediate) {
  return encode_logic_word(detail::kAndPattern, destination, source, immediate, "and operand");
}

Result<std::uint32_t> encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                             std::uint16_t immediate) {
  return encode_logic_word(detail::kShlPattern, destination, source, immediate, "shift-left operand");
}

// The target is stored as an absolute word address, so the encoded word does not depend on where
// the branch itself is placed.
Result<std::uint32_t> encode_brz_m_immediate(std::uint8_t register_number, std::uint32_t target_address) {
  const auto word_address = code_word_address(target_address);
  if (!is_register(register_number) || !word_address) return schedule_error(ScheduleMessage::BrzOperand);
  return detail::kBrzPattern.value | detail::kBrzRegister.insert(register_number) |
         detail::kBrzTarget.insert(*word_address);
}

}  // namespace vexil_exchange
