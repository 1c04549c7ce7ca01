// Instruction words: every encoder at the edges of each operand field, the
// word classes and their advances, the in-place advance edit, and a
// round-trip property reading each encoded field back out of its word.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

namespace fields = detail;
using testing::Hex;
using Word = std::uint32_t;
using Pair = std::array<Word, 2>;

// One row of an encoder table. `got` is computed while the table is built, before the loop sets
// its trace, and `want` holds either the word or the exact error.
struct WordCase {
  const char* what;
  Result<Word> got, want;
};

// Compares whole results, so a row fails on a wrong word, on a wrong error text, and on success
// where an error is due.
void expect_cases(std::initializer_list<WordCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// In these words the register sits at bit 20: m15 turns 0x43000000 into 0x43F00000. Register 16
// has to fail, because its low four bits are zero and masking would quietly encode m0. In the same
// way 0x100000 is the first value beyond setzi's 20-bit immediate.
TEST(ScalarWords, BranchSetziAndPutAtTheirFieldEdges) {
  expect_cases({
      {"br m0", encode_br_m(0), Word{0x43000000}},
      {"br m15", encode_br_m(15), Word{0x43F00000}},
      {"br m16", encode_br_m(16), schedule_error("branch register")},
      {"br m255", encode_br_m(255), schedule_error("branch register")},
      {"setzi m0, 0", encode_setzi_m(0, 0), Word{0x19000000}},
      {"setzi m15, 0xFFFFF", encode_setzi_m(15, 0xFFFFF), Word{0x19FFFFFF}},
      {"setzi m16", encode_setzi_m(16, 0), schedule_error("setzi operand")},
      {"setzi m255", encode_setzi_m(255, 0), schedule_error("setzi operand")},
      {"setzi 0x100000", encode_setzi_m(0, 0x100000), schedule_error("setzi operand")},
      {"setzi 0xFFFFFFFF", encode_setzi_m(0, 0xFFFFFFFF), schedule_error("setzi operand")},
      {"put special 0 from m0", encode_put_special_m(0, 0), Word{0x43008000}},
      {"put special 255 from m15", encode_put_special_m(255, 15), Word{0x43F080FF}},
      {"put from m16", encode_put_special_m(0, 16), schedule_error("put source register")},
      {"put from m255", encode_put_special_m(0xA7, 255), schedule_error("put source register")},
  });
}

// The unvalidated forms return a plain word and have no way to report an error, so they are
// compared over the whole register range and all 256 special numbers. The put form has its source
// register fixed at m8.
TEST(ScalarWords, UnvalidatedFormsEqualTheValidatedOnes) {
  for (std::uint8_t r = 0; r <= 15; ++r) {
    SCOPED_TRACE(int{r});
    EXPECT_EQ(encode_br_m(r), Result<Word>{br_m(r)});
    EXPECT_EQ(encode_setzi_m(r, 0xABCDE), Result<Word>{setzi_m(r, 0xABCDE)});
  }
  // The counter is wider than a byte on purpose: a std::uint8_t is at most 255, so the loop would
  // not end.
  for (unsigned special = 0; special <= 255; ++special) {
    SCOPED_TRACE(special);
    const auto s = static_cast<std::uint8_t>(special);
    EXPECT_EQ(encode_put_special_m(s, 8), Result<Word>{put_special_from_m8(s)});
  }
  // The return word is the plain branch through the return register, which ties the two constants
  // together.
  EXPECT_EQ(br_m(kReturnRegister), kReturnWord);
}

// The word stores the address divided by four in 19 bits, so 0x1FFFFC becomes 0x7FFFF and 0x200000
// is the first address that no longer fits. Addresses 1 to 3 would lose their low bits in the
// shift. 0x1FFFFF is below the limit and fails for its alignment alone, while 0xFFFFFFFC is
// aligned and fails for its size alone.
TEST(ScalarWords, CodeAddressesMustBeAlignedAndBelowTwoMegabytes) {
  expect_cases({
      {"call m0, 0", encode_call_m_immediate(0, 0), Word{0x18000000}},
      {"call m15, 0x1FFFFC", encode_call_m_immediate(15, 0x1FFFFC), Word{0x18F7FFFF}},
      {"call m16", encode_call_m_immediate(16, 0), schedule_error("call operand")},
      {"call m255", encode_call_m_immediate(255, 0), schedule_error("call operand")},
      {"call 0x200000", encode_call_m_immediate(0, 0x200000), schedule_error("call operand")},
      {"call 0xFFFFFFFC", encode_call_m_immediate(0, 0xFFFFFFFC), schedule_error("call operand")},
      {"call 1", encode_call_m_immediate(0, 1), schedule_error("call operand")},
      {"call 2", encode_call_m_immediate(0, 2), schedule_error("call operand")},
      {"call 3", encode_call_m_immediate(0, 3), schedule_error("call operand")},
      {"call 0x1FFFFF", encode_call_m_immediate(0, 0x1FFFFF), schedule_error("call operand")},
      {"brz m0, 0", encode_brz_m_immediate(0, 0), Word{0x13000000}},
      {"brz m15, 0x1FFFFC", encode_brz_m_immediate(15, 0x1FFFFC), Word{0x13F7FFFF}},
      {"brz m16", encode_brz_m_immediate(16, 0), schedule_error("brz operand")},
      {"brz 0x200000", encode_brz_m_immediate(0, 0x200000), schedule_error("brz operand")},
      {"brz 2", encode_brz_m_immediate(0, 2), schedule_error("brz operand")},
      {"brz 0x1FFFFE", encode_brz_m_immediate(0, 0x1FFFFE), schedule_error("brz operand")},
  });
}

// The rows with all fields largest cannot tell two swapped fields apart; the distinct operands
// can. Operands 1, 2, 3, 4 give 0x01213004: the base (2) sits at bit 20, above the data register
// (1) at bit 16, then come the delta register and the 12-bit offset. The store has the same layout
// under another opcode.
TEST(ScalarWords, LoadAndStoreAtTheirFieldEdges) {
  expect_cases({
      {"ld32 all zero", encode_ld32_m_immediate(0, 0, 0, 0), Word{0x01000000}},
      {"ld32 all largest", encode_ld32_m_immediate(15, 15, 15, 4095), Word{0x01FFFFFF}},
      {"ld32 distinct fields", encode_ld32_m_immediate(1, 2, 3, 4), Word{0x01213004}},
      {"ld32 destination 16", encode_ld32_m_immediate(16, 0, 0, 0), schedule_error("ld32 operand")},
      {"ld32 base 16", encode_ld32_m_immediate(0, 16, 0, 0), schedule_error("ld32 operand")},
      {"ld32 delta 16", encode_ld32_m_immediate(0, 0, 16, 0), schedule_error("ld32 operand")},
      {"ld32 offset 4096", encode_ld32_m_immediate(0, 0, 0, 4096), schedule_error("ld32 operand")},
      {"ld32 offset 65535", encode_ld32_m_immediate(0, 0, 0, 65535), schedule_error("ld32 operand")},
      {"st32 all zero", encode_st32_m_immediate(0, 0, 0, 0), Word{0x4F000000}},
      {"st32 all largest", encode_st32_m_immediate(15, 15, 15, 4095), Word{0x4FFFFFFF}},
      {"st32 distinct fields", encode_st32_m_immediate(1, 2, 3, 4), Word{0x4F213004}},
      {"st32 source 16", encode_st32_m_immediate(16, 0, 0, 0), schedule_error("st32 operand")},
      {"st32 base 16", encode_st32_m_immediate(0, 16, 0, 0), schedule_error("st32 operand")},
      {"st32 delta 16", encode_st32_m_immediate(0, 0, 16, 0), schedule_error("st32 operand")},
      {"st32 offset 4096", encode_st32_m_immediate(0, 0, 0, 4096), schedule_error("st32 operand")},
  });
}

TEST(ScalarWords, ArithmeticAtTheirFieldEdges) {
  // The ends of the 32-bit range show that the immediate is checked before it is narrowed. Cut to
  // 16 bits, the smallest value would read as 0 and the largest as -1, both of which are valid
  // immediates.
  constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
  // The add immediate is a signed 16-bit field, so -1 is stored as 0xFFFF and -32768 as 0x8000. It
  // is checked before the registers, as the row with three bad operands shows. The and and shl
  // immediates are unsigned with 12 bits, so 4095 is their last valid value. The destination sits
  // at bit 16 and the source at bit 20.
  expect_cases({
      {"add 0", encode_add_m_immediate(0, 0, 0), Word{0x22000000}},
      {"add distinct fields", encode_add_m_immediate(1, 2, 5), Word{0x22210005}},
      {"add -1 into m15 from m15", encode_add_m_immediate(15, 15, -1), Word{0x22FFFFFF}},
      {"add -32768", encode_add_m_immediate(0, 0, -32768), Word{0x22008000}},
      {"add 32767", encode_add_m_immediate(0, 0, 32767), Word{0x22007FFF}},
      {"add -32769", encode_add_m_immediate(0, 0, -32769), schedule_error("add immediate operand")},
      {"add 32768", encode_add_m_immediate(0, 0, 32768), schedule_error("add immediate operand")},
      {"add int32 min", encode_add_m_immediate(0, 0, kMin32), schedule_error("add immediate operand")},
      {"add int32 max", encode_add_m_immediate(0, 0, kMax32), schedule_error("add immediate operand")},
      {"add destination 16", encode_add_m_immediate(16, 0, 0), schedule_error("add register operand")},
      {"add source 16", encode_add_m_immediate(0, 16, 0), schedule_error("add register operand")},
      {"add immediate error wins", encode_add_m_immediate(16, 16, 32768), schedule_error("add immediate operand")},
      {"and distinct fields", encode_and_m_immediate(1, 2, 5), Word{0x42210005}},
      {"and all largest", encode_and_m_immediate(15, 15, 4095), Word{0x42FF0FFF}},
      {"and 4096", encode_and_m_immediate(0, 0, 4096), schedule_error("and operand")},
      {"and 65535", encode_and_m_immediate(0, 0, 65535), schedule_error("and operand")},
      {"and destination 16", encode_and_m_immediate(16, 0, 0), schedule_error("and operand")},
      {"and source 16", encode_and_m_immediate(0, 16, 0), schedule_error("and operand")},
      {"shl distinct fields", encode_shl_m_immediate(1, 2, 5), Word{0x4221A005}},
      {"shl all largest", encode_shl_m_immediate(15, 15, 4095), Word{0x42FFAFFF}},
      {"shl 0", encode_shl_m_immediate(0, 0, 0), Word{0x4200A000}},
      {"shl 4096", encode_shl_m_immediate(0, 0, 4096), schedule_error("shift-left operand")},
      {"shl destination 16", encode_shl_m_immediate(16, 0, 0), schedule_error("shift-left operand")},
      {"shl source 16", encode_shl_m_immediate(0, 16, 0), schedule_error("shift-left operand")},
  });
}

// The first operand is the word count minus one, so 63 means 64 words and 64 is refused. Operands
// 1, 2, 3 give 0x7820001A: the count at bit 21, base 3 shifted to bit 3 (0x18) and direction 2 in
// the lowest bits.
TEST(ExchangeWords, SendAtItsFieldEdges) {
  expect_cases({
      {"1 word, direction 0, base 0", encode_send(0, 0, 0), Word{0x78000000}},
      {"all largest", encode_send(63, 7, 0x3FFFF), Word{0x7FFFFFFF}},
      {"distinct fields", encode_send(1, 2, 3), Word{0x7820001A}},
      {"65 words", encode_send(64, 0, 0), schedule_error("send instruction operand")},
      {"count 0xFFFFFFFF", encode_send(0xFFFFFFFF, 0, 0), schedule_error("send instruction operand")},
      {"direction 8", encode_send(0, 8, 0), schedule_error("send instruction operand")},
      {"base 0x40000", encode_send(0, 0, 0x40000), schedule_error("send instruction operand")},
  });
}

// These encoders return a plain word and mask their operands instead of refusing them. A PIC flag
// of 3 keeps its lowest bit, and an XPIC selection of 0x2640 drops bit 13, so the paired flag
// stays clear and 0x640 remains. Callers have to keep operands in range themselves.
TEST(ExchangeWords, DelayAndSendOffEncodersPlaceAndMaskTheirFields) {
  const struct {
    const char* what;
    Word got, want;
  } cases[] = {
      {"plain delay 0", delay(0), 0x40A00000},
      {"plain delay 56", delay(56), 0x40A00038},
      {"plain delay largest", encode_exchange_delay(0x7FFFF), 0x40A7FFFF},
      {"PIC delay 0", delay_pic(0, 0, 0), 0x60000000},
      {"PIC delay largest", encode_exchange_delay_pic(127, 1, 0x3FFFF), 0x63FFFFFF},
      {"PIC delay keeps flag bit 0 and low 18 bits", delay_pic(0, 3, 0x7FFFF), 0x6007FFFF},
      {"PIC delay format 1", delay_pic(5, 1, 1), 0x602C0001},
      {"XPIC delay neutral", delay_xpic(0, 0, kNeutralSelection), 0x64000640},
      {"XPIC delay largest", encode_exchange_delay_xpic(4095, 1, 0x1FFF), 0x67FFFFFF},
      {"XPIC delay keeps low 13 bits", delay_xpic(0, 0, 0x2640), 0x64000640},
      {"XPIC delay paired source", delay_xpic(1, 1, 0x82), 0x64006082},
      {"send-off 1 word", send_off(0, 0, 0), 0x70000000},
      {"send-off all largest", send_off(4095, 7, 0x7FF), 0x77EFFFFF},
      {"send-off 65 words splits the count", send_off(64, 1, 1), 0x70004009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want) << Hex{c.got} << " vs " << Hex{c.want};
  }
}

// Pins down what counts as what. An advance is the stored count plus one, and a put takes 13
// cycles for specials 0xA4 and 0xA7 but none for 0xA5 and 0xA6. A send-off is also a payload send,
// while SENDPIC and SENDPICP are not. The teardown test looks at the XPIC selection and ignores
// the delay and the paired flag.
TEST(ExchangeWords, ClassesPredicatesAndAdvances) {
  const struct {
    const char* what;
    Word word;
    std::uint32_t advance;
    // Set only for PIC and XPIC delays, the forms that carry a control value while they wait. A
    // plain delay has an advance but no maximum here, although its field is limited as well.
    std::optional<std::uint32_t> maximum;
    // The flags overlap, so each word states all five of them. 0x60000640 holds the neutral
    // value's bits but is a PIC delay, and therefore no teardown.
    bool send_control, send_control_pair, send_off, payload_send, teardown;
  } cases[] = {
      // what                          word        advance   maximum  pic   picp  off    pay    tear
      {"plain delay 56", 0x40A00038, 57, std::nullopt, false, false, false, false, false},
      {"plain delay largest", 0x40A7FFFF, 0x80000, std::nullopt, false, false, false, false, false},
      {"PIC delay shortest", 0x60000000, 1, 128, false, false, false, false, false},
      {"PIC delay longest", 0x63F80000, 128, 128, false, false, false, false, false},
      {"PIC delay writing 0x640", 0x60000640, 1, 128, false, false, false, false, false},
      {"XPIC delay shortest", 0x64000000, 1, 4096, false, false, false, false, false},
      {"XPIC delay longest", 0x67FFC000, 4096, 4096, false, false, false, false, false},
      {"XPIC neutral", 0x64000640, 1, 4096, false, false, false, false, true},
      {"XPIC neutral, paired flag", 0x64002640, 1, 4096, false, false, false, false, true},
      {"XPIC neutral, long", 0x67FFC640, 4096, 4096, false, false, false, false, true},
      {"XPIC other source", 0x64000641, 1, 4096, false, false, false, false, false},
      {"incoming base write from m0", 0x430080A4, 13, std::nullopt, false, false, false, false, false},
      {"outgoing base write from m15", 0x43F080A7, 13, std::nullopt, false, false, false, false, false},
      {"put to special 0xA5", 0x430080A5, 0, std::nullopt, false, false, false, false, false},
      {"put to special 0xA6", 0x438080A6, 0, std::nullopt, false, false, false, false, false},
      {"SEND 1 word", 0x78000000, 1, std::nullopt, false, false, false, true, false},
      {"SEND 64 words", 0x7FFFFFFF, 64, std::nullopt, false, false, false, true, false},
      {"send-off 1 word", 0x70000000, 1, std::nullopt, false, false, true, true, false},
      {"send-off 4096 words", 0x77EFFFFF, 4096, std::nullopt, false, false, true, true, false},
      {"send-off 65 words", 0x70004009, 65, std::nullopt, false, false, true, true, false},
      {"SENDPIC 1 word", 0x70100000, 1, std::nullopt, true, false, false, false, false},
      {"SENDPIC 64 words", 0x77FFFFFF, 64, std::nullopt, true, false, false, false, false},
      {"SENDPICP 43 words", 0xF54A0109, 43, std::nullopt, false, true, false, false, false},
      {"SENDPICP all ones", 0xFFFFFFFF, 64, std::nullopt, false, true, false, false, false},
      {"SENDPICP data word", 0x19015000, 0, std::nullopt, false, false, false, false, false},
      {"return", kReturnWord, 0, std::nullopt, false, false, false, false, false},
      {"sync", kSyncWord, 0, std::nullopt, false, false, false, false, false},
      {"zero word", 0, 0, std::nullopt, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(instruction_advance(c.word), c.advance);
    EXPECT_EQ(maximum_timed_instruction_advance(c.word), c.maximum);
    EXPECT_EQ(is_send_control(c.word), c.send_control);
    EXPECT_EQ(is_send_control_pair(c.word), c.send_control_pair);
    EXPECT_EQ(is_send_off(c.word), c.send_off);
    EXPECT_EQ(is_payload_send(c.word), c.payload_send);
    EXPECT_EQ(is_neutral_mux_teardown(c.word), c.teardown);
  }
}

// The edit changes how long a delay waits and keeps what it selects: 0x60012345 set to 128 cycles
// stores 127 at bit 19 and becomes 0x63F92345. Zero is refused before the word's class is looked
// at, so a return word gets the same error as a delay. SEND, send-off and SENDPIC share the
// truncation error; SENDPICP, base writes and scalar words are reported as not being a delay.
TEST(ExchangeWords, SetInstructionAdvanceRewritesOnlyTheDelayField) {
  const struct {
    const char* what;
    Word word;
    std::uint32_t advance;
    Result<void> want;
    Word after;  // the word afterwards; unchanged on failure
  } cases[] = {
      {"PIC delay to 128", 0x60012345, 128, {}, 0x63F92345},
      {"PIC delay back to 1", 0x63F92345, 1, {}, 0x60012345},
      {"PIC delay to 129", 0x60012345, 129, schedule_error("PIC delay advance overflow"), 0x60012345},
      {"XPIC delay to 4096", 0x64000640, 4096, {}, 0x67FFC640},
      {"XPIC delay back to 1", 0x67FFE640, 1, {}, 0x64002640},
      {"XPIC delay to 4097", 0x64000640, 4097, schedule_error("XPIC delay advance overflow"), 0x64000640},
      {"plain delay to 0x80000", 0x40A00038, 0x80000, {}, 0x40A7FFFF},
      {"plain delay back to 1", 0x40A7FFFF, 1, {}, 0x40A00000},
      {"plain delay to 0x80001", 0x40A00038, 0x80001, schedule_error("delay advance overflow"), 0x40A00038},
      {"plain delay to 0xFFFFFFFF", 0x40A00038, 0xFFFFFFFF, schedule_error("delay advance overflow"), 0x40A00038},
      {"zero on a PIC delay", 0x60012345, 0, schedule_error("zero event advance"), 0x60012345},
      {"zero on a SEND", 0x782A03CB, 0, schedule_error("zero event advance"), 0x782A03CB},
      {"zero on a scalar word", kReturnWord, 0, schedule_error("zero event advance"), kReturnWord},
      {"SEND", 0x782A03CB, 1, schedule_error("scheduled offset truncates a send"), 0x782A03CB},
      {"send-off", 0x70004009, 1, schedule_error("scheduled offset truncates a send"), 0x70004009},
      {"SENDPIC", 0x70100000, 1, schedule_error("scheduled offset truncates a send"), 0x70100000},
      {"SENDPICP", 0xF54A0109, 1, schedule_error("first scheduled event is not a delay"), 0xF54A0109},
      {"base write", 0x430080A7, 13, schedule_error("first scheduled event is not a delay"), 0x430080A7},
      {"return", kReturnWord, 1, schedule_error("first scheduled event is not a delay"), kReturnWord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The function edits its argument in place, so it works on a copy of the row's word. Comparing
    // that copy with `after` also shows that a refused edit leaves the word untouched.
    Word word = c.word;
    EXPECT_EQ(set_instruction_advance(word, c.advance), c.want);
    EXPECT_EQ(word, c.after) << Hex{word} << " vs " << Hex{c.after};
    if (c.want) {
      EXPECT_EQ(instruction_advance(word), c.advance);
    }
  }
}

// Takes the kind before the instruction, the reverse of the member order in ReceiveEvent, so the
// two spellings cannot be swapped freely.
ReceiveEvent event(std::uint32_t cycles, ReceiveEventKind kind, Word instruction) {
  return ReceiveEvent{cycles, instruction, kind};
}

// The first word carries the count, the source and the send control; the data word carries the
// XPIC value at bit 18 above the 18 low PIC bits. Source 0x82 with format operand 1 gives
// 0x02080001, whichever event comes first.
TEST(SendControlPair, CarriesBothControlsWhateverTheirOrder) {
  using K = ReceiveEventKind;
  const auto format_start = event(7, K::Format, delay_pic(0, 1, 1));
  const auto source = event(7, K::OrdinarySource, delay_xpic(0, 0, 0x82));
  // The paired flag belongs to the XPIC value: 0x2082 at bit 18, joined with pointer 0x15000,
  // makes the data word 0x82095000. The delays 3 and 2 of these two events do not show up in the
  // pair, since its length comes from the word count.
  const auto paired_source = event(9, K::PairedSource, delay_xpic(3, 1, 0x82));
  const auto paired_pointer = event(9, K::PairedPointer, delay_pic(2, 0, 0x15000));
  const auto pointer = event(7, K::Pointer, delay_pic(0, 0, 0x15000));
  // A base write is neither an XPIC nor a PIC control. It shares cycle 7 with its partners, so the
  // errors in its rows come from the missing kind and not from the time.
  const auto base = event(7, K::OutgoingBase, put_special_from_m8(kOutgoingBaseSpecial));
  // The rows also fix the order of the checks. Operands and the number of events come first, so 65
  // words with two pointers is an operand error. Of two events of one kind, the error names the
  // kind that is missing. The events at cycles 7 and 9 have valid kinds and fail on their time.
  const struct {
    const char* what;
    Result<Pair> got, want;
  } cases[] = {
      {"format flag travels in bit 27", encode_send_control_pair(0, 0, 0, std::array{format_start, source}),
       Pair{0xF8000000, 0x02080001}},
      {"PIC event first", encode_send_control_pair(0, 0, 0, std::array{source, format_start}),
       Pair{0xF8000000, 0x02080001}},
      {"paired flag and all largest operands",
       encode_send_control_pair(63, 0x3FFFF, 7, std::array{paired_source, paired_pointer}),
       Pair{0xF7FFFFFF, 0x82095000}},
      {"65 words", encode_send_control_pair(64, 0, 0, std::array{source, pointer}),
       schedule_error("SENDPICP operand")},
      {"source 0x40000", encode_send_control_pair(0, 0x40000, 0, std::array{source, pointer}),
       schedule_error("SENDPICP operand")},
      {"send control 8", encode_send_control_pair(0, 0, 8, std::array{source, pointer}),
       schedule_error("SENDPICP operand")},
      {"no events", encode_send_control_pair(0, 0, 0, {}), schedule_error("SENDPICP operand")},
      {"one event", encode_send_control_pair(0, 0, 0, std::array{source}), schedule_error("SENDPICP operand")},
      {"three events", encode_send_control_pair(0, 0, 0, std::array{source, pointer, pointer}),
       schedule_error("SENDPICP operand")},
      {"operand error before kinds", encode_send_control_pair(64, 0, 0, std::array{pointer, pointer}),
       schedule_error("SENDPICP operand")},
      {"two XPIC events", encode_send_control_pair(0, 0, 0, std::array{source, source}),
       schedule_error("SENDPICP PIC control")},
      {"two PIC events", encode_send_control_pair(0, 0, 0, std::array{pointer, format_start}),
       schedule_error("SENDPICP XPIC control")},
      {"base write with a pointer", encode_send_control_pair(0, 0, 0, std::array{base, pointer}),
       schedule_error("SENDPICP XPIC control")},
      {"base write with a source", encode_send_control_pair(0, 0, 0, std::array{source, base}),
       schedule_error("SENDPICP PIC control")},
      {"different cycles", encode_send_control_pair(0, 0, 0, std::array{source, paired_pointer}),
       schedule_error("SENDPICP event time")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ReceiveEvents, KindsSplitIntoStreamsAndPrintByName) {
  using K = ReceiveEventKind;
  const struct {
    K kind;
    const char* name;
    bool xpic, pic;
  } kinds[] = {
      {K::OrdinarySource, "OrdinarySource", true, false}, {K::OrdinaryNeutral, "OrdinaryNeutral", true, false},
      {K::PairedSource, "PairedSource", true, false},     {K::PairedNeutral, "PairedNeutral", true, false},
      {K::PairedPointer, "PairedPointer", false, true},   {K::Pointer, "Pointer", false, true},
      {K::Format, "Format", false, true},                 {K::OutgoingBase, "OutgoingBase", false, false},
  };
  // The table lists the kinds in the order of their numeric codes, starting at 0. Inserting or
  // moving an enumerator therefore breaks this test, and a new kind needs its row at the matching
  // place.
  std::uint8_t code = 0;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(static_cast<std::uint8_t>(k.kind), code++);
    EXPECT_EQ(to_string(k.kind), k.name);
    // The two predicates are stated separately because they are not opposites: OutgoingBase
    // belongs to neither stream, so code that handles "not XPIC" as PIC would misplace base
    // writes.
    EXPECT_EQ(is_xpic(k.kind), k.xpic);
    EXPECT_EQ(is_pic(k.kind), k.pic);
  }
  std::ostringstream out;
  out << ReceiveEvent{10, 0x64000640, K::OrdinaryNeutral};
  // Instructions print in decimal, so 0x64000640 reads as 1677723200.
  EXPECT_EQ(out.str(), "ReceiveEvent { cycles: 10, instruction: 1677723200, kind: OrdinaryNeutral }");
  // The two events differ in nothing but their kind, so equality has to take the kind into
  // account.
  EXPECT_NE((ReceiveEvent{10, 0, K::Pointer}), (ReceiveEvent{10, 0, K::Format}));
}

// Round trip: every operand an encoder puts into a word reads back out of the
// field the shared layout names, and the word stays in its own class.
class WordRoundTrip : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSeed = 0x776f72645f666c64;  // "word_fld"
  // The cases repeat from run to run because the seed is fixed. Each test adds its own offset to
  // it, and the trace names the seed and the case to find a failing draw again.
  static constexpr int kCases = 2000;

  static std::uint8_t reg(SplitMix64& rng) { return static_cast<std::uint8_t>(rng.below(16)); }
  // Callers pass a field's largest value as `max`, so the draws stay inside the field and the
  // encoders have no reason to refuse them.
  static std::uint32_t up_to(SplitMix64& rng, std::uint32_t max) {
    return static_cast<std::uint32_t>(rng.between(0, max));
  }
};

TEST_F(WordRoundTrip, ScalarEncodersKeepEveryOperand) {
  SplitMix64 rng(kSeed);
  for (int i = 0; i < kCases; ++i) {
    SCOPED_TRACE(::testing::Message() << "seed " << Hex{static_cast<Word>(kSeed)} << " case " << i);
    const auto a = reg(rng), b = reg(rng), c = reg(rng);
    const auto special = static_cast<std::uint8_t>(rng.below(256));
    // Drawn for the 12-bit memory offset and used again below as the and and shl immediate, which
    // has the same width. If one of the fields changes its width, the two uses need separate
    // draws.
    const auto offset = static_cast<std::uint16_t>(up_to(rng, fields::kMemoryWordOffset.max()));
    const auto immediate20 = up_to(rng, fields::kSetziImmediate.max());
    // Drawn as a word index and shifted up, so the address is aligned and in range by
    // construction. Extracted targets are shifted the same way before they are compared.
    const auto target = up_to(rng, fields::kCallTarget.max()) << fields::kWordAddressShift;
    // Moves 0..0xFFFF down by 0x8000, which covers exactly the signed range from -32768 to 32767.
    const auto signed16 = static_cast<std::int32_t>(rng.between(0, 0xFFFF)) - 0x8000;

    const Word br = encode_br_m(a).value();
    EXPECT_TRUE(fields::kBrPattern.matches(br));
    EXPECT_EQ(fields::kBrRegister.extract(br), a);

    const Word call = encode_call_m_immediate(a, target).value();
    EXPECT_TRUE(fields::kCallPattern.matches(call));
    EXPECT_EQ(fields::kCallReturnRegister.extract(call), a);
    EXPECT_EQ(fields::kCallTarget.extract(call) << fields::kWordAddressShift, target);

    const Word brz = encode_brz_m_immediate(a, target).value();
    EXPECT_TRUE(fields::kBrzPattern.matches(brz));
    EXPECT_EQ(fields::kBrzRegister.extract(brz), a);
    EXPECT_EQ(fields::kBrzTarget.extract(brz) << fields::kWordAddressShift, target);

    const Word setzi = encode_setzi_m(a, immediate20).value();
    EXPECT_TRUE(fields::kSetziPattern.matches(setzi));
    EXPECT_EQ(fields::kSetziRegister.extract(setzi), a);
    EXPECT_EQ(fields::kSetziImmediate.extract(setzi), immediate20);

    const Word put = encode_put_special_m(special, a).value();
    EXPECT_TRUE(fields::kPutSpecialPattern.matches(put));
    EXPECT_EQ(fields::kPutSpecialRegister.extract(put), a);
    EXPECT_EQ(fields::kPutSpecialSpecial.extract(put), special);

    for (const auto& [pattern, word] : {std::pair{fields::kLd32Pattern, encode_ld32_m_immediate(a, b, c, offset)},
                                        std::pair{fields::kSt32Pattern, encode_st32_m_immediate(a, b, c, offset)}}) {
      // Stops the test before the word is dereferenced, since a refused encoding holds an error in
      // its place.
      ASSERT_TRUE(word.has_value());
      EXPECT_TRUE(pattern.matches(*word));
      EXPECT_EQ(fields::kMemoryData.extract(*word), a);
      EXPECT_EQ(fields::kMemoryBase.extract(*word), b);
      EXPECT_EQ(fields::kMemoryDelta.extract(*word), c);
      EXPECT_EQ(fields::kMemoryWordOffset.extract(*word), offset);
    }

    const Word add = encode_add_m_immediate(a, b, signed16).value();
    EXPECT_TRUE(fields::kAddPattern.matches(add));
    EXPECT_EQ(fields::kAddDestination.extract(add), a);
    EXPECT_EQ(fields::kAddSource.extract(add), b);
    // The field comes back unsigned; the cast to 16 bits restores the sign, so 0xFFFF compares as
    // -1.
    EXPECT_EQ(static_cast<std::int16_t>(fields::kAddImmediate.extract(add)), signed16);

    for (const auto& [pattern, word] : {std::pair{fields::kAndPattern, encode_and_m_immediate(a, b, offset)},
                                        std::pair{fields::kShlPattern, encode_shl_m_immediate(a, b, offset)}}) {
      ASSERT_TRUE(word.has_value());
      EXPECT_TRUE(pattern.matches(*word));
      EXPECT_EQ(fields::kLogicDestination.extract(*word), a);
      EXPECT_EQ(fields::kLogicSource.extract(*word), b);
      EXPECT_EQ(fields::kLogicImmediate.extract(*word), offset);
    }
  }
}

TEST_F(WordRoundTrip, ExchangeEncodersKeepEveryOperandAndTheirAdvance) {
  SplitMix64 rng(kSeed + 1);
  for (int i = 0; i < kCases; ++i) {
    SCOPED_TRACE(::testing::Message() << "seed " << Hex{static_cast<Word>(kSeed + 1)} << " case " << i);
    // One flag serves as the PIC format flag and as the XPIC paired flag, and further down it
    // picks the event kinds that go with them.
    const auto flag = up_to(rng, 1);
    const auto words = up_to(rng, fields::kSendWords.max());
    const auto direction = up_to(rng, fields::kSendDirection.max());
    const auto base = up_to(rng, fields::kSendBase.max());

    const auto plain_cycles = up_to(rng, fields::kPlainDelayCycles.max());
    const Word plain = delay(plain_cycles);
    EXPECT_EQ(fields::kPlainDelayCycles.extract(plain), plain_cycles);
    // The fields hold one less than the cycles or words they stand for, hence the plus one in
    // every advance check of this test.
    EXPECT_EQ(instruction_advance(plain), plain_cycles + 1);

    const auto pic_cycles = up_to(rng, fields::kPicDelayCycles.max());
    const auto pic_low = up_to(rng, fields::kPicOperand.max());
    const Word pic = delay_pic(pic_cycles, flag, pic_low);
    EXPECT_EQ(fields::kPicDelayCycles.extract(pic), pic_cycles);
    EXPECT_EQ(fields::kPicFormatFlag.extract(pic), flag);
    EXPECT_EQ(fields::kPicOperand.extract(pic), pic_low);
    EXPECT_EQ(instruction_advance(pic), pic_cycles + 1);

    const auto xpic_cycles = up_to(rng, fields::kXpicDelayCycles.max());
    const auto selection = up_to(rng, fields::kXpicSelection.max());
    const Word xpic = delay_xpic(xpic_cycles, flag, selection);
    EXPECT_EQ(fields::kXpicDelayCycles.extract(xpic), xpic_cycles);
    EXPECT_EQ(fields::kXpicPairedFlag.extract(xpic), flag);
    EXPECT_EQ(fields::kXpicSelection.extract(xpic), selection);
    EXPECT_EQ(instruction_advance(xpic), xpic_cycles + 1);
    // Holds for both values of the paired flag. Random selections seldom hit the neutral value, so
    // this mainly guards against false teardowns; the class table covers the neutral words
    // themselves.
    EXPECT_EQ(is_neutral_mux_teardown(xpic), selection == kNeutralSelection);

    const Word send = encode_send(words, direction, base).value();
    EXPECT_EQ(fields::kSendWords.extract(send), words);
    EXPECT_EQ(fields::kSendDirection.extract(send), direction);
    EXPECT_EQ(fields::kSendBase.extract(send), base);
    EXPECT_EQ(instruction_advance(send), words + 1);
    EXPECT_TRUE(is_payload_send(send) && !is_send_off(send));

    // The count is spread over two separate bit ranges, so no single field can supply its maximum.
    // The limit comes from the word maximum, less one for the stored form, and a helper joins the
    // two parts again.
    const auto off_words = up_to(rng, kMaximumSendOffWords - 1);
    const auto off_base = up_to(rng, fields::kSendOffBase.max());
    const Word off = send_off(off_words, direction, off_base);
    EXPECT_EQ(fields::send_off_count_minus_one(off), off_words);
    EXPECT_EQ(fields::kSendOffDirection.extract(off), direction);
    EXPECT_EQ(fields::kSendOffBase.extract(off), off_base);
    EXPECT_EQ(instruction_advance(off), off_words + 1);
    EXPECT_TRUE(is_send_off(off) && is_payload_send(off));

    const auto cycles = static_cast<std::uint32_t>(rng.below(1000));
    // Both events get the same cycle and there is one of each control, as the pair encoder
    // demands; their kinds follow the flag placed in the words above.
    const std::array events{
        event(cycles, flag ? ReceiveEventKind::PairedSource : ReceiveEventKind::OrdinarySource, xpic),
        event(cycles, flag ? ReceiveEventKind::Format : ReceiveEventKind::Pointer, pic),
    };
    const auto pair = encode_send_control_pair(words, base, direction, events);
    ASSERT_TRUE(pair.has_value()) << pair.error();
    const auto [first, data] = *pair;
    EXPECT_TRUE(is_send_control_pair(first));
    EXPECT_EQ(fields::kSendControlPairWords.extract(first), words);
    EXPECT_EQ(fields::kSendControlPairSource.extract(first), base);
    EXPECT_EQ(fields::kSendControlPairControl.extract(first), direction);
    // The data word takes the XPIC value whole, paired flag included, but without the delay.
    EXPECT_EQ(fields::kSendControlPairXpic.extract(data), fields::kXpicValue.extract(xpic));
    // The PIC value is split across the pair: its low bits are in the data word and its format
    // flag is in the first word. Putting the flag back above the low bits has to give the value of
    // the single PIC delay.
    EXPECT_EQ(fields::kPicFormatFlag.replace(fields::kSendControlPairPic.extract(data),
                                             fields::kSendControlPairPicFlag.extract(first)),
              fields::kPicValue.extract(pic));
    // The pair lasts as long as its words, whatever delays the two source instructions had.
    EXPECT_EQ(instruction_advance(first), words + 1);
  }
}

TEST_F(WordRoundTrip, SetInstructionAdvanceKeepsTheControlValue) {
  SplitMix64 rng(kSeed + 2);
  for (int i = 0; i < kCases; ++i) {
    SCOPED_TRACE(::testing::Message() << "seed " << Hex{static_cast<Word>(kSeed + 2)} << " case " << i);
    const Word pic = delay_pic(up_to(rng, 127), up_to(rng, 1), up_to(rng, fields::kPicOperand.max()));
    const Word xpic = delay_xpic(up_to(rng, 4095), up_to(rng, 1), up_to(rng, fields::kXpicSelection.max()));
    const struct {
      Word word;
      std::uint32_t maximum;
      // Covers the operand together with its flag, so a lost format or paired flag fails as well
      // as a changed operand.
      fields::Field value;
    } delays[] = {{pic, kMaximumPicDelayAdvance, fields::kPicValue},
                  {xpic, kMaximumXpicDelayAdvance, fields::kXpicValue}};
    for (const auto& d : delays) {
      SCOPED_TRACE(Hex{d.word});
      EXPECT_EQ(maximum_timed_instruction_advance(d.word), d.maximum);
      Word word = d.word;
      // Draws from 1 up to the maximum: zero is refused by the edit, and the maximum itself must
      // still fit.
      const auto advance = up_to(rng, d.maximum - 1) + 1;
      ASSERT_TRUE(set_instruction_advance(word, advance).has_value());
      EXPECT_EQ(instruction_advance(word), advance);
      EXPECT_EQ(d.value.extract(word), d.value.extract(d.word));
      // The edit must not spill into the opcode bits; an unchanged maximum shows that the word is
      // still the same form of delay.
      EXPECT_EQ(maximum_timed_instruction_advance(word), d.maximum);
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
