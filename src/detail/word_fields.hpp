// Bit layouts of every instruction word the library builds or reads: the
// fixed pattern that recognises each word form and the position of each of
// its operand fields. Encoders, predicates, cycle advances, the decoder and
// the validator all read these names; no layout literal lives anywhere else.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>

#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::detail {

// An operand field: `width` bits starting at bit `shift` (bit 0 is the least
// significant bit of the word).
struct Field {
  unsigned shift;
  unsigned width;

  // The largest value the field holds.
  [[nodiscard]] constexpr std::uint32_t max() const noexcept {
    return width >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << width) - 1;
  }
  // The field's bits in place.
  [[nodiscard]] constexpr std::uint32_t mask() const noexcept { return max() << shift; }
  [[nodiscard]] constexpr bool fits(std::uint64_t value) const noexcept { return value <= max(); }
  // The field's value read out of `word`.
  [[nodiscard]] constexpr std::uint32_t extract(std::uint32_t word) const noexcept {
    return (word >> shift) & max();
  }
  // `value` moved into place; its bits above the field's width are lost.
  [[nodiscard]] constexpr std::uint32_t insert(std::uint32_t value) const noexcept {
    return (value << shift) & mask();
  }
  // `word` with this field replaced by `value` (high bits lost as for insert).
  [[nodiscard]] constexpr std::uint32_t replace(std::uint32_t word, std::uint32_t value) const noexcept {
    return (word & ~mask()) | insert(value);
  }
  // `value` moved into place without masking, for the unvalidated encoders
  // whose callers guarantee the value fits.
  [[nodiscard]] constexpr std::uint32_t place(std::uint32_t value) const noexcept {
    assert(fits(value) && "operand wider than its field");
    return value << shift;
  }
};

// A word form: a word belongs to it when (word AND mask) = value.
struct Pattern {
  std::uint32_t mask;
  std::uint32_t value;

  [[nodiscard]] constexpr bool matches(std::uint32_t word) const noexcept {
    return (word & mask) == value;
  }
};

// True when `fields` are disjoint and, together with the pattern's fixed
// bits, cover every bit of the word exactly once, and the fixed value lies
// inside the mask. Every layout below is checked with it at compile time.
[[nodiscard]] constexpr bool tiles_word(Pattern pattern, std::initializer_list<Field> fields) noexcept {
  if ((pattern.value & ~pattern.mask) != 0) return false;
  std::uint32_t covered = pattern.mask;
  for (const Field& f : fields) {
    if ((covered & f.mask()) != 0) return false;
    covered |= f.mask();
  }
  return covered == ~std::uint32_t{0};
}

// ---------------------------------------------------------------------------
// Operands shared by several forms.

// Register operands name m0..m15.
inline constexpr Field kRegisterNumber{0, 4};
// The first register of a scalar word (branch, call, setzi, put source, the
// base or source of the three-register forms) and the second one (the
// destination, or the register a store writes out).
inline constexpr Field kFirstRegister{20, 4};
inline constexpr Field kSecondRegister{16, 4};
// Code addresses travel as word addresses: byte address shifted right by 2.
inline constexpr unsigned kWordAddressShift = 2;

// ---------------------------------------------------------------------------
// Scalar and control words.

// br m:        31..24 = 0x43 | 23..20 register | 19..0 = 0
inline constexpr Pattern kBrPattern{0xFF0FFFFF, 0x43000000};
inline constexpr Field kBrRegister = kFirstRegister;
static_assert(tiles_word(kBrPattern, {kBrRegister}));

// call m, imm: 31..24 = 0x18 | 23..20 return register | 19 = 0 | 18..0 target word address
inline constexpr Pattern kCallPattern{0xFF080000, 0x18000000};
inline constexpr Field kCallReturnRegister = kFirstRegister;
inline constexpr Field kCallTarget{0, 19};
static_assert(tiles_word(kCallPattern, {kCallReturnRegister, kCallTarget}));

// brz m, imm:  31..24 = 0x13 | 23..20 register | 19 = 0 | 18..0 target word address
inline constexpr Pattern kBrzPattern{0xFF080000, 0x13000000};
inline constexpr Field kBrzRegister = kFirstRegister;
inline constexpr Field kBrzTarget = kCallTarget;
static_assert(tiles_word(kBrzPattern, {kBrzRegister, kBrzTarget}));

// setzi m, imm: 31..24 = 0x19 | 23..20 register | 19..0 immediate
inline constexpr Pattern kSetziPattern{0xFF000000, 0x19000000};
inline constexpr Field kSetziRegister = kFirstRegister;
inline constexpr Field kSetziImmediate{0, 20};
static_assert(tiles_word(kSetziPattern, {kSetziRegister, kSetziImmediate}));

// put special, m: 31..24 = 0x43 | 23..20 register | 19..8 = 0x008 | 7..0 special
// Shares its top byte with br m; bit 15 tells them apart.
inline constexpr Pattern kPutSpecialPattern{0xFF0FFF00, 0x43008000};
inline constexpr Field kPutSpecialRegister = kFirstRegister;
inline constexpr Field kPutSpecialSpecial{0, 8};
static_assert(tiles_word(kPutSpecialPattern, {kPutSpecialRegister, kPutSpecialSpecial}));

// ld32 / st32: 31..24 = 0x01 (ld) or 0x4F (st) | 23..20 base | 19..16 destination
//              (ld) or source (st) | 15..12 delta | 11..0 word offset
inline constexpr Pattern kLd32Pattern{0xFF000000, 0x01000000};
inline constexpr Pattern kSt32Pattern{0xFF000000, 0x4F000000};
inline constexpr Field kMemoryBase = kFirstRegister;
inline constexpr Field kMemoryData = kSecondRegister;
inline constexpr Field kMemoryDelta{12, 4};
inline constexpr Field kMemoryWordOffset{0, 12};
static_assert(tiles_word(kLd32Pattern, {kMemoryBase, kMemoryData, kMemoryDelta, kMemoryWordOffset}));
static_assert(tiles_word(kSt32Pattern, {kMemoryBase, kMemoryData, kMemoryDelta, kMemoryWordOffset}));

// add m, m, imm: 31..24 = 0x22 | 23..20 source | 19..16 destination | 15..0 signed immediate
inline constexpr Pattern kAddPattern{0xFF000000, 0x22000000};
inline constexpr Field kAddSource = kFirstRegister;
inline constexpr Field kAddDestination = kSecondRegister;
inline constexpr Field kAddImmediate{0, 16};  // 16-bit two's complement
static_assert(tiles_word(kAddPattern, {kAddSource, kAddDestination, kAddImmediate}));

// and / shl m, m, imm: 31..24 = 0x42 | 23..20 source | 19..16 destination |
//                      15..12 = 0x0 (and) or 0xA (shl) | 11..0 immediate
inline constexpr Pattern kAndPattern{0xFF00F000, 0x42000000};
inline constexpr Pattern kShlPattern{0xFF00F000, 0x4200A000};
inline constexpr Field kLogicSource = kFirstRegister;
inline constexpr Field kLogicDestination = kSecondRegister;
inline constexpr Field kLogicImmediate{0, 12};
static_assert(tiles_word(kAndPattern, {kLogicSource, kLogicDestination, kLogicImmediate}));
static_assert(tiles_word(kShlPattern, {kLogicSource, kLogicDestination, kLogicImmediate}));

// sync:        31..8 = 0x418000 | 7..0 sync operand
inline constexpr Pattern kSyncPattern{0xFFFFFF00, 0x41800000};
inline constexpr Field kSyncOperand{0, 8};
static_assert(tiles_word(kSyncPattern, {kSyncOperand}));
static_assert(kSyncPattern.matches(kSyncWord));

static_assert(kReturnWord == (kBrPattern.value | kBrRegister.insert(kReturnRegister)));

// ---------------------------------------------------------------------------
// Incoming control values.

// PIC value (19 bits): 18 format flag | 17..0 pointer word address, or the
// format operand (1, 2 start a paired format, 0 ends it) when the flag is set.
inline constexpr Field kPicValue{0, 19};
inline constexpr Field kPicFormatFlag{18, 1};
inline constexpr Field kPicOperand{0, 18};
// XPIC value (14 bits): 13 paired flag | 12..0 selection (a source tile's
// physical number, or kNeutralSelection).
inline constexpr Field kXpicValue{0, 14};
inline constexpr Field kXpicPairedFlag{13, 1};
inline constexpr Field kXpicSelection{0, 13};

// ---------------------------------------------------------------------------
// Exchange words. "words - 1" fields count payload words sent by the word;
// "advance - 1" fields count the cycles a delay occupies.

// plain delay: 31..19 = 0x0814 (0x40A0_0000) | 18..0 advance - 1
inline constexpr Pattern kPlainDelayPattern{0xFFF80000, 0x40A00000};
inline constexpr Field kPlainDelayCycles{0, 19};
static_assert(tiles_word(kPlainDelayPattern, {kPlainDelayCycles}));

// PIC delay:   31..26 = 011000 | 25..19 advance - 1 | 18..0 PIC value
inline constexpr Pattern kPicDelayPattern{0xFC000000, 0x60000000};
inline constexpr Field kPicDelayCycles{19, 7};
static_assert(tiles_word(kPicDelayPattern, {kPicDelayCycles, kPicValue}));

// XPIC delay:  31..26 = 011001 | 25..14 advance - 1 | 13..0 XPIC value
inline constexpr Pattern kXpicDelayPattern{0xFC000000, 0x64000000};
inline constexpr Field kXpicDelayCycles{14, 12};
static_assert(tiles_word(kXpicDelayPattern, {kXpicDelayCycles, kXpicValue}));

// Exchange-base write: the put-special word writing the incoming (0xA4) or
// outgoing (0xA7) base special register, from any register (bits 23..20 free).
inline constexpr std::uint32_t kExchangeBaseWriteMask = kPutSpecialPattern.mask | kPutSpecialSpecial.mask();
inline constexpr Pattern kIncomingBaseWritePattern{
    kExchangeBaseWriteMask, kPutSpecialPattern.value | kPutSpecialSpecial.insert(kIncomingBaseSpecial)};
inline constexpr Pattern kOutgoingBaseWritePattern{
    kExchangeBaseWriteMask, kPutSpecialPattern.value | kPutSpecialSpecial.insert(kOutgoingBaseSpecial)};
static_assert(tiles_word(kIncomingBaseWritePattern, {kPutSpecialRegister}));

// Fields shared by the send words: payload words - 1, the 18-bit source word
// address and the 3-bit direction / send control (1, 2 a route direction,
// 3 both ways; bit 2 set sends 64-bit items).
inline constexpr Field kSendWords{21, 6};
inline constexpr Field kSendBase{3, 18};
inline constexpr Field kSendDirection{0, 3};

// Bits of the send control: bits 0-1 the route direction (1, 2, or 3 for
// both ways; 0 sends nothing), bit 2 set for a send of 64-bit items, whose
// source address counts 8-byte units.
inline constexpr std::uint32_t kSendControlDirectionBits = 3;
inline constexpr std::uint32_t kSendControlWideItems = 4;
inline constexpr unsigned kWideItemShift = 3;
// The send control that drives the data both ways, to receivers on either side.
inline constexpr std::uint32_t kSendBothWays = 3;
static_assert(kSendDirection.fits(kSendBothWays | kSendControlWideItems));

// SEND:        31..27 = 01111 | 26..21 words - 1 | 20..3 base word address | 2..0 direction
inline constexpr Pattern kSendPattern{0xF8000000, 0x78000000};
static_assert(tiles_word(kSendPattern, {kSendWords, kSendBase, kSendDirection}));

// send-off:    31..27 = 01110 | 26..21 words - 1, low 6 bits | 20 = 0 |
//              19..14 words - 1, high 6 bits | 13..3 base word offset | 2..0 direction
inline constexpr Pattern kSendOffPattern{0xF8100000, 0x70000000};
inline constexpr Field kSendOffWordsLow = kSendWords;
inline constexpr Field kSendOffWordsHigh{14, 6};
inline constexpr Field kSendOffBase{3, 11};
inline constexpr Field kSendOffDirection = kSendDirection;
static_assert(tiles_word(kSendOffPattern,
                         {kSendOffWordsLow, kSendOffWordsHigh, kSendOffBase, kSendOffDirection}));

// The send-off's words - 1, joined from its two halves (0 to 4095).
[[nodiscard]] constexpr std::uint32_t send_off_count_minus_one(std::uint32_t word) noexcept {
  return (kSendOffWordsHigh.extract(word) << kSendOffWordsLow.width) | kSendOffWordsLow.extract(word);
}
[[nodiscard]] constexpr bool send_off_count_fits(std::uint32_t count_minus_one) noexcept {
  return Field{0, kSendOffWordsLow.width + kSendOffWordsHigh.width}.fits(count_minus_one);
}

// SENDPIC:     31..27 = 01110 | 26..21 words - 1 | 20 = 1 | 19..18 selector | 17..0 operand
// Selector 0 or 1: an XPIC control, the paired flag; operand = the selection
// (bits 17..13 clear). Selector 2 or 3: a PIC control, 2 + the format flag;
// operand = the PIC value's low 18 bits.
inline constexpr Pattern kSendControlPattern{0xF8100000, 0x70100000};
inline constexpr Field kSendControlWords = kSendWords;
inline constexpr Field kSendControlSelector{18, 2};
inline constexpr Field kSendControlOperand{0, 18};
inline constexpr std::uint32_t kSendControlPicSelector = 2;
static_assert(tiles_word(kSendControlPattern, {kSendControlWords, kSendControlSelector, kSendControlOperand}));

// SENDPICP, first word: 31..28 = 1111 | 27 PIC format flag | 26..21 words - 1 |
//                       20..3 source word address | 2..0 send control
//           second word (data, never issued): 31..18 XPIC value | 17..0 PIC value, low 18 bits
inline constexpr Pattern kSendControlPairPattern{0xF0000000, 0xF0000000};
inline constexpr Field kSendControlPairPicFlag{27, 1};
inline constexpr Field kSendControlPairWords = kSendWords;
inline constexpr Field kSendControlPairSource = kSendBase;
inline constexpr Field kSendControlPairControl = kSendDirection;
inline constexpr Field kSendControlPairXpic{18, 14};
inline constexpr Field kSendControlPairPic = kPicOperand;
static_assert(tiles_word(kSendControlPairPattern, {kSendControlPairPicFlag, kSendControlPairWords,
                                                   kSendControlPairSource, kSendControlPairControl}));
static_assert(tiles_word(Pattern{0, 0}, {kSendControlPairXpic, kSendControlPairPic}));

// The exchange word classes do not overlap.
static_assert(!kPlainDelayPattern.matches(kPicDelayPattern.value) &&
              !kPicDelayPattern.matches(kXpicDelayPattern.value) &&
              !kSendPattern.matches(kSendOffPattern.value) &&
              !kSendOffPattern.matches(kSendControlPattern.value) &&
              !kSendControlPairPattern.matches(kSendPattern.value));

// Cycle limits the fields impose, as published in words.hpp.
static_assert(kPlainDelayCycles.max() + 1 == kMaximumPlainDelayAdvance);
static_assert(kPicDelayCycles.max() + 1 == kMaximumPicDelayAdvance);
static_assert(kXpicDelayCycles.max() + 1 == kMaximumXpicDelayAdvance);
static_assert(kSendWords.max() + 1 == kMaximumSendWords);
static_assert(send_off_count_minus_one(~std::uint32_t{0}) + 1 == kMaximumSendOffWords);
static_assert(kXpicSelection.fits(kNeutralSelection));

}  // namespace vexil_exchange::detail
