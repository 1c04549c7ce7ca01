// Decodes every 32-bit word, on two threads. A manual check: it takes minutes,
// so it runs only with --gtest_also_run_disabled_tests:
//   vexil_exchange_tests --gtest_filter='ExhaustiveDecoding.*' --gtest_also_run_disabled_tests
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "support/reencode.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// The data word a SENDPICP first word is decoded with: a mix of the word's
// bits, so that the controls it carries vary over the sweep.
constexpr std::uint32_t data_word_for(std::uint32_t word) noexcept {
  const std::uint32_t mixed = word * 0x9E3779B1U;
  return mixed ^ (mixed >> 15);
}

struct SweepResult {
  std::uint64_t words = 0;
  std::uint64_t with_encoder = 0;
  std::uint64_t stray_xpic_bits = 0;  // SENDPICs re-encoded without bits 13-17
  std::uint64_t failures = 0;
  std::optional<std::uint32_t> first_failure;
  std::string first_reason;

  void fail(std::uint32_t word, const char* reason) {
    if (failures++ == 0) {
      first_failure = word;
      first_reason = reason;
    }
  }
};

// Decodes the words [first, last] (inclusive), each alone and followed by its
// data word: a lone SENDPICP first word is truncated, every other word
// decodes alike both ways; the advance agrees with instruction_advance
// (set-immediate aside); every operation with an encoder re-encodes to its
// own words.
SweepResult sweep(std::uint32_t first, std::uint32_t last) {
  SweepResult result;
  for (std::uint64_t w = first; w <= last; ++w) {
    const auto word = static_cast<std::uint32_t>(w);
    ++result.words;
    const std::array<std::uint32_t, 2> both{word, data_word_for(word)};
    const auto decoded = decode_operation(both, 0);
    if (!decoded) {
      result.fail(word, "a word followed by a data word does not decode");
      continue;
    }
    const auto alone = decode_operation(std::span(both).first(1), 0);
    if (decoded->width == kSendControlPairWidth) {
      if (alone || alone.error() != ExchangeError::schedule("truncated SENDPICP payload")) {
        result.fail(word, "a lone SENDPICP first word is not reported as truncated");
      }
    } else if (!alone || *alone != *decoded) {
      result.fail(word, "a one-word instruction decodes differently alone");
    }
    if (decoded->width == 1 && !decoded->operation.holds<PlanOperation::SetImmediate>() &&
        decoded->advance != instruction_advance(word)) {
      result.fail(word, "the decoded advance differs from instruction_advance");
    }
    if (testing::reencode(*decoded).has_value()) ++result.with_encoder;
    if (testing::is_send_control_with_stray_xpic_bits(word)) ++result.stray_xpic_bits;
    if (!testing::reencodes_to_itself(both, 0, *decoded)) result.fail(word, "a decoded word does not re-encode to itself");
  }
  return result;
}

TEST(ExhaustiveDecoding, DISABLED_EveryWordDecodesAndReencodesToItself) {
  constexpr std::uint32_t kHalf = 0x80000000U;
  SweepResult low, high;
  std::thread other([&high] { high = sweep(kHalf, UINT32_MAX); });
  low = sweep(0, kHalf - 1);
  other.join();

  for (const SweepResult* part : {&low, &high}) {
    EXPECT_EQ(part->failures, 0U) << part->first_reason << ": first at word 0x" << std::hex
                                  << part->first_failure.value_or(0);
  }
  EXPECT_EQ(low.words + high.words, std::uint64_t{1} << 32);
  std::printf("decoded %llu words: %llu with an encoder, %llu SENDPICs with stray bits 13-17\n",
              static_cast<unsigned long long>(low.words + high.words),
              static_cast<unsigned long long>(low.with_encoder + high.with_encoder),
              static_cast<unsigned long long>(low.stray_xpic_bits + high.stray_xpic_bits));
}

}  // namespace
}  // namespace vexil_exchange
