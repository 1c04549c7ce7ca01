// Word forms: the decoder, the cycle advances and the row walkers classify
// every word alike, and each of them steps over the data word of a SENDPICP
// whatever that word looks like.
#include <array>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "detail/word_forms.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {


// Checks one word against the decoder: same width, same advance (a
// set-immediate is listed with one cycle, the timeline gives it none).
void expect_readers_agree(std::uint32_t word, std::uint32_t next) {
  const std::array<std::uint32_t, 2> words{word, next};
  const auto decoded = decode_operation(words, 0);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, detail::instruction_width(word));
  EXPECT_EQ(decoded->width == kSendControlPairWidth, is_send_control_pair(word));
  if (decoded->operation.holds<PlanOperation::SetImmediate>()) {
    EXPECT_EQ(decoded->advance, 1u);
    EXPECT_EQ(instruction_advance(word), 0u);
  } else {
    EXPECT_EQ(decoded->advance, instruction_advance(word));
  }
  // The timed forms are exactly those the timeline gives cycles to.
  const detail::WordKind kind = detail::word_kind(word);
  if (kind != detail::WordKind::Unknown) {
    EXPECT_EQ(detail::form(kind).timeline != detail::AdvanceRule::None, instruction_advance(word) != 0);
  }
}

TEST(WordForms, DecoderAdvanceAndWidthAgreeForEveryForm) {
  constexpr std::uint64_t kSeed = 0x666F726D73;
  SplitMix64 rng(kSeed);
  // Words drawn inside each form (its fixed bits, random operand bits), then
  // words drawn from the whole space.
  for (const detail::WordForm& f : detail::kWordForms) {
    for (int i = 0; i < 256; ++i) {
      const auto noise = static_cast<std::uint32_t>(rng.next());
      const std::uint32_t word = f.pattern.value | (noise & ~f.pattern.mask);
      SCOPED_TRACE(::testing::Message() << "seed " << kSeed << " form " << static_cast<int>(f.kind) << " case " << i
                                        << " word 0x" << std::hex << word);
      expect_readers_agree(word, static_cast<std::uint32_t>(rng.next()));
    }
  }
  for (int i = 0; i < 4096; ++i) {
    const auto word = static_cast<std::uint32_t>(rng.next());
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << " random case " << i << " word 0x" << std::hex << word);
    expect_readers_agree(word, static_cast<std::uint32_t>(rng.next()));
  }
}

TEST(WordForms, PairDataWordsAreSteppedOverWhateverTheyLookLike) {
  // A SENDPICP of 2 words, then a data word shaped like a timed instruction.
  constexpr std::uint32_t kPair2 = 0xF0200009;
  const struct {
    const char* what;
    std::uint32_t data;
  } cases[] = {
      {"a plain delay of 17 cycles", 0x40A00010},
      {"an outgoing base write", 0x430080A7},
      {"a SEND of 64 words", 0x7FE00801},
      {"a send-off of 4096 words", 0x77EFC001},
      {"another SENDPICP first word", 0xF7E00009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array<std::uint32_t, 3> words{kPair2, c.data, kReturnWord};
    EXPECT_EQ(plan_event_cycles(std::span<const std::uint32_t>(words)), std::uint32_t{2});
    const auto listing = diagnose_plan_program(words, std::nullopt);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->instructions.size(), 2u);
    EXPECT_EQ(listing->event_cycles, 2u);
    std::size_t visited = 0;
    detail::walk_instructions(words, [&](std::size_t position) {
      EXPECT_NE(position, 1u);
      ++visited;
      return true;
    });
    EXPECT_EQ(visited, 2u);
  }
}

}  // namespace
}  // namespace vexil_exchange
