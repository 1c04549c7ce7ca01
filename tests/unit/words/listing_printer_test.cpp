// The disassembly listing: whole listings compared with golden text, and
// the syntax of each operation kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexil_exchange/words/decoder.hpp"

namespace vexil_exchange {
namespace {

using Word = std::uint32_t;
using Op = PlanOperation;

// Diagnoses the words and prints them without a context. A failed decode is recorded by the EXPECT
// and yields an empty string, so the dereference on the next line never touches an empty result
// and the caller's comparison still runs.
std::string listing(const std::vector<Word>& words, std::optional<Word> base) {
  const auto diagnostic = diagnose_plan_program(words, base);
  EXPECT_TRUE(diagnostic.has_value());
  return diagnostic ? print_listing(*diagnostic, words) : std::string{};
}

TEST(ListingPrinter, PlacedReceiverRowWithTwoWordSends) {
  // An operand field can differ from the printed value: 0x40a00032 holds 0x32 = 50 and waits 51
  // cycles, hence the span 1..52. The second word of a pair holds two values: 0x03014048 is 0xc0
  // shifted left by 18 plus 0x14048, and the pointer is that word index times 4, 0x50120. A pair
  // fills one line, so the next address is 8 higher. The cycle notes share one column, set by the
  // longest operand text.
  constexpr auto kWant = R"(0x60000:  64000082           delayxpic cycles=1, xpic=0x82                                         ; cycles 0..1
0x60004:  40a00032           delay     51                                                          ; cycles 1..52
0x60008:  f6600000 03014048  sendpicp  words=52, from=0x0, control=0, xpic=0xc0, pointer=0x50120   ; cycles 52..104
0x60010:  f6600000 03095000  sendpicp  words=52, from=0x0, control=0, xpic=0xc2, pointer=0x54000   ; cycles 104..156
0x60018:  f6600000 04016000  sendpicp  words=52, from=0x0, control=0, xpic=0x100, pointer=0x58000  ; cycles 156..208
0x60020:  f7200000 19017000  sendpicp  words=58, from=0x0, control=0, xpic=0x640, pointer=0x5c000  ; cycles 208..266
0x60028:  43a00000           return
)";
  EXPECT_EQ(listing({0x64000082, 0x40a00032, 0xf6600000, 0x03014048, 0xf6600000, 0x03095000, 0xf6600000,
                     0x04016000, 0xf7200000, 0x19017000, 0x43a00000},
                    0x60000),
            kWant);
}

// With a context, each source selection names its logical tile: the
// ordinary selection of physical 0x82, the paired one of 0xc2, and a
// physical tile the board does not have; the neutral selection names none.
TEST(ListingPrinter, SourceSelectionsNameTheirLogicalTile) {
  // 0x2101 reaches the lookup as physical 0x101, which has no tile, and the listing says so
  // instead of dropping the note. 0x640 is neutral and must print neither a tile nor "no tile".
  constexpr auto kWant = R"(0x60000:  64000082           delayxpic cycles=1, xpic=0x82                                         ; cycles 0..1, source tile 7
0x60004:  64002101           delayxpic cycles=1, xpic=0x2101                                       ; cycles 1..2, paired source physical 0x101, no tile
0x60008:  f6600000 03014048  sendpicp  words=52, from=0x0, control=0, xpic=0xc0, pointer=0x50120   ; cycles 2..54, source tile 40
0x60010:  f7200000 19017000  sendpicp  words=58, from=0x0, control=0, xpic=0x640, pointer=0x5c000  ; cycles 54..112
0x60018:  43a00000           return
)";
  const std::vector<Word> words{0x64000082, 0x64002101, 0xf6600000, 0x03014048, 0xf7200000, 0x19017000, 0x43a00000};
  const auto diagnostic = diagnose_plan_program(words, 0x60000);
  // ASSERT stops the test here, because the comparison below dereferences the result.
  ASSERT_TRUE(diagnostic.has_value());
  // Maps a physical tile to its logical tile; nullopt means that the board has no such tile.
  const ListingContext context{[](std::uint16_t physical) -> std::optional<std::uint16_t> {
    if (physical == 0x82) return 7;
    if (physical == 0xc0) return 40;
    return std::nullopt;
  }};
  EXPECT_EQ(print_listing(*diagnostic, words, context), kWant);
}

// An unplaced plan row: offsets from its first word, a paired send of
// 64-bit items from an 8-byte-unit address, and the row's zero padding.
TEST(ListingPrinter, UnplacedRowWithPadding) {
  // With no base the first column is a byte offset with a plus sign. The five zero words after the
  // return fold into one .pad line that gives their count. The sync and the return take no cycles
  // and so carry no span.
  constexpr auto kWant = R"(+0x0000:  41800003           sync      3
+0x0004:  40a0001e           delay     31                                 ; cycles 0..31
+0x0008:  7fe50005           send      words=64, from=0x50000, control=5  ; cycles 31..95, 64-bit items
+0x000c:  43a00000           return
+0x0010:  00000000           .pad      words=5
)";
  EXPECT_EQ(listing({0x41800003, 0x40a0001e, 0x7fe50005, 0x43a00000, 0, 0, 0, 0, 0}, std::nullopt), kWant);
}

// A host program: scalar words, a send-off, and words after the return that
// are not padding.
TEST(ListingPrinter, ScalarWordsAndUnknownWords) {
  // Each operand has its own decoding: the add immediate 0xffff is sign-extended to -1, while the
  // and immediate stays hex. The call and brz targets are stored in words, so 0x400 prints as
  // 0x1000 and 0x40 as 0x100. The zero after the return prints as .word, not .pad, because a
  // nonzero word follows it.
  constexpr auto kWant = R"(0x50000:  19800600           setzi     m8, 0x600                       ; cycles 0..1
0x50004:  438080a0           put       0xa0, m8
0x50008:  430080a7           put       0xa7, m0                        ; cycles 1..14, outgoing base
0x5000c:  70000003           sendoff   words=1, offset=0x0, control=3  ; cycles 14..15
0x50010:  701c0001           sendpic   words=1, pic=0x40001            ; cycles 15..16, message continued from 0x5000c
0x50014:  4180000f           sync      15
0x50018:  2212ffff           add       m2, m1, -1
0x5001c:  42120fff           and       m2, m1, 0xfff
0x50020:  4212a01f           shl       m2, m1, 31
0x50024:  01f12003           ld32      m1, m15, m2, 3
0x50028:  4f120003           st32      m2, m1, m0, 3
0x5002c:  18a00400           call      m10, 0x1000
0x50030:  13100040           brz       m1, 0x100
0x50034:  43300000           br        m3
0x50038:  43a00000           return
0x5003c:  00000000           .word     0x0                             ; not an instruction the decoder knows
0x50040:  deadbeef           .word     0xdeadbeef                      ; not an instruction the decoder knows
)";
  EXPECT_EQ(listing({0x19800600, 0x438080a0, 0x430080a7, 0x70000003, 0x701c0001, 0x4180000f, 0x2212ffff, 0x42120fff,
                     0x4212a01f, 0x01f12003, 0x4f120003, 0x18a00400, 0x13100040, 0x43300000, 0x43a00000, 0,
                     0xdeadbeef},
                    0x50000),
            kWant);
}

// An empty string is also what the helper returns on failure, so here its EXPECT alone tells a
// failed decode from an empty listing.
TEST(ListingPrinter, EmptyProgramPrintsNothing) { EXPECT_EQ(listing({}, std::nullopt), ""); }

// The structured form the tool's JSON carries: operands by name, in the
// radix of their kind.
TEST(ListingPrinter, SyntaxNamesEveryOperand) {
  // Wraps an operation in an unplaced instruction that starts at cycle 10, not 0. A syntax that
  // used the end cycle instead of the length of the span would then show 80 for the delay of 70.
  const auto syntax = [](Op operation, std::uint32_t cycles) {
    return instruction_syntax(DecodedPlanInstruction{0, std::nullopt, 10, 10 + cycles, std::move(operation)});
  };
  // In each expected value the flag after the operands says whether operand_text prints their
  // names, and the last string is the note. The send's raw operand 0x14000 counts words, so its
  // address is 0x14000 * 4 = 0x50000.
  const struct {
    const char* what;
    InstructionSyntax got, want;
  } cases[] = {
      {"delay shows the cycles it waits", syntax(Op::Delay{}, 70),
       {"delay", {{"cycles", 70, OperandStyle::Decimal}}, false, {}}},
      {"explicit send, byte address", syntax(Op::Send{SendEncoding::Explicit, 4, 0x14000, 1, {}}, 4),
       {"send",
        {{"words", 4, OperandStyle::Decimal}, {"from", 0x50000, OperandStyle::Hex}, {"control", 1, OperandStyle::Decimal}},
        true,
        {}}},
      {"XPIC control delay", syntax(Op::IncomingControl{{IncomingControlStream::Xpic, 0x640}}, 4),
       {"delayxpic", {{"cycles", 4, OperandStyle::Decimal}, {"xpic", 0x640, OperandStyle::Hex}}, true, {}}},
      {"add keeps its sign", syntax(Op::AddImmediate{2, 1, -32768}, 0),
       {"add",
        {{"destination", 2, OperandStyle::Register},
         {"source", 1, OperandStyle::Register},
         {"immediate", -32768, OperandStyle::Signed}},
        false,
        {}}},
      {"incoming base write", syntax(Op::WriteBase{true, 3}, 13),
       {"put", {{"special", 0xa4, OperandStyle::Hex}, {"register", 3, OperandStyle::Register}}, false,
        "incoming base"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  // The two forms of operand text: a send has the flag set and prints name=value, while a
  // set-immediate prints bare values in assembly order.
  EXPECT_EQ(operand_text(syntax(Op::Send{SendEncoding::Explicit, 4, 0x14000, 1, {}}, 4)),
            "words=4, from=0x50000, control=1");
  EXPECT_EQ(operand_text(syntax(Op::SetImmediate{8, 0x600}, 1)), "m8, 0x600");
}

}  // namespace
}  // namespace vexil_exchange
