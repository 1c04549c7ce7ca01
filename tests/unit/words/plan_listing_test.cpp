// Plan program listing: golden listings, addresses and cycle spans, the
// overflow errors, the windows around an address, and a seeded robustness
// property over arbitrary word sequences.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using testing::Hex;
using Word = std::uint32_t;
using Op = PlanOperation;
// The largest radius a caller can pass. Adding it to a centre index overflows, so it checks that
// the window is clipped without wrapping.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// The receiver row of a paired 64-bit receive: an XPIC selection, a delay,
// four SENDPICP pairs and the return.
constexpr std::array<Word, 11> kReceiverRow{0x64000082, 0x40a00032, 0xf6600000, 0x03014048,
                                            0xf6600000, 0x03095000, 0xf6600000, 0x04016000,
                                            0xf7200000, 0x19017000, 0x43a00000};

// Unwraps a diagnosis that is expected to succeed. The error is streamed only when the check
// fails, so error() is not called on a result that holds a value. After a failure the caller gets
// an empty listing, and must check its size before indexing.
PlanProgramDiagnostic diagnose(std::span<const Word> words, std::optional<Word> base) {
  auto diagnostic = diagnose_plan_program(words, base);
  EXPECT_TRUE(diagnostic.has_value()) << diagnostic.error();
  return diagnostic.value_or(PlanProgramDiagnostic{});
}

TEST(PlanListing, ReceiverRowListsEachPairOnce) {
  // This form prints the raw fields in decimal: 130 is 0x82, and the PIC value 81992 is the word
  // index 0x14048, not a byte address. The spans add up as 1 + 51 + 3 * 52 + 58 = 266, and the
  // return adds nothing.
  constexpr const char* kGolden =
      R"(0x60000 cycles=0..1 IncomingControl(IncomingControl { stream: Xpic, value: 130 })
0x60004 cycles=1..52 Delay
0x60008 cycles=52..104 Send { encoding: PicPair, words: 52, raw_operand: 0, send_control: Some(0), controls: [IncomingControl { stream: Xpic, value: 192 }, IncomingControl { stream: Pic, value: 81992 }] }
0x60010 cycles=104..156 Send { encoding: PicPair, words: 52, raw_operand: 0, send_control: Some(0), controls: [IncomingControl { stream: Xpic, value: 194 }, IncomingControl { stream: Pic, value: 86016 }] }
0x60018 cycles=156..208 Send { encoding: PicPair, words: 52, raw_operand: 0, send_control: Some(0), controls: [IncomingControl { stream: Xpic, value: 256 }, IncomingControl { stream: Pic, value: 90112 }] }
0x60020 cycles=208..266 Send { encoding: PicPair, words: 58, raw_operand: 0, send_control: Some(0), controls: [IncomingControl { stream: Xpic, value: 1600 }, IncomingControl { stream: Pic, value: 94208 }] }
0x60028 cycles=266..266 Return
)";
  EXPECT_EQ(render(diagnose(kReceiverRow, 0x60000)), kGolden);
}

TEST(PlanListing, UnplacedProgramOfEveryOperationKind) {
  // Some helpers take a count minus one: delay(0) waits 1 cycle and send_off(1, 3, 0) sends 2
  // words. setzi_m receives a word index, 0x50160 / 4 = 82008, which is the value the listing
  // shows.
  const std::array<Word, 12> program{
      kSyncWord,                                // sync 3
      setzi_m(8, 0x50160 / 4),                  // set-immediate: one cycle
      put_special_from_m8(kOutgoingBaseSpecial),  // 13 cycles
      0x782a03cb,                               // SEND 2 words
      delay(0),                                 // 1 cycle
      send_off(1, 3, 0),                        // send-off 2 words
      0x701c0001,                               // SENDPIC writing PIC 0x40001
      0xf54a0109, 0x19015000,                   // SENDPICP of 43 words
      0x64000640,                               // XPIC neutral teardown
      0x00000000,                               // not an exchange word
      kReturnWord,
  };
  // The pair at word+7 takes two words, so the next label is word+9. Unknown(0) is listed with an
  // empty span and does not end the decoding, so the return behind it still appears.
  constexpr const char* kGolden =
      R"(word+0 cycles=0..0 Sync(3)
word+1 cycles=0..1 SetImmediate { register: 8, value: 82008 }
word+2 cycles=1..14 WriteBase { incoming: false, register: 8 }
word+3 cycles=14..16 Send { encoding: Explicit, words: 2, raw_operand: 82041, send_control: Some(3), controls: [] }
word+4 cycles=16..17 Delay
word+5 cycles=17..19 Send { encoding: Offset, words: 2, raw_operand: 0, send_control: Some(3), controls: [] }
word+6 cycles=19..20 Send { encoding: Pic, words: 1, raw_operand: 1, send_control: None, controls: [IncomingControl { stream: Pic, value: 262145 }] }
word+7 cycles=20..63 Send { encoding: PicPair, words: 43, raw_operand: 81953, send_control: Some(1), controls: [IncomingControl { stream: Xpic, value: 1600 }, IncomingControl { stream: Pic, value: 86016 }] }
word+9 cycles=63..64 IncomingControl(IncomingControl { stream: Xpic, value: 1600 })
word+10 cycles=64..64 Unknown(0)
word+11 cycles=64..64 Return
)";
  const auto diagnostic = diagnose(program, std::nullopt);
  EXPECT_EQ(render(diagnostic), kGolden);
  // The event count is the end of the last span: 1 + 13 + 2 + 1 + 2 + 1 + 43 + 1 = 64. The row
  // length counts words, not instructions, so the pair makes it 12 for 11 listed lines.
  EXPECT_EQ(diagnostic.event_cycles, 64u);
  EXPECT_EQ(diagnostic.row_words, 12u);
}

// Five digits is a minimum width, not a limit: 0x100 gains two zeros, while 0x123456 and
// 0xfffffffc keep all their digits.
TEST(PlanListing, AddressesPadToFiveLowerCaseHexDigits) {
  const struct {
    Word base;
    const char* want;
  } cases[] = {
      {0, "0x00000 cycles=0..0 Return"},          {0x100, "0x00100 cycles=0..0 Return"},
      {0xabcde, "0xabcde cycles=0..0 Return"},    {0x123456, "0x123456 cycles=0..0 Return"},
      {0xfffffffc, "0xfffffffc cycles=0..0 Return"},
  };
  const std::array<Word, 1> program{kReturnWord};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const auto diagnostic = diagnose(program, c.base);
    // The next line indexes the first instruction, so a wrong count has to end the test here.
    ASSERT_EQ(diagnostic.instructions.size(), 1u);
    EXPECT_EQ(to_string(diagnostic.instructions[0]), c.want);
    EXPECT_EQ(render(diagnostic), std::string(c.want) + "\n");
  }
}

TEST(PlanListing, EmptyProgramIsAnEmptyListing) {
  // The base leaves no trace when there are no words: the result equals a default one. A window
  // has no instruction to centre on and is empty too.
  const auto diagnostic = diagnose({}, 0x60000);
  EXPECT_EQ(diagnostic, PlanProgramDiagnostic{});
  EXPECT_EQ(render(diagnostic), "");
  EXPECT_EQ(render_around_address(diagnostic, 0x60000, 3), "");
}

TEST(PlanListing, OverflowsAndTruncationAreReported) {
  // delay(n) advances n + 1 cycles, so this word advances the full maximum, 2^19.
  const Word longest = delay(kMaximumPlainDelayAdvance - 1);
  // 8191 longest delays reach 2^32 - 2^19 cycles.
  std::vector<Word> to_the_last_cycle(8191, longest);
  // Advances 2^19 - 1 cycles. Added to 2^32 - 2^19 this gives 2^32 - 1, the largest count a Word
  // holds; one cycle more would wrap to 0.
  to_the_last_cycle.push_back(delay(kMaximumPlainDelayAdvance - 2));  // ends on cycle 2^32 - 1
  std::vector<Word> one_cycle_more(8191, longest);
  one_cycle_more.push_back(longest);

  // The cases also fix which error wins. A truncated pair that would also lie past the top address
  // reports the truncation. Having no address after the last word is not an error: one word at
  // 0xfffffffc passes, as does a pair from 0xfffffff8. Of three 0xf0000000 words, the second is
  // the data word of the first, so the third is the one cut off.
  const struct {
    const char* what;
    std::vector<Word> words;
    std::optional<Word> base;
    Result<Word> want;  // event cycles, or the error
  } cases[] = {
      {"the last cycle is reachable", to_the_last_cycle, std::nullopt, Word{0xffffffff}},
      {"one cycle past it", one_cycle_more, std::nullopt, schedule_error("diagnostic event horizon overflow")},
      {"a word at the top address", {kReturnWord}, Word{0xfffffffc}, Word{0}},
      {"a word past the top address", {kReturnWord, kReturnWord}, Word{0xfffffffc},
       schedule_error("diagnostic row address overflow")},
      {"a pair ending at the top address", {0xf0000000, 0}, Word{0xfffffff8}, Word{1}},
      {"a truncated pair before its address", {kReturnWord, 0xf0000000}, Word{0xfffffffc},
       schedule_error("truncated SENDPICP payload")},
      {"a truncated pair after a complete one", {0xf0000000, 0xf0000000, 0xf0000000}, std::nullopt,
       schedule_error("truncated SENDPICP payload")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto diagnostic = diagnose_plan_program(c.words, c.base);
    // Reduces the diagnosis to its cycle count or its error, so one comparison covers successes
    // and failures alike. Each branch reads only the member that the result holds.
    EXPECT_EQ(diagnostic.has_value() ? Result<Word>{diagnostic->event_cycles}
                                     : Result<Word>{std::unexpected(diagnostic.error())},
              c.want);
  }
}

// A program longer than a 32-bit word offset counts is refused before any
// word is read; the words are an untouched read-only reservation.
TEST(PlanListing, ProgramLongerThanAWordOffsetCountsIsRefused) {
  // 2^32 words, one more than a Word can count. They take 16 GiB of address space, so size_t must
  // be wider than 32 bits for the byte count to fit.
  const std::size_t words = std::size_t{std::numeric_limits<Word>::max()} + 1;
  const std::size_t bytes = words * sizeof(Word);
  // A private anonymous mapping with MAP_NORESERVE claims addresses without committing memory for
  // them. The test stays cheap only while the length check comes before any access to the words.
  void* memory = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // A refused reservation depends on the machine's limits, not on the decoder, so the test is
  // skipped rather than failed.
  if (memory == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << bytes << " bytes of address space";
  const std::span<const Word> program(static_cast<const Word*>(memory), words);
  // EXPECT rather than ASSERT, so that a mismatch still reaches the munmap below.
  EXPECT_EQ(diagnose_plan_program(program, std::nullopt),
            (Result<PlanProgramDiagnostic>{schedule_error("diagnostic row length overflow")}));
  munmap(memory, bytes);
}

// ---------------------------------------------------------------------------
// Windows around an address.

class ListingWindow : public ::testing::Test {
 protected:
  // Six instructions at 0x1000: delay, SEND, SENDPICP (0x1008-0x100f),
  // XPIC delay, sync, return.
  static constexpr std::array<Word, 7> kProgram{0x40a00002, 0x782a03cb, 0xf54a0109, 0x19015000,
                                                0x64000640, kSyncWord, kReturnWord};
  // Built anew for each test, since the fixture is constructed per test. The instructions start at
  // 0x1000, 0x1004, 0x1008, 0x1010, 0x1014 and 0x1018, and the program ends at 0x101c.
  PlanProgramDiagnostic placed = diagnose(kProgram, 0x1000);

  // The expected window: the lines [first, stop) with the centre marked.
  [[nodiscard]] std::string window(const PlanProgramDiagnostic& diagnostic, std::size_t centre, std::size_t first,
                                   std::size_t stop) const {
    // The text comes from to_string, so tests using this helper check which lines are chosen and
    // marked, not how a line is worded. The caller must keep stop within the instruction count,
    // because the indexing is unchecked.
    std::string text;
    for (std::size_t i = first; i < stop; ++i) {
      text += (i == centre ? "> " : "  ") + to_string(diagnostic.instructions[i]) + "\n";
    }
    return text;
  }
};

// An address in either word of the pair selects the whole pair, index 2. Addresses before the
// program select the first instruction and addresses past it the last, so a listing that is not
// empty always has a centre.
TEST_F(ListingWindow, CentreIsTheInstructionHoldingTheAddressOrTheNextOne) {
  ASSERT_EQ(placed.instructions.size(), 6u);
  // The range is [centre - radius, centre + radius + 1), clipped to the listing. Radius 2 around
  // index 1 gives [0, 4), and radius 3 around index 4 gives [1, 6) instead of [1, 8).
  const struct {
    const char* what;
    Word address;
    std::size_t radius;
    std::size_t centre, first, stop;
  } cases[] = {
      {"first word", 0x1000, 0, 0, 0, 1},
      {"inside a word", 0x1005, 0, 1, 1, 2},
      {"first word of the pair", 0x1008, 0, 2, 2, 3},
      {"second word of the pair", 0x100c, 0, 2, 2, 3},
      {"last byte of the pair", 0x100f, 0, 2, 2, 3},
      {"word after the pair", 0x1010, 0, 3, 3, 4},
      {"before the program", 0, 0, 0, 0, 1},
      {"just past the program", 0x101c, 0, 5, 5, 6},
      {"far past the program", 0xffffffff, 0, 5, 5, 6},
      {"radius 1 in the middle", 0x100c, 1, 2, 1, 4},
      {"radius 2 clipped at the start", 0x1004, 2, 1, 0, 4},
      {"radius 3 clipped at the end", 0x1014, 3, 4, 1, 6},
      {"radius larger than the listing", 0x1010, 100, 3, 0, 6},
      {"unbounded radius", 0x1010, kUnbounded, 3, 0, 6},
      {"unbounded radius past the end", 0xffffffff, kUnbounded, 5, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_around_address(placed, c.address, c.radius), window(placed, c.centre, c.first, c.stop));
  }
}

TEST_F(ListingWindow, GoldenWindowAroundThePair) {
  // Pins the literal text of a window, which the helper above cannot do: two leading characters on
  // every line, "> " for the centre. The queried address 0x100c is the pair's data word, yet the
  // line shows the pair's own address, 0x01008.
  constexpr const char* kGolden =
      R"(  0x01004 cycles=3..5 Send { encoding: Explicit, words: 2, raw_operand: 82041, send_control: Some(3), controls: [] }
> 0x01008 cycles=5..48 Send { encoding: PicPair, words: 43, raw_operand: 81953, send_control: Some(1), controls: [IncomingControl { stream: Xpic, value: 1600 }, IncomingControl { stream: Pic, value: 86016 }] }
  0x01010 cycles=48..49 IncomingControl(IncomingControl { stream: Xpic, value: 1600 })
)";
  EXPECT_EQ(render_around_address(placed, 0x100c, 1), kGolden);
}

// Without addresses nothing can match, so whatever address is asked for, the centre is index 0,
// and radius 1 leaves only the lines [0, 2).
TEST_F(ListingWindow, UnplacedListingCentresOnItsFirstInstruction) {
  const auto unplaced = diagnose(kProgram, std::nullopt);
  for (const Word address : {Word{0}, Word{0x1008}, Word{0xffffffff}}) {
    SCOPED_TRACE(Hex{address});
    EXPECT_EQ(render_around_address(unplaced, address, 1), window(unplaced, 0, 0, 2));
  }
}

TEST_F(ListingWindow, TopOfTheAddressSpaceDoesNotWrap) {
  // A pair whose data word is the last word of the address space, then a
  // listing of one word there.
  const auto pair = diagnose(std::array<Word, 2>{0xf0000000, 0}, 0xfffffff8);
  EXPECT_EQ(render_around_address(pair, 0xfffffffc, 0), window(pair, 0, 0, 1));
  EXPECT_EQ(render_around_address(pair, 0, 0), window(pair, 0, 0, 1));
  const auto last = diagnose(std::array<Word, 1>{kReturnWord}, 0xfffffffc);
  EXPECT_EQ(render_around_address(last, 0xffffffff, 0), "> 0xfffffffc cycles=0..0 Return\n");
}

TEST_F(ListingWindow, HandBuiltListingOutOfAddressOrderStillRenders) {
  // Listings are plain values; one built by hand may mix placed and unplaced
  // instructions in any order. The window must still be a valid range.
  PlanProgramDiagnostic mixed = placed;
  // The addresses in list order are now 0x2000, 0x1004, none, 0x1010, 0x1014 and 0x1018.
  mixed.instructions[0].address = 0x2000;
  mixed.instructions[2].address.reset();
  // An instruction that holds the address wins wherever it stands, so 0x1004 gives index 1
  // although index 0 lies higher. Without a holder, list order decides: 0x100c, 0x1fff and 0 give
  // index 0, at 0x2000. For 0x3000 no placed instruction qualifies and the unplaced index 2 is the
  // centre, not the last instruction.
  const struct {
    Word address;
    std::size_t centre;
  } cases[] = {{0x1004, 1}, {0x1010, 3}, {0x100c, 0}, {0x1fff, 0}, {0x2000, 0}, {0x3000, 2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex{c.address});
    EXPECT_EQ(render_around_address(mixed, c.address, 0), window(mixed, c.centre, c.centre, c.centre + 1));
  }
}

// ---------------------------------------------------------------------------
// Robustness: any word sequence decodes, or fails only on a truncated pair,
// and any decoded program renders.

// A word drawn mostly from the recognised forms, with random operand bits,
// so that every decoding path and every pair boundary is exercised.
Word random_word(SplitMix64& rng) {
  constexpr std::array kForms{detail::kPlainDelayPattern,      detail::kPicDelayPattern,
                              detail::kXpicDelayPattern,       detail::kSendPattern,
                              detail::kSendOffPattern,         detail::kSendControlPattern,
                              detail::kSendControlPairPattern, detail::kSetziPattern,
                              detail::kIncomingBaseWritePattern, detail::kOutgoingBaseWritePattern,
                              detail::kSyncPattern};
  const auto bits = static_cast<Word>(rng.next());
  // Two choices beyond the table: the first returns the random bits unchanged, which may form any
  // word, and the second a plain return. Both are handled before the table is indexed, since they
  // lie outside it.
  const auto pick = rng.below(kForms.size() + 2);
  if (pick == kForms.size()) return bits;
  if (pick == kForms.size() + 1) return kReturnWord;
  // The mask marks the bits that identify the form. Clearing them in the random word before the OR
  // keeps the pattern intact, while the remaining operand bits stay random.
  return kForms[pick].value | (bits & ~kForms[pick].mask);
}

// Counts the lines that start with the prefix. An empty prefix matches every line, "> " only the
// centre. The newline that ends the text does not start another line, and an empty text counts as
// zero.
std::size_t count_lines(const std::string& text, const char* prefix) {
  std::size_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines += line.starts_with(prefix) ? 1 : 0;
  return lines;
}

TEST(PlanListingProperty, AnyWordSequenceDecodesAndRenders) {
  // A fixed seed makes every run produce the same programs, and the trace names the case that
  // failed.
  constexpr std::uint64_t kSeed = 0xD1A6;
  constexpr std::string_view kTruncated = "truncated SENDPICP payload";
  SplitMix64 rng(kSeed);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << " case " << i);
    // From 0 to 39 words, so empty programs are covered too.
    std::vector<Word> words(rng.below(40));
    for (Word& w : words) w = random_word(rng);
    // A quarter of the programs are unplaced. The others start on a word boundary below
    // 0xffff0000, and 39 words span at most 156 bytes, so their addresses cannot overflow. That
    // leaves a truncated pair as the one failure accepted below.
    const std::optional<Word> base =
        rng.chance(1, 4) ? std::nullopt : std::optional<Word>{static_cast<Word>(rng.below(0xffff0000)) & ~Word{3}};

    // Every offset decodes, as an instruction start or not.
    for (std::size_t offset = 0; offset < words.size(); ++offset) {
      // Offsets that fall on a pair's data word are decoded as if an instruction began there. This
      // must work as well, and it may fail only when the word has the form of a pair and is the
      // last one.
      const auto decoded = decode_operation(words, offset);
      if (!decoded) {
        ASSERT_EQ(decoded.error(), ExchangeError::schedule(kTruncated));
        ASSERT_EQ(offset + 1, words.size());
        ASSERT_TRUE(is_send_control_pair(words[offset]));
        continue;
      }
      ASSERT_EQ(decoded->width, is_send_control_pair(words[offset]) ? 2u : 1u);
      // SetImmediate is exempt from the comparison with instruction_advance; the listing charges
      // it one cycle.
      if (!decoded->operation.holds<Op::SetImmediate>()) {
        ASSERT_EQ(decoded->advance, instruction_advance(words[offset])) << Hex{words[offset]};
      }
    }

    const auto diagnostic = diagnose_plan_program(words, base);
    if (!diagnostic) {
      // Only a pair cut off by the end of the program fails; the program
      // without its last word decodes up to exactly that word.
      ASSERT_EQ(diagnostic.error(), ExchangeError::schedule(kTruncated));
      ASSERT_TRUE(is_send_control_pair(words.back()));
      // Earlier pairs are complete, so removing the dangling first word leaves nothing cut off,
      // and the rest must decode with the same base.
      const auto prefix = diagnose_plan_program(std::span(words).first(words.size() - 1), base);
      ASSERT_TRUE(prefix.has_value()) << prefix.error();
      continue;
    }

    // Instructions tile the words and the cycles without gaps.
    ASSERT_EQ(diagnostic->row_words, words.size());
    // Running totals of words and cycles. Each instruction must begin exactly where the previous
    // one ended, so a gap, an overlap or a pair listed twice fails at the first instruction it
    // displaces.
    Word offset = 0, cycle = 0;
    for (const auto& instruction : diagnostic->instructions) {
      ASSERT_EQ(instruction.word_offset, offset);
      ASSERT_EQ(instruction.start_cycle, cycle);
      ASSERT_GE(instruction.end_cycle, instruction.start_cycle);
      ASSERT_EQ(instruction.address, base ? std::optional<Word>{*base + 4 * offset} : std::nullopt);
      const auto* send = instruction.operation.get_if<Op::Send>();
      // A pair is the one operation that takes two words; stepping by 1 would put the next
      // expected offset on its data word.
      offset += send != nullptr && send->encoding == SendEncoding::PicPair ? 2 : 1;
      cycle = instruction.end_cycle;
    }
    // The instructions must also reach the end of the program, since a listing that stopped early
    // would pass every check inside the loop.
    ASSERT_EQ(offset, words.size());
    ASSERT_EQ(diagnostic->event_cycles, cycle);

    const std::size_t count = diagnostic->instructions.size();
    ASSERT_EQ(count_lines(render(*diagnostic), ""), count);
    for (int probe = 0; probe < 4; ++probe) {
      // Half of the probes on a placed program aim at it or up to 7 bytes past its end; the rest
      // are arbitrary addresses. The added 8 also keeps the range from being zero when the program
      // is empty.
      const Word address = rng.chance(1, 2) && base ? *base + static_cast<Word>(rng.below(4 * words.size() + 8))
                                                    : static_cast<Word>(rng.next());
      const std::size_t radius = rng.chance(1, 4) ? kUnbounded : rng.below(8);
      const std::string window = render_around_address(*diagnostic, address, radius);
      SCOPED_TRACE(::testing::Message() << "address " << Hex{address} << " radius " << radius);
      // Exactly one line is marked as the centre, wherever the address lies; only an empty listing
      // has none.
      ASSERT_EQ(count_lines(window, "> "), count == 0 ? 0u : 1u) << window;
      // An upper bound, because clipping at either end shortens the window. The unbounded radius
      // is limited by the instruction count directly, as 2 * radius + 1 would overflow.
      ASSERT_LE(count_lines(window, ""), std::min(count, radius == kUnbounded ? count : 2 * radius + 1));
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
