// Instruction decoder: the text form of every operation, each word form at
// the edges of its fields, the truncated pair, the control ordering key, and
// a seeded round trip through every encoder of the library.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using testing::Hex;
using Word = std::uint32_t;
using Op = PlanOperation;
constexpr auto kPic = IncomingControlStream::Pic;
constexpr auto kXpic = IncomingControlStream::Xpic;

// Numbers print in decimal, addresses and raw operands included, so 0x1000 appears as 4096. An
// optional send control prints as Some(n) or None, which keeps a control of 0 apart from a send
// that carries no control field.
TEST(PlanOperationText, EveryVariantPrintsItsStructuralForm) {
  const struct {
    Op operation;
    const char* want;
  } cases[] = {
      {Op::Delay{}, "Delay"},
      {Op::SetImmediate{8, 1}, "SetImmediate { register: 8, value: 1 }"},
      {Op::SetImmediate{15, 0xFFFFF}, "SetImmediate { register: 15, value: 1048575 }"},
      {Op::WriteBase{true, 3}, "WriteBase { incoming: true, register: 3 }"},
      {Op::WriteBase{false, 15}, "WriteBase { incoming: false, register: 15 }"},
      {Op::IncomingControl{{kPic, 5}}, "IncomingControl(IncomingControl { stream: Pic, value: 5 })"},
      {Op::IncomingControl{{kXpic, 1600}}, "IncomingControl(IncomingControl { stream: Xpic, value: 1600 })"},
      {Op::Send{SendEncoding::Explicit, 4, 0, 0, {}},
       "Send { encoding: Explicit, words: 4, raw_operand: 0, send_control: Some(0), controls: [] }"},
      {Op::Send{SendEncoding::Offset, 4096, 2047, 7, {}},
       "Send { encoding: Offset, words: 4096, raw_operand: 2047, send_control: Some(7), controls: [] }"},
      {Op::Send{SendEncoding::Pic, 1, 1, std::nullopt, {{kPic, 0x40001}}},
       "Send { encoding: Pic, words: 1, raw_operand: 1, send_control: None, "
       "controls: [IncomingControl { stream: Pic, value: 262145 }] }"},
      {Op::Send{SendEncoding::PicPair, 43, 81953, 1, {{kXpic, 1600}, {kPic, 0x15000}}},
       "Send { encoding: PicPair, words: 43, raw_operand: 81953, send_control: Some(1), "
       "controls: [IncomingControl { stream: Xpic, value: 1600 }, IncomingControl { stream: Pic, value: 86016 }] }"},
      {Op::Sync{32}, "Sync(32)"},
      {Op::Sync{255}, "Sync(255)"},
      {Op::Return{}, "Return"},
      {Op::Unknown{1234}, "Unknown(1234)"},
      {Op::Unknown{0xFFFFFFFF}, "Unknown(4294967295)"},
      {Op::PutSpecial{0xa6, 8}, "PutSpecial { special: 166, register: 8 }"},
      {Op::Branch{3}, "Branch { register: 3 }"},
      {Op::Call{10, 0x1000}, "Call { register: 10, target_address: 4096 }"},
      {Op::BranchIfZero{1, 0x100}, "BranchIfZero { register: 1, target_address: 256 }"},
      {Op::Load{1, 2, 3, 4095}, "Load { data: 1, base: 2, delta: 3, word_offset: 4095 }"},
      {Op::Store{1, 2, 3, 4}, "Store { data: 1, base: 2, delta: 3, word_offset: 4 }"},
      {Op::AddImmediate{2, 1, -5}, "AddImmediate { destination: 2, source: 1, immediate: -5 }"},
      {Op::AndImmediate{2, 1, 4095}, "AndImmediate { destination: 2, source: 1, immediate: 4095 }"},
      {Op::ShiftLeftImmediate{2, 1, 3}, "ShiftLeftImmediate { destination: 2, source: 1, immediate: 3 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(to_string(c.operation), c.want);
  }
  // The enumerations print by variant name.
  EXPECT_EQ(to_string(SendEncoding::PicPair), "PicPair");
  EXPECT_EQ(to_string(IncomingControl{kXpic, 7}), "IncomingControl { stream: Xpic, value: 7 }");
}

// The variant counts as well as its fields: Sync and Unknown both hold 0 here and still differ.
// For a send, the order of its controls matters, and a control of 0 is not the same as none. The
// extra parentheses keep the preprocessor from splitting the braced lists at their commas.
TEST(PlanOperationText, OperationsCompareVariantAndFields) {
  EXPECT_EQ(Op{Op::Delay{}}, Op{Op::Delay{}});
  EXPECT_NE(Op{Op::Delay{}}, Op{Op::Return{}});
  EXPECT_NE(Op{Op::Sync{0}}, Op{Op::Unknown{0}});
  EXPECT_NE((Op{Op::WriteBase{true, 3}}), (Op{Op::WriteBase{false, 3}}));
  const Op pair = Op::Send{SendEncoding::PicPair, 1, 0, 0, {{kXpic, 1}, {kPic, 2}}};
  EXPECT_NE(pair, (Op{Op::Send{SendEncoding::PicPair, 1, 0, 0, {{kPic, 2}, {kXpic, 1}}}}));
  EXPECT_NE(pair, (Op{Op::Send{SendEncoding::PicPair, 1, 0, std::nullopt, {{kXpic, 1}, {kPic, 2}}}}));
}

// One decoding step: the operation that starts at the given offset in the words, or the error it
// must give. Words before the offset are there to show that the decoder does not start from the
// front.
struct DecodeCase {
  const char* what;
  std::vector<Word> words;
  std::size_t offset;
  Result<DecodedOperation> want;
};

// Builds the expected result for an instruction of a single word, where only the advance in cycles
// varies. Pairs are written out in full because their width is 2.
DecodedOperation one(Op operation, Word advance) { return {std::move(operation), advance, 1}; }

// Advance and width are separate results: the first is time on the exchange timeline, the second
// is how many words to step over. Scalar instructions advance 0, delays advance their field plus
// 1, and sends advance one cycle for each word sent. A word that misses a form by a stray bit
// becomes Unknown and is not an error; the one error in the table is a SENDPICP without its second
// word.
TEST(InstructionDecoder, EachWordFormAtTheEdgesOfItsFields) {
  // In a send, bits 0-2 are the control, bits 3-20 the operand and bits 21-26 the count less one:
  // 0x782a03cb gives control 3, operand 82041 and 2 words. A send-off keeps the high half of its
  // count in bits 14-19, so 0x70004001 is 64 + 1 = 65 words. Call targets are stored in units of 4
  // bytes, which turns the field 0x7ffff into 0x1ffffc.
  const DecodeCase cases[] = {
      {"return", {0x43a00000}, 0, one(Op::Return{}, 0)},
      {"branch through another register", {0x43000000}, 0, one(Op::Branch{0}, 0)},
      {"branch through m15", {0x43f00000}, 0, one(Op::Branch{15}, 0)},
      {"branch word with a stray low bit", {0x43000001}, 0, one(Op::Unknown{0x43000001}, 0)},
      {"delay field 0", {0x40a00000}, 0, one(Op::Delay{}, 1)},
      {"delay field 2", {0x40a00002}, 0, one(Op::Delay{}, 3)},
      {"longest delay", {0x40a7ffff}, 0, one(Op::Delay{}, 524288)},
      {"setzi m10, 0xbcdef", {0x19abcdef}, 0, one(Op::SetImmediate{10, 0xbcdef}, 1)},
      {"incoming base from m0", {0x430080a4}, 0, one(Op::WriteBase{true, 0}, 13)},
      {"outgoing base from m15", {0x43f080a7}, 0, one(Op::WriteBase{false, 15}, 13)},
      {"put m8 to special 0xa6", {0x438080a6}, 0, one(Op::PutSpecial{0xa6, 8}, 0)},
      {"put m15 to special 0xff", {0x43f080ff}, 0, one(Op::PutSpecial{0xff, 15}, 0)},
      {"call m10 to the top code address", {0x18a7ffff}, 0, one(Op::Call{10, 0x1ffffc}, 0)},
      {"call word with bit 19 set", {0x18a80000}, 0, one(Op::Unknown{0x18a80000}, 0)},
      {"brz m1 to 0x100", {0x13100040}, 0, one(Op::BranchIfZero{1, 0x100}, 0)},
      {"ld32 at every field's top", {0x01ffffff}, 0, one(Op::Load{15, 15, 15, 4095}, 0)},
      {"st32 m2 to m1 + 3 words", {0x4f120003}, 0, one(Op::Store{2, 1, 0, 3}, 0)},
      {"add the most negative immediate", {0x22128000}, 0, one(Op::AddImmediate{2, 1, -32768}, 0)},
      {"add -1", {0x2212ffff}, 0, one(Op::AddImmediate{2, 1, -1}, 0)},
      {"add the largest immediate", {0x22127fff}, 0, one(Op::AddImmediate{2, 1, 32767}, 0)},
      {"and 0xfff", {0x42120fff}, 0, one(Op::AndImmediate{2, 1, 0xfff}, 0)},
      {"shl 31", {0x4212a01f}, 0, one(Op::ShiftLeftImmediate{2, 1, 31}, 0)},
      {"between and and shl", {0x42125000}, 0, one(Op::Unknown{0x42125000}, 0)},
      {"shortest PIC delay", {0x60000000}, 0, one(Op::IncomingControl{{kPic, 0}}, 1)},
      {"longest PIC delay, full value", {0x63ffffff}, 0, one(Op::IncomingControl{{kPic, 0x7ffff}}, 128)},
      {"XPIC neutral teardown", {0x64000640}, 0, one(Op::IncomingControl{{kXpic, 1600}}, 1)},
      {"longest XPIC delay, full value", {0x67ffffff}, 0, one(Op::IncomingControl{{kXpic, 0x3fff}}, 4096)},
      {"SEND 2 words", {0x782a03cb}, 0, one(Op::Send{SendEncoding::Explicit, 2, 82041, 3, {}}, 2)},
      {"SEND at every field's top", {0x7fffffff}, 0,
       one(Op::Send{SendEncoding::Explicit, 64, 0x3ffff, 7, {}}, 64)},
      {"send-off of 4096 words", {0x77efffff}, 0, one(Op::Send{SendEncoding::Offset, 4096, 0x7ff, 7, {}}, 4096)},
      {"send-off, high count half only", {0x70004001}, 0,
       one(Op::Send{SendEncoding::Offset, 65, 0, 1, {}}, 65)},
      // SENDPIC: the selector chooses the stream; an XPIC control keeps only
      // the low 13 operand bits, the raw operand keeps them all.
      {"SENDPIC XPIC selector 0", {0x7013ffff}, 0,
       one(Op::Send{SendEncoding::Pic, 1, 0x3ffff, std::nullopt, {{kXpic, 0x1fff}}}, 1)},
      {"SENDPIC XPIC selector 1", {0x70540005}, 0,
       one(Op::Send{SendEncoding::Pic, 3, 5, std::nullopt, {{kXpic, 0x2005}}}, 3)},
      {"SENDPIC PIC selector 2", {0x77fbffff}, 0,
       one(Op::Send{SendEncoding::Pic, 64, 0x3ffff, std::nullopt, {{kPic, 0x3ffff}}}, 64)},
      {"SENDPIC PIC selector 3", {0x701c0001}, 0,
       one(Op::Send{SendEncoding::Pic, 1, 1, std::nullopt, {{kPic, 0x40001}}}, 1)},
      {"SENDPICP", {0xf54a0109, 0x19015000}, 0,
       DecodedOperation{Op::Send{SendEncoding::PicPair, 43, 81953, 1, {{kXpic, 1600}, {kPic, 0x15000}}}, 43, 2}},
      {"SENDPICP with the PIC flag, all ones", {0, 0xffffffff, 0xffffffff}, 1,
       DecodedOperation{Op::Send{SendEncoding::PicPair, 64, 0x3ffff, 7, {{kXpic, 0x3fff}, {kPic, 0x7ffff}}}, 64, 2}},
      {"SENDPICP as the last word", {0x40a00000, 0xf0000000}, 1, schedule_error("truncated SENDPICP payload")},
      {"SENDPICP alone", {0xffffffff}, 0, schedule_error("truncated SENDPICP payload")},
      {"data word read on its own", {0xf54a0109, 0x19015000}, 1, one(Op::SetImmediate{0, 0x15000}, 1)},
      {"plan row sync", {0x41800003}, 0, one(Op::Sync{3}, 0)},
      {"sync 255", {0x418000ff}, 0, one(Op::Sync{255}, 0)},
      {"next to the sync form", {0x41800100}, 0, one(Op::Unknown{0x41800100}, 0)},
      {"zero word", {0}, 0, one(Op::Unknown{0}, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The offset must be the start of an instruction. The table decodes the second word of a
    // SENDPICP on its own and gets a plausible set-immediate, so code that walks a program has to
    // step by the width and not by one word.
    EXPECT_EQ(decode_operation(c.words, c.offset), c.want);
  }
}

// The key is a pair of stream rank and value, compared in that order. The largest PIC value,
// 0x7ffff, therefore still sorts before XPIC value 0, and values decide only within one stream.
TEST(InstructionDecoder, ControlKeyPutsEveryPicBeforeEveryXpic) {
  std::vector<IncomingControl> controls{{kXpic, 0}, {kPic, 0x7ffff}, {kXpic, 1600}, {kPic, 0}, {kXpic, 1}};
  std::ranges::sort(controls, {}, control_key);
  EXPECT_EQ(controls, (std::vector<IncomingControl>{{kPic, 0}, {kPic, 0x7ffff}, {kXpic, 0}, {kXpic, 1}, {kXpic, 1600}}));
  EXPECT_EQ(control_key({kPic, 5}), (std::pair<std::uint8_t, std::uint32_t>{0, 5}));
  EXPECT_EQ(control_key({kXpic, 5}), (std::pair<std::uint8_t, std::uint32_t>{1, 5}));
}

// ---------------------------------------------------------------------------
// Round trip: every encoder's word decodes to what it was built from.

struct Built {
  // Names the encoder in the failure trace, next to the seed and the case number.
  std::string what;
  // One word, or two for a SENDPICP. Their number is compared with the decoded width.
  std::vector<Word> words;
  // Made from the drawn operands and not from the encoded words, so a mistake in the encoder
  // cannot hide in the expectation.
  DecodedOperation want;
};

using Builder = std::function<Built(SplitMix64&)>;

// Register fields are four bits wide, so this draws from m0 to m15.
std::uint8_t reg(SplitMix64& rng) { return static_cast<std::uint8_t>(rng.below(16)); }
// The bound is part of the range. Callers pass the largest value a field can hold, or a maximum
// count less one where the field stores the count that way.
Word upto(SplitMix64& rng, Word max) { return static_cast<Word>(rng.between(0, max)); }

// A scalar word: it takes no cycles on the exchange timeline.
Built scalar(const char* what, Result<Word> word, Op want) {
  // This has to be an EXPECT, because an ASSERT cannot be used in a function that returns a value.
  // After a failed encoding the word is 0, which decodes as Unknown, so the round trip fails as
  // well.
  EXPECT_TRUE(word.has_value()) << what;
  return {what, {word.value_or(0)}, one(std::move(want), 0)};
}

// Events for a SENDPICP: one XPIC-kind and one PIC-kind event on one cycle.
constexpr std::array kXpicKinds{ReceiveEventKind::OrdinarySource, ReceiveEventKind::OrdinaryNeutral,
                                 ReceiveEventKind::PairedSource, ReceiveEventKind::PairedNeutral};
// The kind is drawn at random, but the expected operation does not depend on it: these kinds share
// a stream, and the decoded control keeps only stream and value.
constexpr std::array kPicKinds{ReceiveEventKind::PairedPointer, ReceiveEventKind::Pointer, ReceiveEventKind::Format};

// The list is made on the first call and kept for the whole run. Each builder draws its operands,
// encodes them and returns the words with the operation they must decode to. A new encoder joins
// the round trip by adding a builder here, but that shifts the random draws and so changes the
// cases behind a given number.
const std::vector<Builder>& builders() {
  static const std::vector<Builder> all{
      [](SplitMix64& rng) -> Built {
        const auto r = reg(rng);
        const Word value = upto(rng, 0xFFFFF);
        // A set-immediate is expected to advance one cycle, unlike the words made by scalar(),
        // which advance none.
        return {"setzi", {setzi_m(r, value)}, one(Op::SetImmediate{r, value}, 1)};
      },
      [](SplitMix64& rng) -> Built {
        const auto r = reg(rng);
        const bool incoming = rng.chance(1, 2);
        const auto word = encode_put_special_m(incoming ? kIncomingBaseSpecial : kOutgoingBaseSpecial, r);
        // Writing an exchange base costs time on the timeline, 13 cycles in the table above, so
        // this builder cannot use scalar(), which expects an advance of 0.
        return {"exchange base write", {word.value_or(0)}, one(Op::WriteBase{incoming, r}, kExchangeBaseWriteAdvance)};
      },
      [](SplitMix64& rng) -> Built {
        // This encoder takes no register argument, so the expected register is fixed at 8.
        const bool incoming = rng.chance(1, 2);
        return {"exchange base write from m8",
                {put_special_from_m8(incoming ? kIncomingBaseSpecial : kOutgoingBaseSpecial)},
                one(Op::WriteBase{incoming, 8}, kExchangeBaseWriteAdvance)};
      },
      [](SplitMix64& rng) -> Built {
        // Any other special register is not an exchange base.
        auto special = static_cast<std::uint8_t>(rng.below(256));
        // The two base registers would decode as WriteBase with its own advance and not as
        // PutSpecial, so a draw that hits one is replaced.
        if (special == kIncomingBaseSpecial || special == kOutgoingBaseSpecial) special = 0;
        const auto r = reg(rng);
        return scalar("put to another special", encode_put_special_m(special, r), Op::PutSpecial{special, r});
      },
      [](SplitMix64& rng) -> Built {
        // put from m8, as host programs write the multiplexer and the count.
        auto special = static_cast<std::uint8_t>(rng.below(256));
        // The same replacement as in the builder above, here with 0xa6 in place of a base
        // register.
        if (special == kIncomingBaseSpecial || special == kOutgoingBaseSpecial) special = 0xa6;
        return scalar("put from m8", put_special_from_m8(special), Op::PutSpecial{special, 8});
      },
      [](SplitMix64& rng) -> Built {
        const auto r = reg(rng);
        // A branch through the return register has the same form as the return word and decodes as
        // Return. Expecting a Branch here would fail for about one draw in sixteen.
        if (r == kReturnRegister) return {"return", {br_m(r)}, one(Op::Return{}, 0)};
        return scalar("branch", encode_br_m(r), Op::Branch{r});
      },
      [](SplitMix64& rng) {
        const auto r = reg(rng);
        // The instruction holds the target divided by 4 in 19 bits. Multiplying the draw by 4
        // keeps the address aligned and still reaches the top one, 0x1ffffc.
        const Word target = upto(rng, 0x7FFFF) * 4;
        return scalar("call", encode_call_m_immediate(r, target), Op::Call{r, target});
      },
      [](SplitMix64& rng) {
        const auto r = reg(rng);
        const Word target = upto(rng, 0x7FFFF) * 4;
        return scalar("brz", encode_brz_m_immediate(r, target), Op::BranchIfZero{r, target});
      },
      [](SplitMix64& rng) {
        // Drawing each operand in its own declaration fixes the order of the draws. Inside a
        // call's argument list the order is up to the compiler, and the same seed could then give
        // different cases.
        const auto data = reg(rng), base = reg(rng), delta = reg(rng);
        const auto offset = static_cast<std::uint16_t>(upto(rng, 4095));
        return scalar("ld32", encode_ld32_m_immediate(data, base, delta, offset), Op::Load{data, base, delta, offset});
      },
      [](SplitMix64& rng) {
        const auto data = reg(rng), base = reg(rng), delta = reg(rng);
        const auto offset = static_cast<std::uint16_t>(upto(rng, 4095));
        return scalar("st32", encode_st32_m_immediate(data, base, delta, offset), Op::Store{data, base, delta, offset});
      },
      [](SplitMix64& rng) {
        const auto destination = reg(rng), source = reg(rng);
        // Shifting the range 0 to 65535 down by 32768 covers every signed 16-bit immediate, from
        // -32768 to 32767.
        const auto immediate = static_cast<std::int32_t>(rng.between(0, 65535)) - 32768;
        return scalar("add", encode_add_m_immediate(destination, source, immediate),
                      Op::AddImmediate{destination, source, immediate});
      },
      [](SplitMix64& rng) {
        const auto destination = reg(rng), source = reg(rng);
        const auto immediate = static_cast<std::uint16_t>(upto(rng, 4095));
        return scalar("and", encode_and_m_immediate(destination, source, immediate),
                      Op::AndImmediate{destination, source, immediate});
      },
      [](SplitMix64& rng) {
        const auto destination = reg(rng), source = reg(rng);
        const auto immediate = static_cast<std::uint16_t>(upto(rng, 4095));
        return scalar("shl", encode_shl_m_immediate(destination, source, immediate),
                      Op::ShiftLeftImmediate{destination, source, immediate});
      },
      [](SplitMix64&) -> Built { return {"plan row sync", {kSyncWord}, one(Op::Sync{3}, 0)}; },
      [](SplitMix64& rng) -> Built {
        // The argument is the field of the delay word, one less than the cycles it takes: field 0
        // is the one-cycle delay.
        const Word cycles = upto(rng, kMaximumPlainDelayAdvance - 1);
        return {"delay", {delay(cycles)}, one(Op::Delay{}, cycles + 1)};
      },
      [](SplitMix64& rng) -> Built {
        // Here a is the delay field, b the flag in bit 18 and c the 18 bits below it. The decoder
        // returns b and c joined as one value, so the expectation joins them too.
        const Word a = upto(rng, kMaximumPicDelayAdvance - 1), b = upto(rng, 1), c = upto(rng, 0x3FFFF);
        return {"PIC delay", {delay_pic(a, b, c)}, one(Op::IncomingControl{{kPic, (b << 18) | c}}, a + 1)};
      },
      [](SplitMix64& rng) -> Built {
        // The same split as for PIC, with the flag in bit 13 and a 13-bit selection.
        const Word a = upto(rng, kMaximumXpicDelayAdvance - 1), b = upto(rng, 1), c = upto(rng, 0x1FFF);
        return {"XPIC delay", {delay_xpic(a, b, c)}, one(Op::IncomingControl{{kXpic, (b << 13) | c}}, a + 1)};
      },
      [](SplitMix64& rng) -> Built {
        // Count is the encoded field and stands for count + 1 words, which is also the advance.
        // The direction covers all three control bits, so the 8-byte forms are drawn as well.
        const Word count = upto(rng, kMaximumSendWords - 1), direction = upto(rng, 7), base = upto(rng, 0x3FFFF);
        const auto word = encode_send(count, direction, base);
        EXPECT_TRUE(word.has_value());
        return {"SEND", {word.value_or(0)},
                one(Op::Send{SendEncoding::Explicit, count + 1, base, static_cast<std::uint8_t>(direction), {}},
                    count + 1)};
      },
      [](SplitMix64& rng) -> Built {
        // A send-off counts up to 4096 words and pays for it with a shorter operand: 11 bits,
        // where a plain send has 18.
        const Word count = upto(rng, kMaximumSendOffWords - 1), direction = upto(rng, 7), base = upto(rng, 0x7FF);
        return {"send-off", {send_off(count, direction, base)},
                one(Op::Send{SendEncoding::Offset, count + 1, base, static_cast<std::uint8_t>(direction), {}},
                    count + 1)};
      },
      [](SplitMix64& rng) -> Built {
        // SENDPIC carrying one XPIC control: the selection travels in the operand.
        const Word count = upto(rng, kMaximumSendWords - 1), xpic = upto(rng, 0x3FFF);
        const ReceiveEvent x{upto(rng, 100000), delay_xpic(0, xpic >> 13, xpic & 0x1FFF),
                             kXpicKinds[rng.below(kXpicKinds.size())]};
        const auto word = encode_send_control(count, x);
        EXPECT_TRUE(word.has_value());
        // The raw operand holds only the low 13 bits, while the control gets all 14, because bit
        // 13 travels in the selector. For 0x2005 the operand is 5 and the control 0x2005. No send
        // control is expected, since this form has no field for one.
        return {"SENDPIC XPIC", {word.value_or(0)},
                one(Op::Send{SendEncoding::Pic, count + 1, xpic & 0x1FFF, std::nullopt, {{kXpic, xpic}}}, count + 1)};
      },
      [](SplitMix64& rng) -> Built {
        // SENDPIC carrying one PIC control: bit 18 of the value selects the format stream.
        const Word count = upto(rng, kMaximumSendWords - 1), pic = upto(rng, 0x7FFFF);
        // The event's own delay field is 0 and its cycle is random. Neither appears in the
        // expectation, because the advance of the combined word comes only from the send count.
        const ReceiveEvent p{upto(rng, 100000), delay_pic(0, pic >> 18, pic & 0x3FFFF),
                             kPicKinds[rng.below(kPicKinds.size())]};
        const auto word = encode_send_control(count, p);
        EXPECT_TRUE(word.has_value());
        return {"SENDPIC PIC", {word.value_or(0)},
                one(Op::Send{SendEncoding::Pic, count + 1, pic & 0x3FFFF, std::nullopt, {{kPic, pic}}}, count + 1)};
      },
      [](SplitMix64& rng) -> Built {
        const Word count = upto(rng, kMaximumSendWords - 1), source = upto(rng, 0x3FFFF), control = upto(rng, 7);
        // Both events get this one cycle, since a pair stands for two controls that take effect
        // together.
        const Word cycle = upto(rng, 100000);
        const Word xpic = upto(rng, 0x3FFF), pic = upto(rng, 0x7FFFF);
        const ReceiveEvent x{cycle, delay_xpic(0, xpic >> 13, xpic), kXpicKinds[rng.below(kXpicKinds.size())]};
        const ReceiveEvent p{cycle, delay_pic(0, pic >> 18, pic), kPicKinds[rng.below(kPicKinds.size())]};
        // Either order of the events builds the same pair.
        const auto events = rng.chance(1, 2) ? std::array{x, p} : std::array{p, x};
        const auto pair = encode_send_control_pair(count, source, control, events);
        EXPECT_TRUE(pair.has_value());
        const auto words = pair.value_or(std::array<Word, 2>{});
        return {"SENDPICP",
                {words[0], words[1]},
                DecodedOperation{Op::Send{SendEncoding::PicPair, count + 1, source,
                                          static_cast<std::uint8_t>(control), {{kXpic, xpic}, {kPic, pic}}},
                                 count + 1, 2}};
      },
  };
  return all;
}

// The seed is fixed, so every run decodes the same programs, and the trace gives the seed, case
// number, encoder name and first word of a failure. Taking the builders in turn gives each of them
// 200 cases, however many there are.
TEST(InstructionDecoder, EveryEncodedWordDecodesToWhatItWasBuiltFrom) {
  constexpr std::uint64_t kSeed = 0x6D1A6E05;
  SplitMix64 rng(kSeed);
  const auto& all = builders();
  for (std::size_t i = 0; i < 200 * all.size(); ++i) {
    const Built built = all[i % all.size()](rng);
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << " case " << i << " " << built.what << " "
                                      << Hex{built.words[0]});
    // Words around the instruction must not change its decoding.
    std::vector<Word> program{kSyncWord};
    // The instruction sits at index 1 between a sync and a return word. A one-word form that
    // wrongly read on would take in the return word, and a pair must end just before it.
    program.insert(program.end(), built.words.begin(), built.words.end());
    program.push_back(kReturnWord);
    const auto decoded = decode_operation(program, 1);
    // A failed decode has to stop the test here, because the lines below read through the result.
    ASSERT_EQ(decoded, Result<DecodedOperation>{built.want});
    // The expected width was written by hand in the builder, so it is checked here against the
    // number of words that were really encoded.
    ASSERT_EQ(decoded->width, built.words.size());
    // The decoder times every word as the library's timing rule does, except
    // a set-immediate, which takes a cycle the rule does not count.
    const Word rule = instruction_advance(built.words[0]);
    if (decoded->operation.holds<Op::SetImmediate>()) {
      // Pinning both values keeps the exception exact: if either side changed its timing for a
      // set-immediate, this branch would fail.
      EXPECT_EQ(rule, 0u);
      EXPECT_EQ(decoded->advance, 1u);
    } else {
      EXPECT_EQ(decoded->advance, rule);
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
