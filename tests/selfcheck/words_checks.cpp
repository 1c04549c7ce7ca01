// Registered checks of the instruction words: reference encodings of the
// scalar, send and paired-send words, and their rejections.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Word = std::uint32_t;

// The register field is four bits wide at bit 20, so 15 is the largest register and 16 must be
// refused rather than spill into the opcode.
TEST(lib, scalar_instruction_encoders_preserve_operands_and_reject_overflow) {
  // Each accepted word is checked whole and through the fields it carries.
  const auto setzi = encode_setzi_m(15, 0xFFFFF);
  ASSERT_EQ(setzi, Result<Word>{0x19FFFFFF});
  EXPECT_EQ((*setzi >> 20) & 0xF, 15u);
  EXPECT_EQ(*setzi & 0xFFFFF, 0xFFFFFu);

  // The special register number comes first and the source register second; swapping them would
  // put 8 in the low byte and make 166 an invalid register.
  const auto put = encode_put_special_m(166, 8);
  ASSERT_EQ(put, Result<Word>{0x438080A6});
  EXPECT_EQ((*put >> 20) & 0xF, 8u);
  EXPECT_EQ(*put & 0xFF, 166u);
  // The fixed-register helper has to agree with the general encoder, as does br_m below.
  EXPECT_EQ(put_special_from_m8(166), *put);

  const auto ret = encode_br_m(10);
  ASSERT_EQ(ret, Result<Word>{0x43A00000});
  EXPECT_EQ((*ret >> 20) & 0xF, 10u);
  EXPECT_EQ(br_m(10), *ret);

  // Call targets are byte addresses stored in 4-byte units: 0x4C100 >> 2 = 0x13040. The 19-bit
  // field therefore ends at byte 0x1FFFFC, and an address such as 2 can't be represented.
  const auto call = encode_call_m_immediate(10, 0x4C100);
  ASSERT_EQ(call, Result<Word>{0x18A13040});
  EXPECT_EQ((*call >> 20) & 0xF, 10u);
  EXPECT_EQ(*call & 0x7FFFF, 0x13040u);
  EXPECT_EQ((*call & 0x7FFFF) << 2, 0x4C100u);

  // Two-register forms put the source or base at bit 20 and the other register at bit 16. In
  // 0x427AA002 the 7 is the source and the first A is m10; the second A belongs to the opcode, as
  // shl with m0 still shows it. Only add takes a signed immediate here: -32 is stored as 0xFFE0.
  // Limits are tested on the last accepted value, and for call and shl also on the first refused
  // one.
  const struct {
    const char* what;
    Result<Word> got, want;
  } cases[] = {
      {"ld32 m8, m11, m15, 1", encode_ld32_m_immediate(8, 11, 15, 1), Word{0x01B8F001}},
      {"st32 m2, m11, m15, 0", encode_st32_m_immediate(2, 11, 15, 0), Word{0x4FB2F000}},
      {"add m11, m11, -32", encode_add_m_immediate(11, 11, -32), Word{0x22BBFFE0}},
      {"and m0, m8, 1", encode_and_m_immediate(0, 8, 1), Word{0x42800001}},
      {"shl m10, m7, 2", encode_shl_m_immediate(10, 7, 2), Word{0x427AA002}},
      {"brz m0, 0x4C100", encode_brz_m_immediate(0, 0x4C100), Word{0x13013040}},
      {"setzi register 16", encode_setzi_m(16, 0), schedule_error("setzi operand")},
      {"setzi immediate 0x100000", encode_setzi_m(0, 0x100000), schedule_error("setzi operand")},
      {"put from register 16", encode_put_special_m(166, 16), schedule_error("put source register")},
      {"br register 16", encode_br_m(16), schedule_error("branch register")},
      {"call return register 16", encode_call_m_immediate(16, 0x4C100), schedule_error("call operand")},
      {"call unaligned address 2", encode_call_m_immediate(10, 2), schedule_error("call operand")},
      {"call address 0x200000", encode_call_m_immediate(10, 0x200000), schedule_error("call operand")},
      {"shl immediate 4096", encode_shl_m_immediate(10, 7, 4096), schedule_error("shift-left operand")},
      {"register 15 accepted", encode_br_m(15), Word{0x43F00000}},
      {"ld32 word offset 4095", encode_ld32_m_immediate(0, 0, 0, 4095), Word{0x01000FFF}},
      {"and immediate 4095", encode_and_m_immediate(0, 0, 4095), Word{0x42000FFF}},
      {"shl immediate 4095", encode_shl_m_immediate(0, 0, 4095), Word{0x4200AFFF}},
      {"add immediate -32768", encode_add_m_immediate(0, 0, -32768), Word{0x22008000}},
      {"add immediate 32767", encode_add_m_immediate(0, 0, 32767), Word{0x22007FFF}},
      {"call address 0x1FFFFC", encode_call_m_immediate(0, 0x1FFFFC), Word{0x1807FFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The first argument is the word count minus one, so 64 asks for 65 words and overflows the
// six-bit field. Direction has three bits and the base word 18, which makes 8 and 0x40000 the
// first values refused. For the accepted case, 82041 << 3 = 0xA03C8, plus 1 << 21 and direction 3,
// gives 0x782A03CB.
TEST(lib, encodes_supervisor_send_fields) {
  const struct {
    const char* what;
    Result<Word> got, want;
  } cases[] = {
      {"2 words both ways from 82041", encode_send(1, 3, 82041), Word{0x782A03CB}},
      {"2 words both ways from 82043", encode_send(1, 3, 82043), Word{0x782A03DB}},
      {"65 words", encode_send(64, 3, 82041), schedule_error("send instruction operand")},
      {"direction 8", encode_send(1, 8, 82041), schedule_error("send instruction operand")},
      {"base word 0x40000", encode_send(1, 3, 0x40000), schedule_error("send instruction operand")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(lib, paired_send_matches_sdk_full_duplex_oracle) {
  // Both events carry the same cycle, 100. The pointer event's 0x15000 reappears in the low bits
  // of the pair's second word.
  const std::array events{
      ReceiveEvent{100, delay_xpic(0, 0, kNeutralSelection), ReceiveEventKind::OrdinaryNeutral},
      ReceiveEvent{100, delay_pic(0, 0, 0x15000), ReceiveEventKind::Pointer},
  };
  const auto pair = encode_send_control_pair(42, 81953, 1, events);
  // The first word uses the SEND layout under a different top nibble: 42 << 21 = 0x5400000 and
  // 81953 << 3 = 0xA0108, plus direction 1, give 0xF54A0109. The extra parentheses keep the macro
  // from splitting its argument at the commas in the array type.
  ASSERT_EQ(pair, (Result<std::array<Word, 2>>{std::array<Word, 2>{0xF54A0109, 0x19015000}}));
  EXPECT_TRUE(is_send_control_pair(pair->at(0)));
  // The advance is the encoded count plus one, 42 + 1, and is read from the first word alone.
  EXPECT_EQ(instruction_advance(pair->at(0)), 43u);
}

}  // namespace
}  // namespace vexil_exchange
