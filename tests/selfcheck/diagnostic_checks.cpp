// Registered checks of the diagnostic module: reference rows decoded into
// instructions, the paired control send, and the listing windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Word = std::uint32_t;
using Op = PlanOperation;
constexpr auto kPic = IncomingControlStream::Pic;
constexpr auto kXpic = IncomingControlStream::Xpic;

// An instruction can span two words, and this case pins how the decoder and the program walk both
// account for that. The cycle count is stored one short: the six bits from bit 21 of 0xf54a0109
// hold 42, which decodes to an advance of 43. The low bits of 0x19015000 supply the PIC value
// 0x15000.
TEST(diagnostic, sdk_full_duplex_pair_decodes_absolute_send_restart) {
  const std::array<Word, 2> words{0xf54a0109, 0x19015000};
  const Op send = Op::Send{SendEncoding::PicPair, 43, 81953, 1, {{kXpic, 1600}, {kPic, 0x15000}}};

  // The trailing 43 and 2 are the cycles and the words to step over. A width of 1 here would make
  // the next decode start on the data word.
  EXPECT_EQ(decode_operation(words, 0), (Result<DecodedOperation>{DecodedOperation{send, 43, 2}}));

  // The data word has the set-immediate form but belongs to the send.
  const auto diagnostic = diagnose_plan_program(words, std::nullopt);
  ASSERT_TRUE(diagnostic.has_value()) << diagnostic.error();
  // ASSERT rather than EXPECT, because the next check indexes element 0.
  ASSERT_EQ(diagnostic->instructions.size(), 1u);
  EXPECT_EQ(diagnostic->instructions[0], (DecodedPlanInstruction{0, std::nullopt, 0, 43, send}));
  EXPECT_EQ(diagnostic->event_cycles, 43u);
  EXPECT_EQ(diagnostic->row_words, 2u);
}

// Round trip through encoder and decoder. The encoder takes the count as stored, so the 3 passed
// in comes back as an advance of 4 cycles.
TEST(diagnostic, paired_control_decoder_preserves_the_pic_selector) {
  // A paired format start (PIC value 0x40001, format flag set) and a paired
  // source selection, both taking effect on cycle 20.
  const std::array<ReceiveEvent, 2> events{
      ReceiveEvent{20, delay_xpic(0, 1, 0x123), ReceiveEventKind::PairedSource},
      ReceiveEvent{20, delay_pic(0, 1, 1), ReceiveEventKind::Format},
  };
  const auto pair = encode_send_control_pair(3, 0x2000, 1, events);
  ASSERT_TRUE(pair.has_value()) << pair.error();
  // The format flag rides in the instruction word, not in the data word.
  EXPECT_EQ(detail::kSendControlPairPicFlag.extract((*pair)[0]), 1u);

  const auto decoded = decode_operation(*pair, 0);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const auto* send = decoded->operation.get_if<Op::Send>();
  ASSERT_NE(send, nullptr) << decoded->operation;
  // Controls come out with XPIC ahead of PIC, and the vector comparison is order sensitive, so
  // swapping them in the decoder fails here.
  EXPECT_EQ(send->controls, (std::vector<IncomingControl>{{kXpic, 0x2123}, {kPic, 0x40001}}));
  // The controls are taken from the decoded value itself, since the previous check already
  // compared them with literals. What this adds is the encoding kind, the advance, the address and
  // the remaining send field.
  EXPECT_EQ(decoded->operation, (Op{Op::Send{SendEncoding::PicPair, 4, 0x2000, 1, send->controls}}));
  EXPECT_EQ(decoded->advance, 4u);
  EXPECT_EQ(decoded->width, 2u);
}

// Eleven words give seven instructions: three of one word and four pairs, 3 + 4 * 2 = 11. If a
// pair were split, its data word would appear as an extra instruction and shift every later
// offset.
TEST(diagnostic, sdk_receiver_row_decodes_two_word_controls_as_single_instructions) {
  const std::array<Word, 11> row{0x64000082, 0x40a00032, 0xf6600000, 0x03014048, 0xf6600000, 0x03095000,
                                 0xf6600000, 0x04016000, 0xf7200000, 0x19017000, 0x43a00000};
  const auto diagnostic = diagnose_plan_program(row, 0x60000);
  ASSERT_TRUE(diagnostic.has_value()) << diagnostic.error();
  EXPECT_EQ(diagnostic->row_words, 11u);
  // Sum of the advances in the table below: 1 + 51 + 3 * 52 + 58 + 0 = 266. The closing return
  // adds no cycles.
  EXPECT_EQ(diagnostic->event_cycles, 266u);

  // Addresses follow from the word offset, four bytes per word from the base 0x60000: offset 10
  // lands at 0x60000 + 40 = 0x60028. Offsets jump by two after a pair.
  const struct {
    Word word_offset;
    Word address;
    Word advance;
    bool pair;
  } expected[] = {
      {0, 0x60000, 1, false},  {1, 0x60004, 51, false}, {2, 0x60008, 52, true}, {4, 0x60010, 52, true},
      {6, 0x60018, 52, true},  {8, 0x60020, 58, true},  {10, 0x60028, 0, false},
  };
  const auto& instructions = diagnostic->instructions;
  // The loop indexes both lists with one counter, so a length mismatch has to stop the test here.
  ASSERT_EQ(instructions.size(), std::size(expected)) << render(*diagnostic);
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    SCOPED_TRACE(to_string(instructions[i]));
    EXPECT_EQ(instructions[i].word_offset, expected[i].word_offset);
    EXPECT_EQ(instructions[i].address, std::optional<Word>{expected[i].address});
    EXPECT_EQ(instructions[i].end_cycle - instructions[i].start_cycle, expected[i].advance);
    EXPECT_FALSE(instructions[i].operation.holds<Op::Unknown>());
    const auto* send = instructions[i].operation.get_if<Op::Send>();
    // Non-send instructions give a null pointer, which the && turns into false before the encoding
    // is read.
    EXPECT_EQ(send != nullptr && send->encoding == SendEncoding::PicPair, expected[i].pair);
  }
  EXPECT_EQ(instructions[0].operation, (Op{Op::IncomingControl{{kXpic, 0x82}}}));
  EXPECT_TRUE(instructions[1].operation.holds<Op::Delay>());
  EXPECT_TRUE(instructions[6].operation.holds<Op::Return>());
}

TEST(diagnostic, diagnostic_windows_handle_unbounded_radius_and_unplaced_rows) {
  // A delay whose stored count 2 means three cycles, followed by a return that takes none, hence
  // the ranges 0..3 and 3..3 below.
  const std::array<Word, 2> program{0x40a00002, 0x43a00000};
  constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  const auto unplaced = diagnose_plan_program(program, std::nullopt);
  ASSERT_TRUE(unplaced.has_value()) << unplaced.error();
  // Without a base address the listing falls back to word offsets as row labels.
  EXPECT_EQ(render(*unplaced), "word+0 cycles=0..3 Delay\nword+1 cycles=3..3 Return\n");

  const auto placed = diagnose_plan_program(program, 0x60000);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  // The largest size_t as radius must behave as "show everything". Adding it to a row index would
  // wrap around, so the window has to be clamped to the listing. The row at the requested address
  // is marked with ">".
  EXPECT_EQ(render_around_address(*placed, 0x60004, kUnbounded),
            "  0x60000 cycles=0..3 Delay\n> 0x60004 cycles=3..3 Return\n");
  EXPECT_EQ(render_around_address(*placed, 0x60004, 0), "> 0x60004 cycles=3..3 Return\n");

  // An empty program is a successful diagnosis with no rows, and asking for a window around an
  // address in it yields an empty string rather than an error.
  const auto empty = diagnose_plan_program({}, std::nullopt);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(render_around_address(*empty, 0, kUnbounded), "");
}

}  // namespace
}  // namespace vexil_exchange
